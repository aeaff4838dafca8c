/*
 * Draws the search page: the knowledge base section, a row of scope chips, the search input with
 * its buttons, and the results. The constructor builds the fixed widgets and wires them to KbOps;
 * sync() fills them from KbState when the knowledge base revision or the look has changed. Chips
 * and hits go through windowed rows, whose fill callbacks can run after sync() has returned, so
 * these read the state afresh through d_ and check their index. Chips and hit rows compare new
 * input with the last and skip equal work.
 */
#include "views/search/body.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>
#include <unordered_set>

#include "app/examples/ops.h"
#include "app/kb/ops.h"
#include "app/kb/rules.h"
#include "app/workspace/rows.h"
#include "ui/banner.h"
#include "ui/keyed_rows.h"
#include "ui/row_window.h"
#include "ui/styles.h"
#include "views/capability/widgets.h"
#include "views/search/cut_label.h"
#include "views/search/kb_section.h"
#include "views/text.h"

namespace vestral_desktop::views::search {

namespace {

namespace style = ui::style;
namespace rules = app::kb;
using data::kb::KbEntry;
using serve::kb_search::SearchHit;

// Takes the place of the id in the object name of the chip for all knowledge bases. An id of -1
// cast to uint64_t gives the same number, so the names stay distinct as long as no knowledge base
// has that id.
constexpr uint64_t ALL_CHIP = ~uint64_t(0);
// Likely lengths of a chip (width) and a hit row (height) before any was laid out.
constexpr int CHIP_WIDTH = 80;
constexpr int HIT_HEIGHT = 90;

// Returns the first entry with this id, or null if there is none. The pointer leads into the given
// vector and holds until that changes, so use it at once and do not store it.
const KbEntry* find_kb(const std::vector<KbEntry>& kbs, int64_t id) {
  for (const KbEntry& e : kbs)
    if (e.id == id) return &e;
  return nullptr;
}

// One chip of the scope row; an empty value stands for searching everywhere. A click does not mark
// the chip: it sets the scope in KbOps, and the selected look follows when sync() is called with
// the new state.
class ScopeChip : public QPushButton {
 public:
  ScopeChip(app::Desktop& d, std::optional<int64_t> value) {
    setObjectName(qs(rules::element_id("scope", value ? static_cast<uint64_t>(*value) : ALL_CHIP)));
    setCursor(Qt::PointingHandCursor);
    setMaximumWidth(180);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label_);
    // The label covers the button, so it lets the mouse through and clicks and hover reach the
    // button directly.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QPushButton::clicked, this,
            [&d, value] { d.get<app::KbOps>().set_scope(value); });
  }
  // The comparison uses the label's full text, not the cut one it may be showing. look_ starts at
  // all ones, so the first call gets through unless the look revision is that number.
  void sync(const QString& label, bool selected, uint64_t look) {
    if (label == label_->full() && selected == selected_ && look == look_) return;
    selected_ = selected;
    look_ = look;
    label_->set_full(label);
    // The label lets the mouse through, so the chip carries the tooltip with the whole name.
    setToolTip(label);
    const style::Box& box = selected ? style::KB_CHIP_ON : style::KB_CHIP;
    style::apply(this, box);
    style::apply(label_, selected ? style::KB_CHIP_TEXT_ON : style::KB_CHIP_TEXT);
    // Measured after the style is applied, since that can change the font. A text 60 px wide with
    // a pad_h of 10 gives 60 + 20 + 4 = 84 px. One of 200 px is capped at 180, the maximum set in
    // the constructor, and the label cuts it.
    const int w = label_->fontMetrics().horizontalAdvance(label) + 2 * box.pad_h + 4;
    setMinimumWidth(std::min(w, 180));
    setFixedHeight(label_->fontMetrics().height() + 2 * box.pad_v + 2);
  }
  bool selected() const { return selected_; }

 private:
  CutLabel* label_ = new CutLabel;
  bool selected_ = false;
  uint64_t look_ = ~uint64_t(0);
};

