/*
 * Draws the state of an OCR run and passes button clicks on to OcrOps, which holds the results.
 * OcrBody::sync compares revision counters and, once one has moved, shows either a block per image
 * or the segment list of a single image. Both views split long results into pages, and a block
 * pages its own segments too. Turning a page bypasses sync: the pager's callback stores the page
 * number and refills its own list from the results already there. The filling functions clamp the
 * stored page first, since a newer result may have fewer pages.
 */
#include "views/ocr/body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <map>

#include "app/asr/ops.h"
#include "app/capability/rules.h"
#include "app/logs/ops.h"
#include "app/ocr/ops.h"
#include "app/ocr/rules.h"
#include "app/selection/ops.h"
#include "texts/warning.h"
#include "ui/fit_text.h"
#include "ui/keyed_rows.h"
#include "ui/styles.h"
#include "ui/styles/voice.h"
#include "views/capability/notes.h"
#include "views/capability/widgets.h"
#include "views/markdown_view.h"
#include "views/models/actions.h"
#include "views/text.h"

namespace vestral_desktop::views::ocr {

namespace style = ui::style;
using app::OcrItem;
using app::OcrOps;
using app::OcrPage;
using app::OcrState;
using serve::transcribe::Incomplete;
using serve_ocr::OcrSegment;

namespace {

// The gap between the table id bases of two images. Images count from 1, so the second one starts
// at 2000000, and base 0 is left to the single image's segments.
constexpr uint64_t ITEM_ID_STEP = 1000000;

// Deleting a layout item leaves its widget alive, so the widget is removed separately. It is
// hidden at once because deleteLater waits for the event loop, and until then the old widget would
// still be painted among the new ones.
void empty_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

QLabel* line(const QString& text, const style::Text& look) {
  auto* l = plain_label(text);
  l->setWordWrap(true);
  // Recognised text may hold angle brackets; without a fixed plain format QLabel could take it for
  // markup.
  l->setTextFormat(Qt::PlainText);
  style::apply(l, look);
  return l;
}

// Every value but OutputLimit gets the general text, None included, so callers must hide the label
// for None themselves.
QString incomplete_text(Incomplete inc) {
  return qs(i18n::warning_line(
      i18n::tr(inc == Incomplete::OutputLimit ? "cap.ocr.output_limit" : "cap.ocr.incomplete")));
}

// The segments of one page; table markup that passed the whitelist is the only rich text.
// Only segments [first, last) when given: a long result is drawn a page at a time.
void fill_segments(QVBoxLayout* col, const std::vector<OcrSegment>& segments, uint64_t base,
                   size_t first = 0, size_t last = SIZE_MAX) {
  for (size_t j = first; j < std::min(last, segments.size()); ++j) {
    const auto& seg = segments[j];
    // Both tests are needed: a table whose markup is not simple falls through to the plain label
    // below, where its tags show as text.
    if (seg.kind == OcrSegment::Kind::Table && app::ocr::is_simple_table(seg.body)) {
      // Cells with one hairline border and a tinted header row, as answers draw tables; read and
      // laid out as answers are, off the window's thread.
      auto* table = new MarkdownView;
      // `j` counts through the whole result, not through the page drawn, so a table keeps its id
      // whichever page it is reached from.
      table->setObjectName(QStringLiteral("ocr-table-%1").arg(app::ocr::table_id(base, j)));
      style::apply(table, style::OCR_PROSE);
      table->set_html(seg.body);
      col->addWidget(table);
      continue;
    }
    QLabel* l = line(breakable(qs(seg.body)), style::OCR_PROSE);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(l);
  }
}

constexpr size_t SEGMENTS_PER_PAGE = 50;
constexpr size_t ITEMS_PER_PAGE = 20;

// Rounds up: with 50 a page, 50 entries make 1 page and 51 make (51 + 49) / 50 = 2. An empty list
// still counts as one page, so that `pages - 1` in the callers cannot wrap below zero.
size_t page_count(size_t n, size_t per_page) {
  return std::max<size_t>(1, (n + per_page - 1) / per_page);
}

// Brings the top of `w` to the top of the nearest scroll area around it. The position is taken
// relative to the area's content, so it does not depend on how far the area is scrolled now.
// Without such an area nothing happens.
void scroll_to(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p)) {
      area->verticalScrollBar()->setValue(
          area->widget() ? w->mapTo(area->widget(), QPoint(0, 0)).y() : 0);
      return;
    }
}

