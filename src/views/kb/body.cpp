/*
 * Shows the search over knowledge bases: the scope chips, the query row, one status note, and the
 * hits, which open their files when clicked. Clicks go to KbOps or ExamplesOps, and sync() later
 * reads the KbOps state back into the widgets. Most of that work is skipped unless the KbOps
 * revision or the look has changed. The hit list works from a snapshot shared by the code that
 * draws rows and the code that opens them, so a clicked position refers to the hits on display.
 */
#include "views/kb/body.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>
#include <unordered_map>

#include "app/examples/ops.h"
#include "app/kb/ops.h"
#include "app/kb/rules.h"
#include "ui/banner.h"
#include "ui/chip_flow.h"
#include "ui/keyed_rows.h"
#include "ui/styles.h"
#include "ui/styles/convo.h"
#include "ui/text_blocks.h"
#include "views/capability/widgets.h"
#include "views/kb/kb_section.h"
#include "views/text.h"

namespace vestral_desktop::views::kb {

namespace {

namespace style = ui::style;
namespace rules = app::kb;
using data::kb::KbEntry;
using serve::kb_search::SearchHit;

// Stands for "no scope" among the chip ids. Knowledge base ids are int64_t values cast to
// uint64_t, so only an id of -1 would collide with it.
constexpr uint64_t ALL_CHIP = ~uint64_t(0);

// One hit: the file's name with its score and keyword badge, then its knowledge base (when all
// are searched) and the snippet.
ui::TextBlock hit_row(size_t position, const SearchHit& h, const std::optional<std::string>& kb,
                      const QString& kw_badge) {
  ui::TextBlock block;
  block.card = style::KB_HIT;
  block.clickable = true;
  // The key carries the position in the hit list, which open_hit() parses back: the fourth hit is
  // "kb-hit-3" and leads to hits[3].
  block.key = rules::element_id("kb-hit", position);
  block.heading = {{qs(serve::kb_search::hit_name(h.file)), style::KB_NAME}};
  if (const auto percent = rules::hit_percent(h))
    block.right.push_back(ui::HeadItem::label(qs(*percent), style::KB_PERCENT));
  if (h.matched_keyword) {
    const style::Box& box = style::KB_KW_BADGE;
    block.right.push_back(ui::HeadItem::badge(kw_badge, {box.ink, box.px}, box));
  }
  // Absent when one knowledge base is in scope or the hit's id is not in the snapshot; the row
  // then goes without this line.
  if (kb) block.paras.push_back({qs(*kb), style::FAINT_NOTE, true});
  if (!h.snippet.empty())
    block.paras.push_back({qs(rules::snippet_preview(h.snippet)), style::NOTE});
  return block;
}

// The layout is built once and the contents are filled by sync(). The button and chip handlers
// capture the desktop by reference, so the desktop has to outlive this widget.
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
    chips_->setObjectName("kb-scope");
    // Chip keys carry the scope as a number: "scope-7" selects knowledge base 7, the all chip's
    // number clears the scope, and a key without a readable number is ignored.
    chips_->on_click([&d](const std::string& key) {
      const auto n = rules::element_number(key, "scope");
      if (!n) return;
      d.get<app::KbOps>().set_scope(*n == ALL_CHIP ? std::nullopt
                                                   : std::optional(static_cast<int64_t>(*n)));
    });
    scope_row->addWidget(chips_, 1);
    clear_ = new capability::ClearButton(d, data::domain::Domain::embed);
    // 8 px between the label and its chips, 12 px between the scope and the clear button.
    scope_row->addSpacing(4);
    // Aligned to the top so that the button stays level with the first line of chips when they
    // take up several.
    scope_row->addWidget(clear_, 0, Qt::AlignTop);
    col->addLayout(scope_row);
    input_row_ = new QHBoxLayout;
    input_row_->setSpacing(8);
    // The input belongs to the desktop's set and may be missing, in which case the row holds only
    // the buttons.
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
    // The hit list: its header lines, the skipped lines and the rows, 8 px apart.
    auto* list = new QVBoxLayout;
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    col->addLayout(list);
    query_->setObjectName("search-query");
    query_->setWordWrap(true);
    in_all_->setObjectName("search-in-all");
    short_->setObjectName("search-short-note");
    for (QLabel* l : {query_, in_all_, short_}) list->addWidget(l);

    // The skipped lines get a host with its own layout, so rows can come and go there while the
    // block keeps its place between the notes and the hits.
    auto* skipped_host = new QWidget;
    auto* skipped_layout = new QVBoxLayout(skipped_host);
    skipped_layout->setContentsMargins(0, 0, 0, 0);
    skipped_layout->setSpacing(8);
    list->addWidget(skipped_host);
    skipped_ =
        std::make_unique<ui::KeyedRows<QLabel>>(skipped_layout, [skipped_host](const std::string&) {
          auto* l = plain_label();
          // Parented at once, because a label without a parent would be a window of its own if it
          // were shown before joining a layout.
          l->setParent(skipped_host);
          return l;
        });
    hits_->setObjectName("kb-hits");
    hits_->on_click([this](const std::string& id) { open_hit(id); });
    list->addWidget(hits_);
    col->addStretch(1);
  }