// One search result, with name, knowledge base and snippet on the left and the scores on the
// right. Rows are keyed by position, so the same row can show another hit after a new search; what
// belongs to the hit is therefore set in sync() and read from key_.
class HitRow : public QFrame {
 public:
  explicit HitRow(size_t position) {
    setObjectName(qs(rules::element_id("kb-hit", position)));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    snippet_->setWordWrap(true);
    // The casts give the braced list one element type; it cannot be deduced from a mix of CutLabel
    // and QLabel pointers.
    for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(kb_),
                       static_cast<QWidget*>(snippet_)})
      text->addWidget(w);
    row->addLayout(text, 1);
    auto* scores = new QHBoxLayout;
    scores->setSpacing(6);
    scores->addWidget(percent_);
    scores->addWidget(badge_);
    row->addLayout(scores);
    // Keeps the scores level with the name when a wrapped snippet makes the row tall.
    row->setAlignment(scores, Qt::AlignTop);
  }

  // What the row draws from. The defaulted comparison covers the fields listed here, so a new
  // input of the row has to become a field, or its change would not trigger a redraw.
  struct Key {
    SearchHit hit;
    std::optional<std::string> kb_name;
    uint64_t look = 0;
    bool operator==(const Key&) const = default;
  };
  void sync(Key k) {
    if (k == key_) return;
    key_ = std::move(k);
    // Refers to the stored key, because k has been moved from by now.
    const SearchHit& h = key_.hit;
    style::apply(this, style::KB_HIT);
    name_->set_full(qs(serve::kb_search::hit_name(h.file)));
    style::apply(name_, style::KB_NAME);
    kb_->setVisible(key_.kb_name.has_value());
    kb_->setText(qs(key_.kb_name.value_or("")));
    style::apply(kb_, style::FAINT_NOTE);
    snippet_->setVisible(!h.snippet.empty());
    snippet_->setText(qs(rules::snippet_preview(h.snippet)));
    style::apply(snippet_, style::NOTE);
    const auto percent = rules::hit_percent(h);
    percent_->setVisible(percent.has_value());
    percent_->setText(qs(percent.value_or("")));
    style::apply(percent_, style::KB_PERCENT);
    badge_->setVisible(h.matched_keyword);
    badge_->setText(qtr("kb.search.kw_badge"));
    style::apply(badge_, style::KB_KW_BADGE);
  }

 protected:
  // Opens the hit held in key_, which is the one on screen. If its path is not openable, the click
  // does nothing.
  void mouseReleaseEvent(QMouseEvent*) override {
    // Engine-supplied paths open only as local files.
    if (const auto path = rules::openable_hit_path(key_.hit.file))
      QDesktopServices::openUrl(QUrl::fromLocalFile(qs(*path)));
  }

 private:
  Key key_;
  CutLabel* name_ = new CutLabel;
  QLabel* kb_ = plain_label();
  QLabel* snippet_ = plain_label();
  QLabel* percent_ = plain_label();
  QLabel* badge_ = plain_label();
};