// One image of a multi-image run: heading, the page or its error, its note. A page of many
// segments is drawn a page of segments at a time, with its own pager, as the single image is.
class ItemBlock : public QWidget {
 public:
  explicit ItemBlock(const std::string& key) {
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 0, 0);
    col_->setSpacing(12);
    head_ = line({}, style::OCR_ITEM_HEAD);
    col_->addWidget(head_);
    body_ = new QVBoxLayout;
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(12);
    col_->addLayout(body_);
    // The key is part of the pager's name, which keeps the pagers of several blocks apart. A turn
    // refills only this block from its own copy of the item, then goes back to its heading, as the
    // new page may be much shorter than the old one.
    pager_ = new views::models::Pager("ocr-item-" + key + "-segments", [this](uint64_t p) {
      page_ = p;
      fill_page();
      scroll_to(this);
    });
    col_->addWidget(pager_);
    note_ = line({}, style::OCR_MUTED);
    col_->addWidget(note_);
  }
  // `i` is the image's number as shown, from 1. A changed item starts again at its first page; the
  // same item, synced again for a new language or theme, stays on the page being read.
  void sync(const OcrItem& item, size_t i, uint64_t look) {
    if (!(item == item_)) page_ = 0;
    item_ = item;
    index_ = i;
    look_ = look;
    head_->setText(
        qs(i18n::trf("cap.ocr.item", {{"i", std::to_string(i)},
                                      {"name", dessaro_core::text::isolate(item.name)}})));
    fill_page();
  }

 private:
  void fill_page() {
    empty_layout(body_);
    // The result holds either a page or the message of what went wrong. A failed image shows the
    // message in place of segments and has neither pager nor note.
    const auto* page = std::get_if<OcrPage>(&item_.result);
    if (!page) {
      body_->addWidget(
          line(breakable(qs(i18n::warning_line(std::get<i18n::Message>(item_.result).to_text()))),
               style::OCR_PROSE));
      pager_->setVisible(false);
      note_->setVisible(false);
      return;
    }
    const size_t pages = page_count(page->segments.size(), SEGMENTS_PER_PAGE);
    page_ = std::min<uint64_t>(page_, pages - 1);
    const size_t first = page_ * SEGMENTS_PER_PAGE;
    // The end may lie past the last segment; fill_segments cuts it. With 120 segments the third
    // page asks for 100 to 150 and draws 100 to 119.
    fill_segments(body_, page->segments, index_ * ITEM_ID_STEP, first, first + SEGMENTS_PER_PAGE);
    if (pages >= 2) pager_->sync(page_, pages, look_);
    pager_->setVisible(pages >= 2);
    note_->setVisible(page->incomplete != Incomplete::None);
    if (page->incomplete != Incomplete::None) note_->setText(incomplete_text(page->incomplete));
  }

  QVBoxLayout* col_;
  QLabel* head_;
  QVBoxLayout* body_;
  views::models::Pager* pager_;
  QLabel* note_;
  // Starts with an empty message as its result, so the variant holds a valid value before the
  // first sync.
  OcrItem item_{{}, i18n::Message{}};
  size_t index_ = 0;
  uint64_t page_ = 0;
  uint64_t look_ = 0;
};

