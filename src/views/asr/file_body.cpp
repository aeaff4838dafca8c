/*
 * Builds the transcription panel and keeps it in step with the run's state. The constructor makes
 * the lasting widgets once and ties their clicks to AsrOps; sync compares revision numbers and,
 * when one has moved, refills notes, buttons, notices and content from the state. The transcript
 * goes through stages: pieces of the state are cached in sources_ with their paragraph ends, cut
 * into units of a few paragraphs, grouped into pages by size, and the units of the current page
 * become text blocks. A pager click enters at the content stage, without passing through sync.
 */
#include "views/asr/file_body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/asr/ops.h"
#include "app/asr/rules.h"
#include "app/capability/rules.h"
#include "app/logs/ops.h"
#include "app/selection/ops.h"
#include "ui/banner.h"
#include "ui/fit_text.h"
#include "ui/styles.h"
#include "ui/styles/voice.h"
#include "ui/text_blocks.h"
#include "views/asr_batch/wrap.h"
#include "views/capability/notes.h"
#include "views/capability/widgets.h"
#include "views/models/actions.h"
#include "views/text.h"

namespace vestral_desktop::views::asr {

namespace style = ui::style;
namespace rules = app::asr;
using app::AsrOps;
using app::AsrState;

namespace {

// A transcript of any length is shown a page at a time: a piece's display paragraphs go into
// blocks of at most PARAS_PER_BLOCK, and a page takes blocks until it holds PAGE_BYTES of text,
// so one reply of many megabytes is shaped and laid out a page at a time. A transcript of an hour
// or two of speech fits on one page, a block per piece.
constexpr size_t PARAS_PER_BLOCK = 8;
// Counted in bytes of the stored text, not in characters.
constexpr size_t PAGE_BYTES = 100'000;

// Removes and deletes every child of a rebuilt column.
void empty_layout(QLayout* layout) {
  // takeAt gives up ownership of the item, and deleting an item does not delete its widget, so
  // both are released here. The widget goes through deleteLater because the click that led to the
  // rebuild may come from inside it. Widgets of a nested layout are not reached.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

QLabel* styled(const QString& text, const ui::style::Text& look) {
  auto* l = plain_label(text);
  l->setWordWrap(true);
  // The text is shown as it stands, even where it looks like markup.
  l->setTextFormat(Qt::PlainText);
  style::apply(l, look);
  return l;
}

class AsrBody : public capability::Body {
 public:
  explicit AsrBody(app::Desktop& d) : d_(d) {
    setObjectName(QStringLiteral("body-asr"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    sched_ = new capability::SchedNote(QStringLiteral("asr-sched-note"));
    diarizing_ = new capability::SchedNote(QStringLiteral("asr-diarizing-note"));
    // Each note gets a box that carries its margins, so hiding the box takes the gap away too. The
    // order matters: sync addresses boxes_[0] as the scheduling note and boxes_[1] as the
    // diarizing one.
    for (QWidget* note : {static_cast<QWidget*>(sched_), static_cast<QWidget*>(diarizing_)}) {
      auto* box = new QWidget;
      auto* l = new QVBoxLayout(box);
      l->setContentsMargins(20, 16, 20, 0);
      l->addWidget(note);
      page->addWidget(box);
      boxes_.push_back(box);
    }
    // Each notice stands in a box of its own, as the notes above it do.
    notices_ = new QVBoxLayout;
    notices_->setContentsMargins(0, 0, 0, 0);
    notices_->setSpacing(0);
    page->addLayout(notices_);

    // The single-file tab; the batch panel wraps it.
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("asr-file-tab"));
    auto* col = new QVBoxLayout(tab);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(16);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    // The click handlers refer to the desktop itself, which must outlive these buttons.
    start_ = capability::primary_btn(QStringLiteral("btn-asr"),
                                     [&d] { d.get<AsrOps>().transcribe_file(); });
    stop_ =
        capability::primary_btn(QStringLiteral("btn-asr-cancel"), [&d] { d.get<AsrOps>().stop(); });
    header->addWidget(start_);
    header->addWidget(stop_);
    note_ = capability::header_note_cell({});
    header->addWidget(note_, 1);
    export_ = new QPushButton;
    export_->setObjectName(QStringLiteral("export-subtitle"));
    export_->setCursor(Qt::PointingHandCursor);
    QObject::connect(export_, &QPushButton::clicked, [&d] { d.get<AsrOps>().export_subtitle(); });
    header->addWidget(export_);
    copy_ = new capability::CopyButton(d, QStringLiteral("copy-transcribe"));
    header->addWidget(copy_);
    col->addLayout(header);
    content_ = new QVBoxLayout;
    content_->setSpacing(12);
    col->addLayout(content_);
    // The banner has a column of its own, first in the content, so that it can be emptied and
    // refilled without touching the transcript, pager and empty text below it.
    banner_ = new QVBoxLayout;
    banner_->setContentsMargins(0, 0, 0, 0);
    content_->addLayout(banner_);
    // Blocks 0.75 rem apart, a heading 0.25 rem above its text, paragraphs 0.5 rem apart.
    transcript_ = new ui::TextBlocks(ui::TextBlockGaps{.block = 12, .line = 4, .para = 8});
    transcript_->setObjectName(QStringLiteral("asr-transcript"));
    content_->addWidget(transcript_);
    pager_ = new models::Pager("asr", [this](uint64_t p) { show_page(p); });
    content_->addWidget(pager_);
    empty_ = styled({}, style::ASR_EMPTY);
    empty_->setObjectName(QStringLiteral("asr-empty"));
    content_->addWidget(empty_);
    readout_ = new capability::ReadoutView(QStringLiteral("asr-readout"));
    col->addWidget(readout_);
    batch_ = asr_batch::wrap(d, tab);
    page->addWidget(batch_);
    page->addStretch(1);
  }

  void sync(const app::Desktop& d) override {
    // The batch panel is synced before the early return, since the test below covers just the
    // revisions this body tracks.
    batch_->sync(d);
    const auto& ops = d.get<AsrOps>();
    const AsrState& s = ops.state();
    const uint64_t sel = d.get<app::SelectionOps>().revision();
    const uint64_t logs = d.get<app::LogsOps>().revision();
    if (d.look_revision() == look_ && ops.revision() == revision_ && sel == sel_ && logs == logs_)
      return;
    // exchange returns the old value while storing the new one, so look is true when the look has
    // changed since the last full sync. It forces a rebuild of parts whose own data is the same.
    // The stored value starts at the largest uint64_t, so the first sync normally counts as a
    // change.
    const bool look = std::exchange(look_, d.look_revision()) != d.look_revision();
    revision_ = ops.revision();
    sel_ = sel;
    logs_ = logs;

    const auto& picked = d.get<app::SelectionOps>().state();
    // A pending switch is passed on as true only if it concerns this capability.
    const auto line = app::capability::sched_status_line(
        s.sched_snapshot, data::domain::Domain::asr,
        picked.switch_pending && picked.switch_pending_cap == data::domain::Domain::asr);
    sched_->sync(line ? std::optional(qs(line->to_text())) : std::nullopt);
    boxes_[0]->setVisible(line.has_value());
    diarizing_->sync(s.diarizing ? std::optional(qtr("cap.sched.diarizing")) : std::nullopt);
    boxes_[1]->setVisible(s.diarizing);
    sync_notices(s, look);

    start_->setText(qtr("cap.asr.btn"));
    stop_->setText(qtr("cap.btn.stop"));
    start_->setVisible(!s.busy);
    stop_->setVisible(s.busy);
    QString note;
    // While busy the note shows the count once something is done, and the plain busy text at zero.
    // When idle it names the chosen file, or stays empty without one.
    if (s.busy)
      note = s.done ? qs(i18n::trf("cap.asr.busy_n", {{"n", std::to_string(s.done)}}))
                    : qtr("cap.asr.busy");
    else if (!s.file.empty())
      note = qs(i18n::trf("cap.file.chosen", {{"name", dessaro_core::text::isolate(s.file)}}));
    note_->set_text(note);
    export_->setText(qtr("cap.asr.export_srt"));
    style::apply(export_, style::ASR_EXPORT);
    // Export waits for both the run and the diarization to end, and needs words to write.
    export_->setVisible(!s.busy && !s.diarizing && !s.words.empty());
    copy_->setVisible(!s.busy && !s.paragraphs.empty());
    // The copy text of a long transcript is megabytes: made when the button is clicked.
    copy_->sync_made(d, [&ops] { return rules::copy_text(ops.state()); });
    sync_content(s, look);
    // Timings are withheld while a run is busy, whatever the state still holds.
    readout_->sync(s.busy ? std::nullopt : s.timings, false);
  }

 private:
  // The four notices of the run and the failed subtitle write, rebuilt only when one changes.
  void sync_notices(const AsrState& s, bool look) {
    // The key holds the state fields that the notices below read. A field for a new notice must be
    // added here and, in the same place, to the type of notices_key_, or a change in it alone
    // would not rebuild the column.
    auto key = std::make_tuple(s.diar_error, s.output_limit_at, s.hotwords_ignored,
                               s.repeat_trimmed_at, s.export_error);
    if (!look && key == notices_key_) return;
    notices_key_ = key;
    empty_layout(notices_);
    app::Desktop* d = &d_;
    // The dismiss handler outlives this call, so it copies the desktop pointer and the member
    // pointer; a reference to a local would dangle. It fetches AsrOps at the click and calls the
    // given method on it.
    const auto notice = [&](const char* title, QString detail, const char* id,
                            void (AsrOps::*dismiss)()) {
      auto* box = new QWidget;
      auto* l = new QVBoxLayout(box);
      l->setContentsMargins(20, 16, 20, 0);
      l->addWidget(
          ui::Banner(qtr(title), ui::BannerTone::Warn)
              .detail(std::move(detail))
              .dismiss(QString::fromLatin1(id), [d, dismiss] { (d->get<AsrOps>().*dismiss)(); })
              .build());
      notices_->addWidget(box);
    };
    const auto at = [](const std::vector<float>& xs) {
      return qs(i18n::trf("cap.asr.incomplete_at", {{"at", app::capability::at_list(xs)}}));
    };
    // The tests are independent, so several notices can stand at once, in the order of these
    // blocks.
    if (s.diar_error)
      notice("cap.asr.diar_degraded", qs(s.diar_error->to_text()), "asr-diar-notice-dismiss",
             &AsrOps::dismiss_diar_error);
    if (!s.output_limit_at.empty())
      notice("cap.asr.output_limit", at(s.output_limit_at), "asr-limited-notice-dismiss",
             &AsrOps::dismiss_output_limit);
    if (s.hotwords_ignored)
      notice("cap.asr.hotwords_ignored", {}, "asr-hotwords-notice-dismiss",
             &AsrOps::dismiss_hotwords);
    if (!s.repeat_trimmed_at.empty())
      notice("cap.asr.repeat_trimmed", at(s.repeat_trimmed_at), "asr-trimmed-notice-dismiss",
             &AsrOps::dismiss_repeat_trimmed);
    if (s.export_error)
      notice("cap.asr.export_failed", qs(s.export_error->to_text()), "asr-export-err-dismiss",
             &AsrOps::dismiss_export_error);
  }

  void sync_content(const AsrState& s, bool look) {
    const bool pieces = !s.speakers.empty() || !s.paragraphs.empty();
    // The banner above the pieces, or the failure banner in their place.
    const char* banner = nullptr;
    // With pieces on screen an error gives a warning above them, even during a run. Without pieces
    // it gives the failure banner, but only when idle: during a run the empty text says busy
    // instead.
    if (s.error && pieces)
      banner = "cap.asr.err_partial";
    else if (s.error && !s.busy)
      banner = "cap.asr.err";
    // The title is part of the key because the same error can move from one banner to the other
    // when pieces appear. With no banner both halves are empty, so an error that is not shown
    // causes no rebuild.
    auto banner_key = std::make_pair(banner ? std::optional(std::string(banner)) : std::nullopt,
                                     banner ? s.error : std::nullopt);
    if (look || banner_key != banner_key_) {
      banner_key_ = banner_key;
      empty_layout(banner_);
      if (banner) {
        app::Desktop* d = &d_;
        const bool partial = pieces;
        banner_->addWidget(
            ui::Banner(qtr(banner), partial ? ui::BannerTone::Warn : ui::BannerTone::Error)
                .detail(qs(s.error->to_text()))
                .dismiss(partial ? QStringLiteral("asr-err-partial-dismiss")
                                 : QStringLiteral("asr-err-dismiss"),
                         [d] { d->get<AsrOps>().dismiss_error(); })
                .build());
      }
    }
    if (look) style::apply(empty_, style::ASR_EMPTY);
    empty_->setVisible(!pieces && !banner);
    if (!pieces && !banner) empty_->setText(qtr(s.busy ? "cap.asr.busy" : "cap.asr.empty"));

    // A piece's speaker label (after diarization) and start time head its first block, then its
    // text. A run adds pieces one by one to thousands, so only a piece not seen before is split
    // anew, and only a block not shown before is shaped.
    const auto put = [&](size_t i, std::string label, float start, const std::string& text) {
      if (i < sources_.size() && sources_[i].label == label && sources_[i].start == start &&
          sources_[i].text == text)
        return;
      // The loop below calls put with i rising from 0, so this adds at most one entry at a time.
      if (i >= sources_.size()) sources_.resize(i + 1);
      // A fresh version marks the change, so that units can later be compared by number instead of
      // by text.
      sources_[i] = {std::move(label), start, text, rules::paragraph_ends(text), ++versions_};
    };
    // Each entry says which list it indexes: speakers when its speaker flag is set, paragraphs
    // otherwise.
    const auto order = rules::shown_pieces(s);
    const size_t n = order.size();
    for (size_t i = 0; i < n; ++i) {
      if (order[i].speaker) {
        const auto& seg = s.speakers[order[i].index];
        put(i, subtitle::speaker_label(seg.speaker), seg.start, seg.text);
      } else {
        const auto& [start, text] = s.paragraphs[order[i].index];
        put(i, {}, start, text);
      }
    }
    sources_.resize(n);

    // Another run, or speaker blocks in place of the pieces: back to the first page.
    const auto kind = std::make_pair(s.gen, s.speakers.empty());
    // For example, (7, true) becomes (7, false) when speaker blocks arrive in run 7, and the page
    // goes back to 0. Pieces added within a run leave the pair alone, so the reader stays on the
    // page.
    if (kind != shown_kind_) {
      shown_kind_ = kind;
      page_ = 0;
    }
    std::vector<Unit> units;
    std::vector<size_t> page_starts;
    size_t page_bytes = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto& ends = sources_[i].ends;
      // A piece of 20 paragraphs gives the units [0, 8), [8, 16) and [16, 20). A piece without
      // paragraphs gives none, and so no heading either.
      for (size_t from = 0; from < ends.size(); from += PARAS_PER_BLOCK) {
        const size_t to = std::min(ends.size(), from + PARAS_PER_BLOCK);
        // The ends are running offsets into the piece's text, so a block's size is its last end
        // less the end before its first paragraph. With ends[7] = 1200 and ends[15] = 2600, the
        // second block has 1400 bytes.
        const size_t bytes = ends[to - 1] - (from == 0 ? 0 : ends[from - 1]);
        // A page holding 90,000 bytes does not take a block of 15,000, as 105,000 is over the
        // limit; the block opens the next page. A block that is over the limit by itself is not
        // split, so a page can exceed it.
        if (page_starts.empty() || (page_bytes > 0 && page_bytes + bytes > PAGE_BYTES)) {
          page_starts.push_back(units.size());
          page_bytes = 0;
        }
        page_bytes += bytes;
        units.push_back({i, from, to, sources_[i].version});
      }
    }
    // At least one page is counted even with no units, or pages - 1 would wrap round in the next
    // line.
    const uint64_t pages = std::max<size_t>(page_starts.size(), 1);
    // Only the local value is clamped: with page_ at 4 and 3 pages, index 2 is shown while page_
    // keeps the page asked for.
    const uint64_t page = std::min(page_, pages - 1);
    const size_t first = page_starts.empty() ? 0 : page_starts[page];
    const size_t last = page + 1 < page_starts.size() ? page_starts[page + 1] : units.size();
    std::vector<Unit> shown(units.begin() + long(first), units.begin() + long(last));
    // Pieces added beyond the current page leave its units equal, so the text on screen is not
    // laid out again.
    if (look || shown != shown_units_) {
      std::vector<ui::TextBlock> blocks;
      blocks.reserve(shown.size());
      for (const Unit& u : shown) {
        const Source& src = sources_[u.piece];
        ui::TextBlock b;
        // Only the first block of a piece carries the heading; its later blocks run on as plain
        // text. The time takes the label's look when no speaker label stands before it.
        if (u.from == 0) {
          if (!src.label.empty()) b.heading.push_back({qs(src.label), style::ASR_LABEL});
          b.heading.push_back({qs(rules::time_text(src.start)),
                               b.heading.empty() ? style::ASR_LABEL : style::ASR_TIME});
        }
        for (size_t k = u.from; k < u.to; ++k) {
          const size_t begin = k == 0 ? 0 : src.ends[k - 1];
          b.paras.push_back({qs(std::string_view(src.text).substr(begin, src.ends[k] - begin)),
                             style::ASR_PROSE});
        }
        blocks.push_back(std::move(b));
      }
      // The units are moved only now, since the loop above still reads them.
      shown_units_ = std::move(shown);
      if (look) transcript_->restyle();
      transcript_->set_blocks(std::move(blocks));
    }
    transcript_->setVisible(transcript_->size() > 0);
    pager_->setVisible(pages >= 2);
    if (pages >= 2) pager_->sync(page, pages, d_.look_revision());
  }

  // A click of the pager: the page's blocks, from the top of the page.
  void show_page(uint64_t page) {
    // A page click changes no revision, so sync would return early; the content is refreshed
    // directly. The scroll to the top is asked for once the new blocks are in place.
    page_ = page;
    sync_content(d_.get<AsrOps>().state(), false);
    Q_EMIT d_.content_to_top();
  }

  app::Desktop& d_;
  capability::SchedNote* sched_;
  capability::SchedNote* diarizing_;
  std::vector<QWidget*> boxes_;
  QVBoxLayout* notices_;
  QPushButton* start_;
  QPushButton* stop_;
  fit_text::FitText* note_;
  QPushButton* export_;
  capability::CopyButton* copy_;
  QVBoxLayout* content_;
  QVBoxLayout* banner_;
  ui::TextBlocks* transcript_;
  models::Pager* pager_;
  // What the transcript's blocks are made of: each piece with where its display paragraphs end,
  // and a version that changes with it.
  struct Source {
    std::string label;
    float start = 0;
    std::string text;
    // Byte offsets into text: paragraph k runs from ends[k - 1], or from 0 for the first, up to
    // ends[k].
    std::vector<size_t> ends;
    uint64_t version = 0;
  };
  std::vector<Source> sources_;
  // One counter serves all pieces and only goes up, so a unit made from an earlier text of a piece
  // does not equal one made from its new text.
  uint64_t versions_ = 0;
  // One block: display paragraphs [from, to) of a piece in one version of it.
  struct Unit {
    size_t piece = 0;
    size_t from = 0;
    size_t to = 0;
    uint64_t version = 0;
    bool operator==(const Unit&) const = default;
  };
  std::vector<Unit> shown_units_;
  // The page asked for, counted from 0. It may lie past the last page, so sync_content clamps it
  // before use.
  uint64_t page_ = 0;
  std::pair<uint64_t, bool> shown_kind_{~uint64_t(0), true};
  QLabel* empty_;
  std::pair<std::optional<std::string>, std::optional<i18n::Message>> banner_key_;
  capability::ReadoutView* readout_;
  asr_batch::Wrap* batch_;
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
  uint64_t sel_ = ~uint64_t(0);
  uint64_t logs_ = ~uint64_t(0);
  // The order of the types follows the tuple made in sync_notices. The true in the third place
  // makes this first key differ from that of a state with no notices.
  std::tuple<std::optional<i18n::Message>, std::vector<float>, bool, std::vector<float>,
             std::optional<i18n::Message>>
      notices_key_{std::nullopt, {}, true, {}, std::nullopt};
};

}  // namespace

// The body is made without a parent, so the caller has to give it one or delete it. The desktop is
// kept by reference and must outlive it.
capability::Body* make_asr_body(app::Desktop& d) { return new AsrBody(d); }

}  // namespace vestral_desktop::views::asr