  void sync(const app::Desktop& d) override {
    // These two are synced ahead of the early return. The test below covers only KbOps and the
    // look, so a change in anything else they follow would be missed if they came after it.
    confirm_->sync(d);
    section_->sync(d);
    const app::KbOps& ops = d.get<app::KbOps>();
    if (ops.revision() == revision_ && d.look_revision() == look_) return;
    // Has to be worked out before look_ is overwritten. It is true on the first sync() too, since
    // look_ starts at the largest value.
    const bool restyled = d.look_revision() != look_;
    revision_ = ops.revision();
    look_ = d.look_revision();
    const app::KbState& s = ops.state();
    style::apply(divider_, style::KB_DIVIDER);

    scope_label_->setText(qtr("kb.scope.label"));
    chips_->setAccessibleName(scope_label_->text());
    // Named by what it is for: the placeholder is an example that changes from run to run.
    if (app::TextInput* in = d.input("input-search")) in->named(qtr("app.input.kb_search"));
    style::apply(scope_label_, style::FAINT_NOTE);
    sync_chips(s, restyled);

    fill_->sync(s.search_busy);
    clear_->sync(d);
    search_->setText(qtr("cap.btn.search"));
    stop_->setText(qtr("cap.btn.stop"));
    // Search and stop share one place in the row: exactly one of them is meant to show, depending
    // on whether a search is running.
    search_->setVisible(!s.search_busy);
    stop_->setVisible(s.search_busy);

    sync_error(s);

    const size_t ready = rules::ready_count(s.kbs);
    // The inputs are matched by position, so their order must follow the struct's declaration;
    // swapped flags could still compile. The result is a single note, so busy, updating, no
    // knowledge base and empty never appear together.
    const auto note =
        rules::search_note({s.search_busy, s.search_updating, s.search_error.has_value(),
                            !s.search_hits.empty(), !s.search_query.empty(), ready});
    using N = rules::SearchNote;
    note_->setVisible(note != N::None);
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

    // Timings left from an earlier search stay hidden while a new one runs, and the line is also
    // hidden when there is nothing to read out.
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
    // Shown only when the search really spans several knowledge bases: with no scope and 3 ready
    // it names 3, while with 1 ready, or with a scope set, it stays hidden.
    in_all_->setVisible(has_query && !s.search_scope && ready >= 2);
    in_all_->setText(qs(i18n::trf("kb.search.in_all", {{"n", std::to_string(ready)}})));
    style::apply(in_all_, style::FAINT_NOTE);
    short_->setVisible(has_query && rules::short_query(s.search_query));
    short_->setText(qtr("kb.search.short_note"));
    style::apply(short_, style::FAINT_NOTE);

    sync_skipped(s);
    sync_hits(s, restyled);
  }

 private:
  // The "all" chip, then one per ready knowledge base (each id once), in list order.
  void sync_chips(const app::KbState& s, bool restyled) {
    std::vector<ui::Chip> chips;
    chips.push_back({rules::element_id("scope", ALL_CHIP), qtr("kb.scope.all"), !s.search_scope});
    // The comparison with the scope is false while no scope is set, so a knowledge base chip is
    // never on together with the all chip. If the scope names one that is not ready, no chip is
    // on.
    for (const size_t i : rules::first_of_each_id(s.kbs))
      if (const KbEntry& e = s.kbs[i]; e.status == "ready")
        chips.push_back({rules::element_id("scope", static_cast<uint64_t>(e.id)),
                         qs(rules::kb_name(e.folder)), s.search_scope == e.id});
    if (restyled) chips_->restyle();
    chips_->set_chips(std::move(chips));
  }