// The page's widgets are made once in the constructor, and sync then sets their texts and
// visibility. The callbacks keep a reference to the Desktop, which must therefore outlive this
// widget.
class OcrBody : public capability::Body {
 public:
  explicit OcrBody(app::Desktop& d) {
    setObjectName(QStringLiteral("body-ocr"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(20, 16, 20, 20);
    page->setSpacing(16);
    sched_ = new capability::SchedNote(QStringLiteral("ocr-sched-note"));
    page->addWidget(sched_);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    start_ = capability::primary_btn(QStringLiteral("btn-ocr"),
                                     [&d] { d.get<OcrOps>().pick_and_ocr(); });
    stop_ = capability::primary_btn(QStringLiteral("cancel-ocr"), [&d] { d.get<OcrOps>().stop(); });
    header->addWidget(start_);
    header->addWidget(stop_);
    note_ = capability::header_note_cell({});
    header->addWidget(note_, 1);
    copy_ = new capability::CopyButton(d, QStringLiteral("copy-ocr"));
    header->addWidget(copy_);
    page->addLayout(header);

    busy_ = line({}, style::OCR_MUTED);
    busy_->setObjectName(QStringLiteral("ocr-busy"));
    page->addWidget(busy_);
    items_box_ = new QWidget;
    auto* items = new QVBoxLayout(items_box_);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(20);
    item_rows_ = std::make_unique<ui::KeyedRows<ItemBlock>>(
        items, [](const std::string& key) { return new ItemBlock(key); });
    page->addWidget(items_box_);
    // Passes false for `look`, so just the blocks not yet drawn on this page are filled; the
    // language and theme have not changed through a click.
    items_pager_ = new views::models::Pager("ocr-items", [this, &d](uint64_t p) {
      items_page_ = p;
      sync_items(d.get<OcrOps>().state().items, d.look_revision(), false);
      scroll_to_top();
    });
    page->addWidget(items_pager_);
    segments_box_ = new QWidget;
    segments_ = new QVBoxLayout(segments_box_);
    segments_->setContentsMargins(0, 0, 0, 0);
    segments_->setSpacing(12);
    page->addWidget(segments_box_);
    pager_ = new views::models::Pager("ocr-segments", [this, &d](uint64_t p) {
      segments_page_ = p;
      fill_page(d.get<OcrOps>().state().segments, d.look_revision());
      scroll_to_top();
    });
    page->addWidget(pager_);
    empty_ = line({}, style::OCR_MUTED);
    empty_->setObjectName(QStringLiteral("ocr-empty"));
    page->addWidget(empty_);
    incomplete_ = line({}, style::OCR_MUTED);
    incomplete_->setObjectName(QStringLiteral("ocr-incomplete"));
    page->addWidget(incomplete_);
    readout_ = new capability::ReadoutView(QStringLiteral("ocr-readout"));
    page->addWidget(readout_);
    page->addStretch(1);
  }

  void sync(const app::Desktop& d) override {
    const auto& ops = d.get<OcrOps>();
    const uint64_t asr = d.get<app::AsrOps>().revision();
    const uint64_t sel = d.get<app::SelectionOps>().revision();
    const uint64_t logs = d.get<app::LogsOps>().revision();
    // All five counters must match for the early return. Anything newly read from another ops
    // object below needs its revision compared here too, or the page would miss its changes.
    if (d.look_revision() == look_ && ops.revision() == revision_ && asr == asr_ && sel == sel_ &&
        logs == logs_)
      return;
    // std::exchange gives back the old value while storing the new one, so this is true once per
    // change of the look revision.
    const bool look = std::exchange(look_, d.look_revision()) != d.look_revision();
    revision_ = ops.revision();
    asr_ = asr;
    sel_ = sel;
    logs_ = logs;
    const OcrState& s = ops.state();

    const auto& picked = d.get<app::SelectionOps>().state();
    const auto sched = app::capability::sched_status_line(
        d.get<app::AsrOps>().state().sched_snapshot, data::domain::Domain::ocr,
        picked.switch_pending && picked.switch_pending_cap == data::domain::Domain::ocr);
    sched_->sync(sched ? std::optional(qs(sched->to_text())) : std::nullopt);

    start_->setText(qtr("cap.ocr.btn"));
    stop_->setText(qtr("cap.btn.stop"));
    start_->setVisible(!s.busy);
    stop_->setVisible(s.busy);
    note_->set_text(s.chosen ? qs(i18n::trf("cap.file.chosen", {{"name", s.chosen->to_text()}}))
                             : QString());

    // Items take precedence over segments, and during a run they appear only once there is
    // progress to report. The segments of a single image wait until the run has ended.
    const bool show_items = !s.items.empty() && (!s.busy || s.progress);
    const bool show_segments = !s.busy && s.items.empty() && !s.segments.empty();
    // While a run goes on its Markdown is only part of the result: Copy waits for the end.
    copy_->setVisible(!s.busy && (show_items || show_segments) && !s.markdown.empty());
    copy_->sync(d, s.markdown);

    busy_->setVisible(s.busy);
    if (s.busy) busy_->setText(qs(app::ocr::busy_line(s, std::chrono::steady_clock::now())));
    items_box_->setVisible(show_items);
    // A new choice of files goes back to the first page of items. This compares with the old
    // `choices_`, so it has to come before the exchange at the end of sync.
    if (s.choices != choices_) items_page_ = 0;
    sync_items(s.items, d.look_revision(), look);
    items_pager_->setVisible(show_items && s.items.size() > ITEMS_PER_PAGE);
    segments_box_->setVisible(show_segments);
    // Segments are drawn again only when they differ from those last drawn, which keeps the page
    // being read while other state changes. A new look redraws the same page in the new language
    // or theme.
    if (s.segments != shown_segments_) {
      shown_segments_ = s.segments;
      segments_page_ = 0;
      fill_page(s.segments, d.look_revision());
    } else if (look) {
      fill_page(s.segments, d.look_revision());
    }
    pager_->setVisible(show_segments && s.segments.size() > SEGMENTS_PER_PAGE);
    empty_->setVisible(!s.busy && !show_items && !show_segments);
    empty_->setText(qtr("cap.ocr.empty"));
    incomplete_->setVisible(!s.busy && s.incomplete != Incomplete::None);
    incomplete_->setText(incomplete_text(s.incomplete));
    readout_->sync(s.busy ? std::nullopt : s.timings, false);

    // Scrolls up for a new choice only; results arriving during a run leave the reader's position
    // alone.
    if (std::exchange(choices_, s.choices) != s.choices) scroll_to_top();
  }

 private:
  // The single image's segments a page at a time: a result of thousands of segments drawn a
  // widget each would hold the window up for minutes and take gigabytes.
  void fill_page(const std::vector<OcrSegment>& segments, uint64_t look) {
    const size_t pages = page_count(segments.size(), SEGMENTS_PER_PAGE);
    segments_page_ = std::min<uint64_t>(segments_page_, pages - 1);
    const size_t first = segments_page_ * SEGMENTS_PER_PAGE;
    empty_layout(segments_);
    fill_segments(segments_, segments, 0, first, first + SEGMENTS_PER_PAGE);
    if (pages >= 2) pager_->sync(segments_page_, pages, look);
  }

  // The blocks of a page of items: a run of thousands of images is drawn a page of blocks at a
  // time. Blocks are filled again only when their item changed (during a run only new ones
  // arrive), or the language or theme did.
  void sync_items(const std::vector<OcrItem>& items, uint64_t look_revision, bool look) {
    // With 45 items the third page has `first` 40 and `last` 45. An empty list gives one page with
    // no keys.
    const size_t pages = page_count(items.size(), ITEMS_PER_PAGE);
    items_page_ = std::min<uint64_t>(items_page_, pages - 1);
    const size_t first = items_page_ * ITEMS_PER_PAGE;
    const size_t last = std::min(items.size(), first + ITEMS_PER_PAGE);
    std::vector<std::string> keys;
    // The key is the index in the whole run, not the place on the page, so blocks of different
    // pages are not taken for one another.
    for (size_t i = first; i < last; ++i) keys.push_back(std::to_string(i));
    const auto rows = item_rows_->sync(keys);
    std::map<size_t, OcrItem> shown;
    for (size_t i = first; i < last; ++i) {
      auto was = shown_items_.find(i);
      // Relies on the rows coming back in the order of the keys. The block is given `i + 1`, which
      // is both the number in its heading and the factor of its table ids.
      if (look || was == shown_items_.end() || !(was->second == items[i]))
        rows[i - first]->sync(items[i], i + 1, look_revision);
      shown.emplace(i, items[i]);
    }
    // Only the indexes of this page are kept. An item that left the page is forgotten, so its
    // block is filled again when the reader comes back to it.
    shown_items_ = std::move(shown);
    if (pages >= 2) items_pager_->sync(items_page_, pages, look_revision);
  }

  void scroll_to_top() {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(w)) {
        area->verticalScrollBar()->setValue(0);
        return;
      }
  }

  capability::SchedNote* sched_;
  QPushButton* start_;
  QPushButton* stop_;
  fit_text::FitText* note_;
  capability::CopyButton* copy_;
  QLabel* busy_;
  QWidget* items_box_;
  std::unique_ptr<ui::KeyedRows<ItemBlock>> item_rows_;
  QWidget* segments_box_;
  QVBoxLayout* segments_;
  views::models::Pager* pager_;
  uint64_t segments_page_ = 0;
  QLabel* empty_;
  QLabel* incomplete_;
  capability::ReadoutView* readout_;
  // Starts as one made-up segment, so that even an empty first result counts as a change and is
  // laid out.
  std::vector<OcrSegment> shown_segments_{{OcrSegment::Kind::Text, "\x01"}};
  views::models::Pager* items_pager_;
  uint64_t items_page_ = 0;
  std::map<size_t, OcrItem> shown_items_;  // the items of the blocks drawn, by index
  uint64_t choices_ = 0;
  // These counters start at the highest value, standing for nothing seen yet, so that the first
  // sync gets past the early return.
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
  uint64_t asr_ = ~uint64_t(0);
  uint64_t sel_ = ~uint64_t(0);
  uint64_t logs_ = ~uint64_t(0);
};

}  // namespace

// The body is made without a parent; the caller has to place it in a widget or delete it.
capability::Body* make_ocr_body(app::Desktop& d) { return new OcrBody(d); }

}  // namespace vestral_desktop::views::ocr
