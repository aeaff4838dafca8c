/*
 * Shows the digests listed for the chat's target knowledge bases, building its widgets from the
 * state that KbOps holds. sync() first settles which page is shown, then folds what the layout
 * depends on into one string key and stops if the key equals the last one. Otherwise it empties
 * both layouts and fills either the loading row or one page of blocks. The pager sets the page and
 * calls sync() again, while the close chip only toggles the state and leaves the change to a later
 * sync().
 */
#include "views/convo/digest_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <variant>

#include "app/kb/chat_kb.h"
#include "app/kb/ops.h"
#include "app/kb/rules.h"
#include "app/selection/ops.h"
#include "app/selection/rules.h"
#include "texts/i18n.h"
#include "ui/fit_scroll.h"
#include "ui/styles.h"
#include "ui/styles/convo.h"
#include "ui/text_blocks.h"
#include "views/convo/kb_picker.h"
#include "views/models/actions.h"
#include "views/text.h"

namespace vestral_desktop::views::convo::kb {

namespace style = ui::style;
namespace ak = app::kb;
using app::KbOps;

namespace {

// The text can be selected with the mouse, so an error or the hint for the remaining rows can be
// copied. Pass `wrap` as false where the line shares a row with a chip and should keep to one
// line.
QLabel* line(const QString& text, const style::Text& look, bool wrap = true) {
  auto* l = plain_label(text);
  l->setWordWrap(wrap);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  style::apply(l, look);
  return l;
}

// takeAt() hands the item over to the caller, so it is deleted here, but deleting an item does not
// delete its widget. The widget is hidden at once because deleteLater() waits for the event loop,
// and until then it would still be drawn among the new rows.
void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();  // the close chip may be the widget that was clicked
    }
    delete item;
  }
}

// A listing can name a knowledge base that is no longer in the state; its id then stands in for
// the name.
std::string name_of(const app::KbState& s, int64_t id) {
  for (const auto& e : s.kbs)
    if (e.id == id) return dessaro_core::text::isolate(ak::kb_name(e.folder));
  return std::to_string(id);
}

// One document: a 2 px rule on the left, its path and its digest or state beside it.
ui::TextBlock doc_row(const ak::DigestDoc& doc) {
  ui::TextBlock row;
  row.rule = style::CHAT_KB_RULE.background;
  row.paras.push_back({qs_name(doc.path), style::CHAT_KB_PATH});
  // An "ok" document without a digest gets an empty paragraph. A status other than "ok", "failed"
  // and "not_text" falls through to the "missing" text, so a new status needs its own branch here.
  if (doc.status == "ok")
    row.paras.push_back({qs(doc.digest.value_or("")), style::CHAT_KB_MUTED});
  else
    row.paras.push_back({qtr(doc.status == "failed"     ? "chat.kb.view_failed"
                             : doc.status == "not_text" ? "chat.kb.view_not_text"
                                                        : "chat.kb.view_missing"),
                         style::CHAT_KB_FAINT});
  return row;
}

}  // namespace

QPushButton* close_chip(app::Desktop& d) {
  auto* b = chip(QStringLiteral("chat-kb-view-close"), qtr("chat.kb.view_hide"));
  // The click changes only the state. `d` is captured by reference and has to outlive the chip.
  QObject::connect(b, &QPushButton::clicked, b, [&d] { d.get<KbOps>().toggle_chat_kb_view(); });
  return b;
}

QLabel* title(const QString& text) { return line(text, style::CHAT_KB_TITLE); }

DigestPanel::DigestPanel(app::Desktop& d) : d_(d) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  loading_ = new QWidget;
  loading_row_ = new QVBoxLayout(loading_);
  loading_row_->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(loading_);
  auto* content = new QWidget;
  col_ = new QVBoxLayout(content);
  col_->setContentsMargins(12, 12, 12, 12);
  col_->setSpacing(12);
  // As tall as its lists, up to 360 px, past which they scroll.
  box_ = new ui::FitScroll(content, 360);
  box_->setObjectName(QStringLiteral("chat-kb-view"));
  box_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  box_->setMaximumWidth(560);
  style::apply(box_, style::CHAT_KB_PANEL);
  outer->addWidget(box_);
  // A page click takes the same way as a state change. The cleared key forces the rebuild, and the
  // scroll goes back to the top so that the new page starts at its first block.
  pager_ = new models::Pager("chat-kb-pages", [this](uint64_t p) {
    page_ = p;
    key_.clear();
    sync(d_);
    box_->verticalScrollBar()->setValue(0);
  });
  pager_->setMaximumWidth(560);
  pager_->hide();
  outer->addWidget(pager_);
}