  void sync_error(const app::KbState& s) {
    const std::optional<std::string> error =
        s.search_error ? std::optional(s.search_error->to_text()) : std::nullopt;
    // The banner is rebuilt only when the error text changes, so other KbOps updates leave it in
    // place.
    if (error == error_shown_) return;
    error_shown_ = error;
    // takeAt() hands over the layout item but does not delete the widget in it, so both are
    // deleted here. Deleting the item alone would leave the old banner on screen.
    while (QLayoutItem* item = error_layout_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    if (!error) return;
    app::Desktop* dp = &d_;
    error_layout_->addWidget(
        ui::Banner(qtr("search.err"), ui::BannerTone::Error)
            .detail(qs(*error))
            .dismiss("search-err-dismiss", [dp] { dp->get<app::KbOps>().dismiss_search_error(); })
            .build());
  }

  void sync_skipped(const app::KbState& s) {
    std::vector<std::string> keys;
    // Rows are keyed by position, not by name, so two skipped entries with the same name still get
    // a line each. The text is set again below because a row may now stand for another entry.
    for (size_t i = 0; i < s.search_skipped.size(); ++i) keys.push_back(std::to_string(i));
    const auto rows = skipped_->sync(keys);
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i]->setText(
          qs(i18n::trf("kb.search.skipped",
                       {{"name", dessaro_core::text::isolate(s.search_skipped[i].name())}})));
      style::apply(rows[i], style::FAINT_NOTE);
    }
  }

  // What the hit rows show: the hits, the scope and (while all are searched, so each hit names its
  // knowledge base) the knowledge bases. Rows are built from it as they come into view.
  struct HitsShown {
    std::vector<SearchHit> hits;
    std::optional<int64_t> scope;
    std::vector<KbEntry> kbs;
    // Translated once per snapshot and not per row; a change of look makes a new snapshot and so
    // fetches it again.
    QString badge = qtr("kb.search.kw_badge");
    std::optional<std::unordered_map<int64_t, std::string>> names;  // made on first use

    // The id-to-name map is built on the first call, so a list that never draws a row does not pay
    // for it. When an id occurs twice, try_emplace keeps the first entry's name. An unknown id
    // gives no name.
    std::optional<std::string> kb_name(int64_t id) {
      if (scope) return std::nullopt;
      if (!names) {
        names.emplace();
        for (const KbEntry& e : kbs) names->try_emplace(e.id, rules::kb_name(e.folder));
      }
      const auto it = names->find(id);
      return it == names->end() ? std::nullopt : std::optional(it->second);
    }
  };

  void sync_hits(const app::KbState& s, bool restyled) {
    // The knowledge bases matter only while hits name theirs.
    const bool named = !s.search_scope && !s.search_hits.empty();
    // The list is replaced only if something it displays has changed. With a scope set, for
    // example, a knowledge base changing its status leaves the rows as they are, whereas without
    // one and with hits present the list is renewed.
    if (!restyled && hits_shown_ && hits_shown_->hits == s.search_hits &&
        hits_shown_->scope == s.search_scope && (!named || hits_shown_->kbs == s.kbs))
      return;
    // The snapshot is held both by hits_shown_ and by the row source below, so rows can be drawn
    // later without depending on the KbOps state, which may have moved on by then.
    auto shown = std::make_shared<HitsShown>();
    shown->hits = s.search_hits;
    shown->scope = s.search_scope;
    if (named) shown->kbs = s.kbs;
    hits_shown_ = shown;
    // Rows are built as they come into view: ten thousand hits cost a screenful.
    hits_->set_source(shown->hits.size(), [shown](size_t i) {
      const SearchHit& h = shown->hits[i];
      return hit_row(i, h, shown->kb_name(h.kb), shown->badge);
    });
  }

  void open_hit(const std::string& id) {
    const auto i = rules::element_number(id, "kb-hit");
    // Ids that do not parse, or that lie beyond the current snapshot, are dropped: with 5 hits the
    // last position accepted is 4.
    if (!hits_shown_ || !i || *i >= hits_shown_->hits.size()) return;
    // Engine-supplied paths open only as local files.
    if (const auto path = rules::openable_hit_path(hits_shown_->hits[*i].file))
      QDesktopServices::openUrl(QUrl::fromLocalFile(qs(*path)));
  }

  app::Desktop& d_;
  ConfirmBanner* confirm_;
  KbSection* section_;
  QWidget* divider_ = new QWidget;
  capability::ClearButton* clear_ = nullptr;
  QLabel* scope_label_ = plain_label();
  // "kb-scope": its chips are "scope-<id>", and "scope-18446744073709551615" for all.
  ui::ChipFlow* chips_ = new ui::ChipFlow(ui::ChipLooks{
      style::KB_CHIP, style::KB_CHIP_ON, style::KB_CHIP_TEXT, style::KB_CHIP_TEXT_ON});
  QHBoxLayout* input_row_ = nullptr;
  capability::FillExampleButton* fill_;
  QPushButton* search_;
  QPushButton* stop_;
  QVBoxLayout* error_layout_ = nullptr;
  // Holds the text of the banner on display. Empty at the start, which matches the empty error
  // layout.
  std::optional<std::string> error_shown_;
  QLabel* note_ = plain_label();
  QLabel* readout_ = plain_label();
  QLabel* query_ = plain_label();
  QLabel* in_all_ = plain_label();
  QLabel* short_ = plain_label();
  std::unique_ptr<ui::KeyedRows<QLabel>> skipped_;
  std::shared_ptr<HitsShown> hits_shown_;
  // "kb-hits": its targets are the rows "kb-hit-<position>".
  ui::TextBlocks* hits_ = new ui::TextBlocks(ui::TextBlockGaps{.block = 8, .line = 4, .cell = 6});
  // Both start at the largest value, so the first sync() gets past the early return.
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
};

}  // namespace

// Returned without a parent, so the caller has to place it in a widget tree or delete it.
capability::Body* make_search_body(app::Desktop& d) { return new SearchBody(d); }

}  // namespace vestral_desktop::views::kb