// The widgets belong to their Qt parents. The unique_ptr members hold the row managers, which are
// destroyed before the base class deletes the widgets they work on.
class SearchBody : public capability::Body {
 public:
  explicit SearchBody(app::Desktop& d)
      : d_(d),
        confirm_(new ConfirmBanner(d)),
        section_(new KbSection(d)),
        fill_(new capability::FillExampleButton(
            "search-fill-example", [&d] { d.get<app::ExamplesOps>().fill_search_example(); })),
        search_(capability::primary_btn("kb-search", [&d] { d.get<app::KbOps>().do_search(); })),
        stop_(capability::primary_btn("kb-search-stop",
                                      [&d] { d.get<app::KbOps>().stop_search(); })) {
    setObjectName("body-search");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(16);
    setMinimumHeight(220);
    col->addWidget(confirm_);
    col->addWidget(section_);
    divider_->setFixedHeight(1);
    divider_->setAttribute(Qt::WA_StyledBackground);
    divider_->setObjectName("search-divider");
    col->addWidget(divider_);

    auto* scope_row = new QHBoxLayout;
    scope_row->setSpacing(8);
    scope_label_->setObjectName("kb-scope-label");
    scope_row->addWidget(scope_label_);
    auto* chips_host = new QWidget;
    chips_layout_ = new QHBoxLayout(chips_host);
    chips_layout_->setContentsMargins(0, 0, 0, 0);
    chips_layout_->setSpacing(8);
    // The stretch takes up the spare width and keeps the chips to the left.
    chips_layout_->addStretch(1);
    scope_row->addWidget(chips_host, 1);
    clear_ = new capability::ClearButton(d, data::domain::Domain::embed);
    clear_->setObjectName("transform-clear-search");  // the page's name, not the engine's key
    scope_row->addWidget(clear_, 0, Qt::AlignTop);
    col->addLayout(scope_row);
    chips_ = std::make_unique<ui::WindowedRows<ScopeChip>>(
        chips_layout_,
        [this, chips_host](const std::string& key) {
          // Keys come from sync_chips(): "all" becomes an empty scope and "7" becomes scope 7.
          // "all" has to be tested first, since stoll() throws on text without a number.
          auto* chip = new ScopeChip(
              d_, key == "all" ? std::nullopt : std::optional<int64_t>(std::stoll(key)));
          // The parent is set at once, because a widget without one would open as a window of its
          // own when shown.
          chip->setParent(chips_host);
          return chip;
        },
        CHIP_WIDTH);

    input_row_ = new QHBoxLayout;
    input_row_->setSpacing(8);
    if (app::TextInput* input = d.input("input-search")) input_row_->addWidget(input, 1);
    input_row_->addWidget(fill_);
    input_row_->addWidget(search_);
    input_row_->addWidget(stop_);
    col->addLayout(input_row_);

    error_layout_ = new QVBoxLayout;
    error_layout_->setContentsMargins(0, 0, 0, 0);
    col->addLayout(error_layout_);
    note_->setObjectName("search-note");
    note_->setWordWrap(true);
    col->addWidget(note_);
    readout_->setObjectName("search-readout");
    col->addWidget(readout_);
    query_->setObjectName("search-query");
    query_->setWordWrap(true);
    in_all_->setObjectName("search-in-all");
    short_->setObjectName("search-short-note");
    for (QLabel* l : {query_, in_all_, short_}) col->addWidget(l);

    auto* skipped_host = new QWidget;
    auto* skipped_layout = new QVBoxLayout(skipped_host);
    skipped_layout->setContentsMargins(0, 0, 0, 0);
    skipped_layout->setSpacing(8);
    col->addWidget(skipped_host);
    skipped_ =
        std::make_unique<ui::KeyedRows<QLabel>>(skipped_layout, [skipped_host](const std::string&) {
          auto* l = plain_label();
          l->setParent(skipped_host);
          return l;
        });
    auto* hits_host = new QWidget;
    hits_host->setObjectName("kb-hits");
    auto* hits_layout = new QVBoxLayout(hits_host);
    hits_layout->setContentsMargins(0, 0, 0, 0);
    hits_layout->setSpacing(8);
    col->addWidget(hits_host);
    col->addStretch(1);
    hits_ = std::make_unique<ui::WindowedRows<HitRow>>(
        hits_layout,
        [hits_host](const std::string& key) {
          // The key is the position written by sync_hits(), so stoull() can read it back.
          auto* row = new HitRow(std::stoull(key));
          row->setParent(hits_host);
          return row;
        },
        HIT_HEIGHT);
  }