void DigestPanel::sync(const app::Desktop& d) {
  const auto& ops = d.get<KbOps>();
  const app::KbState& s = ops.state();
  // With no view there is nothing to lay out; the old widgets stay as they are, and the picker
  // hides the whole panel.
  if (!s.kb_view) return;
  // With no target the panel brings its own close chip, since the picker shows its view toggle
  // only while a choice is active.
  const bool no_targets = ak::target_ids(s.kbs, s.kb_pick).empty();
  const std::string chat_model = ops.chat_model();
  const auto* ready = std::get_if<ak::DigestReady>(&*s.kb_view);
  // A new listing opens on its first page.
  if (ready && ready->seq != page_seq_) {
    page_seq_ = ready->seq;
    page_ = 0;
  }
  const size_t blocks = ready ? ready->lists.size() : 0;
  // Rounds up: 45 blocks give (45 + 19) / 20 = 3 pages, the last one holding blocks 40 to 44. The
  // lower bound of 1 keeps `pages - 1` from wrapping round when there are no blocks.
  const size_t pages = std::max<size_t>(1, (blocks + BLOCKS_PER_PAGE - 1) / BLOCKS_PER_PAGE);
  // A shorter listing can leave the page past the end. While loading there are no blocks, so the
  // page falls back to 0.
  page_ = std::min<uint64_t>(page_, pages - 1);
  const size_t first = page_ * BLOCKS_PER_PAGE;
  const size_t last = std::min(blocks, first + BLOCKS_PER_PAGE);
  // Whatever the layout shows has to be covered by this key, or a change to it is skipped. The
  // lists' contents are covered only by `seq`, so a changed listing must come with a new number.
  std::string key = std::to_string(d.look_revision()) + (no_targets ? "|x" : "|-");
  if (!ready) {
    key += "|loading";
  } else {
    // Only the page's names are shown, so only they can call for a new layout.
    key += "|" + std::to_string(ready->seq) + "|" + chat_model + "|" + std::to_string(page_);
    for (size_t i = first; i < last; ++i) key += "|" + name_of(s, ready->lists[i].first);
  }
  if (key == key_) return;
  key_ = std::move(key);

  style::apply(box_, style::CHAT_KB_PANEL);
  clear(loading_row_);
  clear(col_);
  loading_->setVisible(!ready);
  box_->setVisible(ready != nullptr);
  pager_->setVisible(pages > 1);
  if (pages > 1) pager_->sync(page_, pages, d.look_revision());
  if (!ready) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(line(qtr("chat.kb.view_loading"), style::CHAT_KB_MUTED, false));
    if (no_targets) h->addWidget(close_chip(d_));
    h->addStretch(1);
    loading_row_->addWidget(row);
    return;
  }

  const auto picture = d.get<app::SelectionOps>().picture();
  const auto label_of = [&](std::string_view id) {
    return dessaro_core::text::isolate(app::selection::model_label(picture, id));
  };
  auto* head = new QWidget;
  auto* h = new QHBoxLayout(head);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  h->addWidget(
      line(qs(i18n::trf("chat.kb.view_head", {{"model", ak::head_label(*ready, label_of)}})),
           style::CHAT_KB_MUTED),
      1, Qt::AlignTop);
  if (no_targets) h->addWidget(close_chip(d_), 0, Qt::AlignTop);
  col_->addWidget(head);
  // The digests of the former model stay on view after a change of model, with this line to say
  // so.
  if (chat_model != ready->model)
    col_->addWidget(line(qtr("chat.kb.view_stale"), style::CHAT_KB_WARN));

  for (size_t i = first; i < last; ++i) {
    const auto& [id, result] = ready->lists[i];
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("chat-kb-view-") + QString::number(id));
    auto* bcol = new QVBoxLayout(block);
    bcol->setContentsMargins(0, 0, 0, 0);
    bcol->setSpacing(4);
    const QString name = qs(name_of(s, id));
    // A knowledge base whose listing failed shows its error in its own block, and the other blocks
    // are laid out as usual.
    if (!result) {
      bcol->addWidget(title(name));
      bcol->addWidget(line(qs(result.error().to_text()), style::CHAT_KB_MUTED));
    } else {
      const ak::DigestList& list = *result;
      bcol->addWidget(title(name + QStringLiteral(" · ") + qs(ak::digest_counts(list))));
      if (list.items.empty())
        bcol->addWidget(line(qtr("chat.kb.view_empty"), style::CHAT_KB_MUTED));
      const size_t shown = std::min(list.items.size(), ak::DIGEST_ROWS);
      if (shown > 0) {
        // Up to 200 rows per knowledge base: drawn by one widget, not a label pair each.
        std::vector<ui::TextBlock> rows;
        rows.reserve(shown);
        for (size_t r = 0; r < shown; ++r) rows.push_back(doc_row(list.items[r]));
        auto* docs = new ui::TextBlocks(ui::TextBlockGaps{.block = 4, .line = 4, .rule = 12});
        docs->setObjectName(QStringLiteral("chat-kb-view-docs-") + QString::number(id));
        docs->set_blocks(std::move(rows));
        bcol->addWidget(docs);
      }
      // The counts in the title are made from the whole list, while the rows stop at the limit.
      // With 230 items 200 are drawn and this line speaks of the other 30.
      if (list.items.size() > ak::DIGEST_ROWS) {
        auto* more = line(qs(i18n::trf("chat.kb.view_more",
                                       {{"n", std::to_string(list.items.size() - ak::DIGEST_ROWS)},
                                        {"id", std::to_string(id)},
                                        {"model", list.model}})),
                          style::CHAT_KB_FAINT);
        more->setObjectName(QStringLiteral("chat-kb-view-more-") + QString::number(id));
        bcol->addWidget(more);
      }
    }
    col_->addWidget(block);
  }
  // The box's height follows its content, so the parent layout has to ask for its size again after
  // a rebuild.
  box_->updateGeometry();
}

}  // namespace vestral_desktop::views::convo::kb
