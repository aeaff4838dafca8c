/*
 * Shows lines of text that may be absent. Both label classes start hidden and pass an optional
 * text to show_text on each sync, which styles the label and shows it only when there is a text.
 * The two free functions build a styled cell and a rule that need no sync.
 */
#include "views/capability/notes.h"

#include <QFrame>

#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/styles.h"

namespace vestral_desktop::views::capability {

namespace {

// Without a text the label keeps its old words but is hidden, so they are not seen.
void show_text(QLabel* label, const std::optional<QString>& text) {
  ui::style::apply(label, ui::style::NOTE);
  if (text) label->setText(*text);
  label->setVisible(text.has_value());
}

}  // namespace

ReadoutView::ReadoutView(const QString& id, bool lead) : lead_(lead) {
  setObjectName(id);
  setTextFormat(Qt::PlainText);
  hide();
}

void ReadoutView::sync(const std::optional<timings::Timings>& figures, bool throughput) {
  std::optional<QString> line;
  if (figures)
    if (auto words = timings::Timings::readout_line(*figures, throughput)) {
      line = QString::fromStdString(*words);
      // Drops two QString characters, the dot and the space: "· 42 tok/s" becomes "42 tok/s".
      if (!lead_ && line->startsWith(QStringLiteral("· "))) line->remove(0, 2);
    }
  show_text(this, line);
}

SchedNote::SchedNote(const QString& id) {
  setObjectName(id);
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  hide();
}

void SchedNote::sync(const std::optional<QString>& text) { show_text(this, text); }

fit_text::FitText* header_note_cell(const QString& text) {
  fit_text::FitText* cell = ui::trunc_cell(text);
  ui::style::apply(cell, ui::style::BODY_MUTED);
  return cell;
}

QFrame* divider_h() {
  auto* rule = new QFrame;
  rule->setFixedHeight(1);
  rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  ui::style::apply(rule, ui::style::RULE);
  return rule;
}

}  // namespace vestral_desktop::views::capability