  void sync(const app::Desktop& d) override {
    // The banner and the section are synced before the check below, as they decide for themselves:
    // the section compares its own copies of the revisions, and the banner has no such check.
    confirm_->sync(d);
    section_->sync(d);
    const app::KbOps& ops = d.get<app::KbOps>();
    if (ops.revision() == revision_ && d.look_revision() == look_) return;
    revision_ = ops.revision();
    // Has to be stored before the chips and hits are synced, because their callbacks hand look_ on
    // to the rows.
    look_ = d.look_revision();
    const app::KbState& s = ops.state();
    style::apply(divider_, style::KB_DIVIDER);

    scope_label_->setText(qtr("kb.scope.label"));
    style::apply(scope_label_, style::FAINT_NOTE);
    sync_chips(s);

    fill_->sync(s.search_busy);
    clear_->sync(app::workspace::clear_disabled(d, data::domain::Domain::embed));
    search_->setText(qtr("cap.btn.search"));
    stop_->setText(qtr("cap.btn.stop"));
    // One of the two buttons is visible at a time, so Stop takes the place of Search during a run.
    search_->setVisible(!s.search_busy);
    stop_->setVisible(s.search_busy);

    sync_error(s);

    const size_t ready = rules::ready_count(s.kbs);
    // The six values are matched to the parameter's fields by position, so their order has to
    // follow its declaration.
    const auto note =
        rules::search_note({s.search_busy, s.search_updating, s.search_error.has_value(),
                            !s.search_hits.empty(), !s.search_query.empty(), ready});
    using N = rules::SearchNote;
    note_->setVisible(note != N::None);
    // A case sets text and style together. None leaves the old text in place, as the label is
    // already hidden.
    switch (note) {
      case N::Busy:
        note_->setText(qtr("cap.search.busy"));
        style::apply(note_, style::KB_SMALL_MUTED);
        break;
      case N::Updating:
        note_->setText(qtr("kb.search.updating"));
        style::apply(note_, style::KB_SMALL_MUTED);
        break;
      case N::NoKb:
        note_->setText(qtr("kb.search.no_kb"));
        style::apply(note_, style::KB_SMALL_FAINT);
        break;
      case N::Empty:
        note_->setText(qtr("kb.search.empty"));
        style::apply(note_, style::KB_SMALL_FAINT);
        break;
      case N::None:
        break;
    }

    // Timings are shown for a search that is over. During a run, without timings, or when
    // readout_line() returns nothing, the line is empty and the label is hidden.
    const auto line = s.search_timings && !s.search_busy
                          ? timings::Timings::readout_line(*s.search_timings, true)
                          : std::nullopt;
    readout_->setVisible(line.has_value());
    readout_->setText(qs(line.value_or("")));
    style::apply(readout_, style::NOTE);

    const bool has_query = !s.search_query.empty();
    query_->setVisible(has_query);
    query_->setText(qs(i18n::trf("kb.search.query_label", {{"q", s.search_query}})));
    style::apply(query_, style::NOTE);
    // Needs a query, no scope and two or more ready knowledge bases: with ready at 1 the line is
    // left out, with 3 it is filled with n = 3.
    in_all_->setVisible(has_query && !s.search_scope && ready >= 2);
    in_all_->setText(qs(i18n::trf("kb.search.in_all", {{"n", std::to_string(ready)}})));
    style::apply(in_all_, style::FAINT_NOTE);
    short_->setVisible(has_query && rules::short_query(s.search_query));
    short_->setText(qtr("kb.search.short_note"));
    style::apply(short_, style::FAINT_NOTE);

    sync_skipped(s);
    sync_hits(s);
  }

 private:
  // The "all" chip, then one per ready knowledge base (each id once), in list order.
  void sync_chips(const app::KbState& s) {
    chip_ids_.clear();
    std::unordered_set<int64_t> seen;
    // Ready ids 7 and 12 at positions 0 and 2, with an unready 9 between them, give chip_ids_ {7,
    // 0} and {12, 2}. The status is tested before the insert, so an unready entry does not use up
    // its id for a ready one later in the list.
    for (size_t i = 0; i < s.kbs.size(); ++i)
      if (s.kbs[i].status == "ready" && seen.insert(s.kbs[i].id).second)
        chip_ids_.push_back({s.kbs[i].id, i});
    // There is one row more than there are ids, because row 0 is the "all" chip. Row i therefore
    // reads chip_ids_[i - 1].
    chips_->sync(
        chip_ids_.size() + 1,
        [this](size_t i) {
          return i == 0 ? std::string("all") : std::to_string(chip_ids_[i - 1].id);
        },
        [this](size_t i, ScopeChip* chip) {
          const app::KbState& st = d_.get<app::KbOps>().state();
          if (i == 0) return chip->sync(qtr("kb.scope.all"), !st.search_scope, look_);
          // The id is compared as well as the index: after a removal the same index can hold
          // another entry.
          const Shown at = chip_ids_[i - 1];
          // The state may have moved on since the last sync; its own sync follows.
          if (at.index >= st.kbs.size() || st.kbs[at.index].id != at.id) return;
          // Comparing an empty scope with an id gives false, so without a scope the "all" chip
          // alone is on.
          chip->sync(qs(rules::kb_name(st.kbs[at.index].folder)), st.search_scope == at.id, look_);
        });
  }

