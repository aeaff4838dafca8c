/*
 * Builds the writing page once and then keeps it in step with the write state. The constructor
 * creates the widgets, including those that are hidden at times, and wires the buttons to
 * WriteOps; sync later sets texts, styles and visibility from the state. Revision counters let
 * sync return early when nothing it reads has changed. The text input is borrowed from the desktop
 * state and handed back on destruction, while the answer view reports its own height so that the
 * notes below it move with the text.
 */
#include "views/write/body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QTextBlock>
#include <QVBoxLayout>
#include <array>
#include <cmath>

#include "app/catalog/ops.h"
#include "app/defaults/ops.h"
#include "app/logs/ops.h"
#include "app/write/ops.h"
#include "app/write/rules.h"
#include "texts/i18n.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/streamed_text.h"
#include "ui/styles.h"
#include "views/capability/notes.h"
#include "views/capability/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views::write {

namespace style = ui::style;
namespace rules = app::write;
namespace wm = data::write_mode;
using app::WriteOps;

namespace {

// A minimum for the row that holds both panes, not a fixed height: the row may grow beyond it.
constexpr int PANES_HEIGHT = 360;

// A framed column with its title as the first child; the caller adds the content.
QWidget* pane(const QString& id, QLabel*& title, QVBoxLayout*& col) {
  // `title` and `col` are results: they are overwritten with the new label and layout. The
  // returned widget has no parent until the caller adds it to a layout.
  auto* host = new QWidget;
  host->setObjectName(id);
  host->setAttribute(Qt::WA_StyledBackground);
  host->setMinimumSize(256, 220);
  host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  col = new QVBoxLayout(host);
  col->setContentsMargins(12, 12, 12, 12);
  col->setSpacing(8);
  title = plain_label();
  col->addWidget(title);
  return host;
}

// The answer asks for the height of its lines, so the result note and the footer follow right
// under a short answer; a long one scrolls inside the room the pane has. Only the lines that can
// show are measured.
class AnswerView : public ui::StreamedText {
 public:
  AnswerView() {
    // Each change of the text makes the last size hint stale; updateGeometry has the layout ask
    // for it again, so the view grows while an answer streams in.
    connect(document(), &QTextDocument::contentsChanged, this, [this] { updateGeometry(); });
  }
  QSize sizeHint() const override {
    constexpr qreal ENOUGH = 2000;  // taller than any pane
    qreal h = 0;
    // Stops once the sum reaches ENOUGH, which bounds the work on a long answer: with blocks 20 px
    // high, 100 are measured however many follow. This runs on each request for a size hint, so
    // the bound matters while text is streaming.
    for (QTextBlock b = document()->firstBlock(); b.isValid() && h < ENOUGH; b = b.next())
      h += blockBoundingRect(b).height();
    const QMargins m = contentsMargins();
    const int doc_margin = static_cast<int>(document()->documentMargin());
    // The text height is rounded up so that the last line is not cut. With 50.4 px of text, no
    // contents margins and a document margin of 4, the height is 51 + 8 = 59.
    return {ui::StreamedText::sizeHint().width(),
            static_cast<int>(std::ceil(h)) + m.top() + m.bottom() + 2 * doc_margin};
  }
  // One line at least; the scroll area's own minimum counts its scroll bar's arrows.
  QSize minimumSizeHint() const override {
    // A minimum width of 0 leaves the narrowest width to the pane, which sets its own.
    const QMargins m = contentsMargins();
    return {0, fontMetrics().height() + m.top() + m.bottom()};
  }

