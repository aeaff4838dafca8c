// Panels, figures and headings: the raised card, the stat card (label, figure, sub-line and an
// optional note) and the page heading; plus the one-line truncating texts and full-text tooltips
// that rows, cells and cards use for names that may not fit.
#pragma once

#include <QFrame>
#include <QString>
#include <optional>

#include "ui/fit_text.h"
#include "ui/theme.h"

class QLabel;
class QVBoxLayout;

namespace vestral_desktop::ui {

class CastShadow;

// The raised panel: surface fill, 1 px card border, 16 px corners and a soft shadow. No padding
// or layout of its own; callers add them.
class Card : public QFrame {
 public:
  explicit Card(QWidget* parent = nullptr);
  // The border colour while the pointer is over the card (a card that opens something), which
  // then also lifts with a soft shadow; none: the card does not answer the pointer.
  void set_hover_border(std::optional<theme::Pair> border);

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void show_hover(bool hovered);
  std::optional<theme::Pair> hover_border_;
  CastShadow* hover_shadow_ = nullptr;
};
Card* card();

// A card sharing a row's width equally with its siblings: label, one-line figure, one-line
// sub-line and, when not empty, a one-line note.
class StatCard : public Card {
 public:
  StatCard(const QString& label, const QString& value, const QString& sub, const QString& note);
  void set_value(const QString& value);
  void set_sub(const QString& sub);
  void set_note(const QString& note);

  QLabel* label() const { return label_; }
  fit_text::FitText* value() const { return value_; }
  fit_text::FitText* sub() const { return sub_; }
  fit_text::FitText* note() const { return note_; }

 private:
  QLabel* label_;
  fit_text::FitText* value_;
  fit_text::FitText* sub_;
  fit_text::FitText* note_;
};
StatCard* stat_card(const QString& label, const QString& value, const QString& sub);
StatCard* stat_card_noted(const QString& label, const QString& value, const QString& sub,
                          const QString& note);

// A page's heading: a 30 px bold title over a 14 px muted subtitle, each on one line.
class PageHead : public QWidget {
 public:
  PageHead(const QString& title, const QString& subtitle);
  fit_text::FitText* title() const { return title_; }
  fit_text::FitText* subtitle() const { return subtitle_; }

 private:
  fit_text::FitText* title_;
  fit_text::FitText* subtitle_;
};
PageHead* page_head(const QString& title, const QString& subtitle);

// One-line texts cut with "…", line breaks shown as spaces. They differ in their width rule:
// a cell shares a row's free width equally with its siblings (at least 16 px);
fit_text::FitText* trunc_cell(const QString& text);
// a block takes its parent's full width (at least 16 px);
fit_text::FitText* trunc_block(const QString& text);
// a fit keeps its natural width and shrinks with the row (at least 16 px);
fit_text::FitText* trunc_fit(const QString& text);
// a capped one keeps its natural width up to `max_width` and may shrink to nothing.
fit_text::FitText* trunc_capped(const QString& text, float max_width);

// Repeated rows get distinct object names from one name: "<name>-<index>".
QString indexed_id(const QString& name, unsigned index);

// Names `widget` by `id` (replacing an earlier name) and shows `full_text` as its plain tooltip.
QWidget* full_tip(QWidget* widget, const QString& id, const QString& full_text);

}  // namespace vestral_desktop::ui