  // Rebuilds the banner when the error text differs from the one shown, so an unchanged error
  // keeps its banner from one sync to the next.
  void sync_error(const app::KbState& s) {
    const std::optional<std::string> error =
        s.search_error ? std::optional(s.search_error->to_text()) : std::nullopt;
    if (error == error_shown_) return;
    error_shown_ = error;
    // takeAt() removes the item from the layout but deletes neither it nor its widget, so both are
    // deleted here. It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = error_layout_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    if (!error) return;
    // The dismiss callback gets a pointer to the Desktop object instead of this, so it does not
    // depend on the page.
    app::Desktop* dp = &d_;
    error_layout_->addWidget(
        ui::Banner(qtr("search.err"), ui::BannerTone::Error)
            .detail(qs(*error))
            .dismiss("search-err-dismiss", [dp] { dp->get<app::KbOps>().dismiss_search_error(); })
            .build());
  }

  // Keyed by position, so two skipped entries with the same name do not clash. The second loop
  // relies on the rows coming back in the order of the keys.
  void sync_skipped(const app::KbState& s) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < s.search_skipped.size(); ++i) keys.push_back(std::to_string(i));
    const auto rows = skipped_->sync(keys);
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i]->setText(qs(i18n::trf("kb.search.skipped", {{"name", s.search_skipped[i].name()}})));
      style::apply(rows[i], style::FAINT_NOTE);
    }
  }

  // Position serves as the key, so a new result list can reuse the rows; the comparison in
  // HitRow::sync() notices the changed content.
  void sync_hits(const app::KbState& s) {
    hits_->sync(
        s.search_hits.size(), [](size_t i) { return std::to_string(i); },
        [this](size_t i, HitRow* row) {
          const app::KbState& st = d_.get<app::KbOps>().state();
          // The state may have moved on since the last sync; its own sync follows.
          if (i >= st.search_hits.size()) return;
          const SearchHit& h = st.search_hits[i];
          std::optional<std::string> kb_name;
          // The name is looked up when no scope narrows the search. A hit whose knowledge base is
          // not in the list gets no name, and its row hides that label.
          if (!st.search_scope)
            if (const KbEntry* e = find_kb(st.kbs, h.kb)) kb_name = rules::kb_name(e->folder);
          row->sync({h, std::move(kb_name), look_});
        });
  }

  app::Desktop& d_;
  ConfirmBanner* confirm_;
  KbSection* section_;
  QWidget* divider_ = new QWidget;
  capability::ClearButton* clear_ = nullptr;
  QLabel* scope_label_ = plain_label();
  QHBoxLayout* chips_layout_ = nullptr;
  std::unique_ptr<ui::WindowedRows<ScopeChip>> chips_;
  // The index finds the entry without a search, and the id shows whether the list has changed
  // since.
  struct Shown {
    int64_t id;
    size_t index;  // in the list of knowledge bases at the last sync
  };
  std::vector<Shown> chip_ids_;
  QHBoxLayout* input_row_ = nullptr;
  capability::FillExampleButton* fill_;
  QPushButton* search_;
  QPushButton* stop_;
  QVBoxLayout* error_layout_ = nullptr;
  // Empty while there is no banner, which matches the empty layout at the start.
  std::optional<std::string> error_shown_;
  QLabel* note_ = plain_label();
  QLabel* readout_ = plain_label();
  QLabel* query_ = plain_label();
  QLabel* in_all_ = plain_label();
  QLabel* short_ = plain_label();
  std::unique_ptr<ui::KeyedRows<QLabel>> skipped_;
  std::unique_ptr<ui::WindowedRows<HitRow>> hits_;
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
};

}  // namespace

capability::Body* make_search_body(app::Desktop& d) { return new SearchBody(d); }

}  // namespace vestral_desktop::views::search