 protected:
  // Only a change of width asks for a new layout. The height is itself a result of the size hint,
  // and answering a height change in the same way would start another layout round for nothing.
  void resizeEvent(QResizeEvent* e) override {
    ui::StreamedText::resizeEvent(e);
    // Lines wrap again at a new width.
    if (e->size().width() != e->oldSize().width()) updateGeometry();
  }
};

QLabel* note_label(const QString& id) {
  QLabel* l = plain_label();
  l->setObjectName(id);
  l->setWordWrap(true);
  return l;
}

class WriteBody : public capability::Body {
 public:
  // Builds the whole page, with most labels still empty; sync supplies their texts. The click
  // handlers keep a reference to `d`, so the desktop has to outlive this body.
  explicit WriteBody(app::Desktop& d) : d_(d) {
    setObjectName(QStringLiteral("body-write"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(12);

    no_provider_ = note_label(QStringLiteral("write-no-provider"));
    root->addWidget(no_provider_);

    auto* panes = new QWidget;
    panes->setMinimumHeight(PANES_HEIGHT);
    auto* row = new QHBoxLayout(panes);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    QVBoxLayout* in_col = nullptr;
    in_pane_ = pane(QStringLiteral("write-pane-input"), in_title_, in_col);
    // The input may be absent, and the later uses of input_ test for that. Adding it to the column
    // makes the pane its Qt parent, although the state still owns it; the destructor undoes this.
    if (app::TextInput* in = d.input("input-write-text")) {
      input_ = in;
      in->setFrameShape(QFrame::NoFrame);
      in_col->addWidget(in);
      in_col->addStretch(1);
    } else {
      in_col->addStretch(1);
    }
    row->addWidget(in_pane_, 1);

    QVBoxLayout* out_col = nullptr;
    out_pane_ = pane(QStringLiteral("write-pane-output"), out_title_, out_col);
    output_ = new AnswerView;
    output_->setObjectName(QStringLiteral("write-output"));
    output_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    out_col->addWidget(output_);
    note_ = note_label(QStringLiteral("write-result-note"));
    out_col->addWidget(note_);
    edits_head_ = note_label(QStringLiteral("write-edits-count"));
    out_col->addWidget(edits_head_);
    // The rows are created once, EDIT_ROWS of them, and sync_result shows as many as there are
    // edits. Their order here is the order in the column, above the line that counts the rest.
    for (size_t i = 0; i < edit_rows_.size(); ++i) {
      edit_rows_[i] = ui::trunc_cell({});
      edit_rows_[i]->setObjectName(QStringLiteral("write-edit-%1").arg(i));
      out_col->addWidget(edit_rows_[i]);
    }
    edits_more_ = note_label(QStringLiteral("write-edits-more"));
    out_col->addWidget(edits_more_);
    truncated_ = note_label(QStringLiteral("write-truncated"));
    out_col->addWidget(truncated_);
    handoff_ = note_label(QStringLiteral("write-typeset-handoff"));
    out_col->addWidget(handoff_);

    slides_ = new QWidget;
    auto* slides_col = new QVBoxLayout(slides_);
    slides_col->setContentsMargins(0, 0, 0, 0);
    slides_col->setSpacing(8);
    preview_ = capability::outline_btn(QStringLiteral("write-slides-preview"), false);
    connect(preview_, &QPushButton::clicked, this, [&d] { d.get<WriteOps>().preview_slide(); });
    auto* preview_row = new QHBoxLayout;
    preview_row->addWidget(preview_);
    preview_row->addStretch(1);
    slides_col->addLayout(preview_row);
    verify_ = note_label(QStringLiteral("write-slides-verify"));
    slides_col->addWidget(verify_);
    preview_error_ = note_label(QStringLiteral("write-slides-error"));
    slides_col->addWidget(preview_error_);
    out_col->addWidget(slides_);
    out_col->addStretch(1);
    // Both panes have stretch 1, so they share the extra width evenly.
    row->addWidget(out_pane_, 1);
    root->addWidget(panes);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    // The filler keeps its width when the read-out is hidden.
    auto* filler = new QWidget;
    // With the Ignored policy and the only stretch in the row, the filler takes whatever width the
    // buttons leave, which holds them at the right edge.
    filler->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* filler_lay = new QHBoxLayout(filler);
    filler_lay->setContentsMargins(0, 0, 0, 0);
    readout_ = new capability::ReadoutView(QStringLiteral("write-readout"), false);
    // Ignored here too, so a long read-out cannot force the row, and with it the page, to be
    // wider.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    filler_lay->addWidget(readout_, 1);
    actions->addWidget(filler, 1);
    clear_ = new capability::ClearButton(d, data::domain::Domain::write,
                                         capability::ClearButton::Look::Outline);
    clear_->setObjectName(QStringLiteral("write-clear"));
    actions->addWidget(clear_);
    copy_ = new capability::CopyButton(d, QStringLiteral("copy-write"));
    actions->addWidget(copy_);
    run_ = capability::primary_btn(QStringLiteral("btn-write"),
                                   [&d] { d.get<WriteOps>().do_write(); });
    stop_ = capability::primary_btn(QStringLiteral("btn-write-stop"),
                                    [&d] { d.get<WriteOps>().stop(); });
    // Takes the place of the run button when no model fits the mode. It is a plain label with no
    // click handler, so nothing can be started from it.
    inert_ = plain_label();
    inert_->setObjectName(QStringLiteral("write-run-inert"));
    inert_->setContentsMargins(12, 4, 12, 4);
    actions->addWidget(run_);
    actions->addWidget(stop_);
    actions->addWidget(inert_);
    root->addLayout(actions);
    root->addStretch(1);
  }

  ~WriteBody() override {
    // The input belongs to the state and outlives the page.
    if (input_ && isAncestorOf(input_)) input_->setParent(nullptr);
  }

  // Brings the widgets in line with the state. Whatever is shown here must be covered by one of
  // the counters compared below, or a change to it stays invisible until some other counter moves.
  void sync(const app::Desktop& d) override {
    const auto& ops = d.get<WriteOps>();
    const app::WriteState& s = ops.state();
    // Also true on the first call, because look_ starts at a value that a real revision does not
    // reach in practice.
    const bool look = d.look_revision() != look_;
    const uint64_t logs = d.get<app::LogsOps>().revision();
    // The run model follows the catalog and the engine defaults.
    const uint64_t catalog =
        d.get<app::CatalogOps>().revision() * 1'000'003 + d.get<app::DefaultsOps>().revision();
    // The catalog and defaults revisions are folded into one number: catalog 2 with defaults 5
    // gives 2,000,011. The wide factor keeps a step in one from cancelling a step in the other
    // unless the defaults revision moves by about a million.
    if (!look && ops.revision() == revision_ && logs == logs_ && catalog == catalog_) return;
    revision_ = ops.revision();
    look_ = d.look_revision();
    logs_ = logs;
    catalog_ = catalog;

    // Asked for the current mode, so switching modes can bring the missing-model note up or take
    // it away. The same flag later chooses between the run button and its inert label.
    const bool provider =
        app::write::any_model_fits(d.get<app::CatalogOps>().state().models, s.mode);
    no_provider_->setVisible(!provider);
    no_provider_->setText(qtr("cap.write.no_provider"));
    style::apply(no_provider_, style::ERROR_NOTE);

    in_title_->setText(qtr("cap.write.pane.input"));
    out_title_->setText(qtr("cap.write.pane.output"));
    style::apply(in_title_, style::NOTE);
    style::apply(out_title_, style::NOTE);
    style::apply(in_pane_, style::WRITE_PANE);
    style::apply(out_pane_, style::WRITE_PANE_OUT);
    if (input_) style::apply(input_, style::WRITE_INPUT);

    sync_output(s, look);
    sync_result(s);

    truncated_->setVisible(rules::show_truncated(s));
    truncated_->setText(qtr("cap.write.truncated"));
    style::apply(truncated_, style::ERROR_NOTE);
    handoff_->setVisible(rules::show_typeset_handoff(s));
    handoff_->setText(qtr("cap.write.typeset_handoff"));
    style::apply(handoff_, style::NOTE);

    slides_->setVisible(rules::show_slide_actions(s));
    preview_->setText(qtr("cap.write.slides_preview"));
    verify_->setText(qtr("cap.write.slides_verify"));
    style::apply(verify_, style::NOTE);
    preview_error_->setVisible(s.slide_preview_error.has_value());
    preview_error_->setText(s.slide_preview_error ? qs(i18n::trf("cap.write.slides_preview_failed",
                                                                 {{"e", *s.slide_preview_error}}))
                                                  : QString());
    style::apply(preview_error_, style::ERROR_NOTE);

    // Timings are handed on only while the rule allows the read-out; otherwise it receives an
    // empty value, even if the state still holds old timings.
    readout_->sync(rules::show_readout(s) ? s.timings : std::nullopt, false);
    clear_->sync(d);
    // The lambda reads the output when it is called, not now, so it yields the text as it stands
    // at that moment.
    copy_->sync_made(d, [&ops = d.get<app::WriteOps>()] { return ops.state().output.shown(); });
    run_->setText(qtr("cap.btn.write"));
    stop_->setText(qtr("cap.btn.stop"));
    inert_->setText(qtr("cap.btn.write"));
    style::apply(inert_, style::WRITE_RUN_LABEL);
    // Exactly one of the three is visible: stop while running, run when idle with a fitting model,
    // and the inert label when idle without one. Keep the conditions exclusive when adding a
    // state.
    stop_->setVisible(s.running);
    run_->setVisible(!s.running && provider);
    inert_->setVisible(!s.running && !provider);
  }

 private:
  // Shows either a single note or a list of edits, depending on the kind of result. Without a
  // result both are hidden. `result` points into the state and is not kept after the call.
  void sync_result(const app::WriteState& s) {
    const auto* result = s.result ? &*s.result : nullptr;
    const bool edits = result && result->kind == wm::WriteOutcome::Kind::Edits;
    const auto look = result ? rules::note_look(result->kind) : rules::NoteLook{};
    note_->setVisible(result && !edits);
    note_->setText(look.key.empty() ? QString() : qtr(look.key));
    style::apply(note_, look.warning ? style::ERROR_NOTE : style::NOTE);

    // Without edits n is 0, which hides each row and the line for the rest, clearing what an
    // earlier result left behind.
    const size_t n = edits ? result->edits.size() : 0;
    edits_head_->setVisible(edits);
    edits_head_->setText(qs(i18n::trf("cap.write.edits_count", {{"n", std::to_string(n)}})));
    style::apply(edits_head_, style::WRITE_EDITS_HEAD);
    for (size_t i = 0; i < edit_rows_.size(); ++i) {
      // Guards the index as well as the visibility: with 2 edits, rows 0 and 1 are filled and the
      // others are hidden without reading past the end of the list.
      const bool shown = i < n;
      edit_rows_[i]->setVisible(shown);
      if (shown) edit_rows_[i]->set_text(qs(rules::edit_row(result->edits[i])));
      style::apply(edit_rows_[i], style::NOTE);
    }
    // With two edits more than EDIT_ROWS, the rows show the first EDIT_ROWS and this line says 2.
    edits_more_->setVisible(n > rules::EDIT_ROWS);
    edits_more_->setText(
        n > rules::EDIT_ROWS
            ? qs(i18n::trf("cap.write.edits_more", {{"n", std::to_string(n - rules::EDIT_ROWS)}}))
            : QString());
    style::apply(edits_more_, style::FAINT_NOTE);
  }

  void sync_output(const app::WriteState& s, bool look) {
    // A non-empty key means that a faint note stands where the answer would be; an empty one lets
    // the streamed text and its error line through.
    const auto key = rules::answer_key(s);
    // Has to come before the show calls, so that they fill the view again in the same pass after a
    // change of look.
    if (look) output_->forget();
    if (!key.empty())
      output_->show_note(qtr(key));
    else
      output_->show_stream(s.output.base(), s.output.text(), s.output.error_line());
    style::apply(output_, key.empty() ? style::WRITE_ANSWER : style::WRITE_ANSWER_FAINT);
    output_->setAccessibleName(qtr("cap.write.pane.output"));
  }

  app::Desktop& d_;
  // Null if the desktop has no such input. Not owned: see the destructor.
  app::TextInput* input_ = nullptr;
  QLabel* no_provider_;
  QWidget* in_pane_;
  QWidget* out_pane_;
  QLabel* in_title_ = nullptr;
  QLabel* out_title_ = nullptr;
  AnswerView* output_;
  QLabel* note_;
  QLabel* edits_head_;
  std::array<fit_text::FitText*, rules::EDIT_ROWS> edit_rows_{};
  QLabel* edits_more_;
  QLabel* truncated_;
  QLabel* handoff_;
  QWidget* slides_;
  QPushButton* preview_;
  QLabel* verify_;
  QLabel* preview_error_;
  capability::ReadoutView* readout_;
  capability::ClearButton* clear_;
  capability::CopyButton* copy_;
  QPushButton* run_;
  QPushButton* stop_;
  QLabel* inert_;
  // The counters start with all bits set, so the first sync does not match them and fills in the
  // page.
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
  uint64_t logs_ = ~uint64_t(0);
  uint64_t catalog_ = ~uint64_t(0);
};

}  // namespace

// The new body has no parent; the receiver has to place it in a widget tree or delete it.
capability::Body* make_write_body(app::Desktop& d) { return new WriteBody(d); }

}  // namespace vestral_desktop::views::write
