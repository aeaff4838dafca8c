/*
 * Builds the widgets of the deep-research and proof tabs once in the constructor and redraws them
 * from the application state in sync(). The run and stop buttons change no widget themselves: they
 * call ResearchOps, and the outcome appears when a later sync() sees a changed key of revisions
 * and port. sync() works out the tab and the model, then passes the self test to sync_smoke() and
 * the proof block to sync_prove(), which show or hide their parts. The theorem input is borrowed
 * from the Desktop object, so the page has to let go of it before it is destroyed.
 */
#include "views/research/body.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <array>

#include "app/catalog/ops.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/logs/ops.h"
#include "app/research/ops.h"
#include "app/selection/ops.h"
#include "serve/endpoint.h"
#include "texts/i18n.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/styles/research.h"
#include "views/capability/widgets.h"
#include "views/integrations/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views::research {

namespace style = ui::style;
namespace rules = app::research;
using app::ResearchOps;

namespace {

// The label starts without a parent; the layout it is added to hands it to the page. Word wrap
// lets a long note grow downwards instead of widening the page.
QLabel* wrapped(const QString& id) {
  QLabel* l = plain_label();
  l->setObjectName(id);
  l->setWordWrap(true);
  return l;
}

// Lean is indented: in the theorem input Tab types two spaces at the caret instead of moving the
// focus.
class TabIndent : public QObject {
 public:
  // With the input as its Qt parent the filter is deleted together with the input it points to.
  explicit TabIndent(app::TextInput* input) : QObject(input), input_(input) {}

 protected:
  // Returning true consumes the event, so the input's own Tab handling does not run; false passes
  // it on. Ctrl+Tab carries a modifier and Shift+Tab normally arrives as Key_Backtab, so both keep
  // the effect they have without the filter.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != input_ || event->type() != QEvent::KeyPress) return false;
    // The cast is valid because the line above lets through KeyPress events alone.
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Tab || key->modifiers() != Qt::NoModifier) return false;
    input_->insertPlainText(QStringLiteral("  "));
    return true;
  }

 private:
  app::TextInput* input_;
};

// The widget pointers other than input_ are set in the constructor and stay the same until
// destruction, so sync() uses them without null checks.
class ResearchBody : public capability::Body {
 public:
  // The callbacks capture d by reference, which means the Desktop object itself and not the
  // parameter, so they stay valid after the constructor returns. The Desktop object has to outlive
  // the page. Labels get their texts in sync(), so the page needs one before it is shown.
  explicit ResearchBody(app::Desktop& d) : d_(d) {
    setObjectName(QStringLiteral("body-research"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(12);

    note_ = wrapped(QStringLiteral("research-note"));
    root->addWidget(note_);
    ep_openai_ = integrations::endpoint_row(d, QStringLiteral("ep-research-openai"));
    root->addWidget(ep_openai_);
    ep_model_ = integrations::endpoint_row(d, QStringLiteral("ep-research-model"));
    root->addWidget(ep_model_);
    no_model_ = wrapped(QStringLiteral("research-no-model"));
    root->addWidget(no_model_);

    // The self test: run button or busy text, the verdict, the logs folder.
    smoke_row_ = new QWidget;
    // The parts of the self test sit in one row widget, so hiding smoke_row_ hides them together.
    auto* smoke = new QHBoxLayout(smoke_row_);
    smoke->setContentsMargins(0, 0, 0, 0);
    smoke->setSpacing(12);
    smoke_btn_ = capability::primary_btn(QStringLiteral("btn-research-smoke"),
                                         [&d] { d.get<ResearchOps>().run_research_smoke(); });
    // The busy text keeps its own width, so Stop follows it as part of the row.
    smoke_busy_ = ui::trunc_fit({});
    smoke_busy_->setObjectName(QStringLiteral("research-smoke-busy"));
    smoke_stop_ = capability::primary_btn(QStringLiteral("cancel-research-smoke"),
                                          [&d] { d.get<ResearchOps>().stop_research_smoke(); });
    smoke_line_ = ui::trunc_block({});
    smoke_line_->setObjectName(QStringLiteral("research-smoke-result"));
    logs_ = capability::outline_btn(QStringLiteral("research-open-logs"), false);
    connect(logs_, &QPushButton::clicked, this, [&d] { d.get<app::LogsOps>().open_logs_dir(); });
    smoke->addWidget(smoke_btn_);
    smoke->addWidget(smoke_busy_);
    smoke->addWidget(smoke_stop_);
    // The stretch factor gives the result line the room the other parts leave, which pushes the
    // logs button to the right edge.
    smoke->addWidget(smoke_line_, 1);
    smoke->addWidget(logs_);
    // Takes the room the result line leaves while there is none: the row stays left-aligned.
    smoke->addStretch(0);
    root->addWidget(smoke_row_);

    // The proof block.
    prove_ = new QWidget;
    auto* prove = new QVBoxLayout(prove_);
    prove->setContentsMargins(0, 0, 0, 0);
    prove->setSpacing(10);
    panel_ = new QWidget;
    panel_->setObjectName(QStringLiteral("research-prove-panel"));
    panel_->setAttribute(Qt::WA_StyledBackground);
    auto* panel = new QVBoxLayout(panel_);
    panel->setContentsMargins(12, 10, 12, 10);
    panel->setSpacing(6);
    input_label_ = plain_label();
    input_label_->setObjectName(QStringLiteral("research-prove-input-label"));
    panel->addWidget(input_label_);
    // Adding the input to the layout makes panel_ its Qt parent, away from a former page that may
    // still hold it; the destructor relies on that link. Without an input the block is still built
    // and input_ stays null.
    if (app::TextInput* in = d.input("input-research-proof")) {
      input_ = in;
      in->setFrameShape(QFrame::NoFrame);
      // Lean is indented: Tab types two spaces here instead of leaving the input.
      in->installEventFilter(new TabIndent(in));
      panel->addWidget(in);
    }
    prove->addWidget(panel_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // The leading stretch keeps the buttons at the right edge. Hidden ones take no room, so the
    // run button and Stop can swap in place.
    buttons->addStretch(1);
    copy_ = new capability::CopyButton(d, QStringLiteral("copy-research-prove"));
    buttons->addWidget(copy_);
    prove_busy_ = ui::trunc_block({});
    prove_busy_->setObjectName(QStringLiteral("research-prove-busy"));
    buttons->addWidget(prove_busy_);
    prove_btn_ = capability::primary_btn(QStringLiteral("btn-research-prove"),
                                         [&d] { d.get<ResearchOps>().run_research_prove(); });
    buttons->addWidget(prove_btn_);
    prove_stop_ = capability::primary_btn(QStringLiteral("cancel-research-prove"),
                                          [&d] { d.get<ResearchOps>().stop_research_prove(); });
    buttons->addWidget(prove_stop_);
    prove->addLayout(buttons);

    output_label_ = plain_label();
    output_label_->setObjectName(QStringLiteral("research-prove-output-label"));
    prove->addWidget(output_label_);
    code_ = plain_label();
    code_->setObjectName(QStringLiteral("research-prove-code"));
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code_->setAttribute(Qt::WA_StyledBackground);
    code_->setWordWrap(true);
    // The code can be selected, so a name too long for a line is cut at the box's edge (the copy
    // button copies it whole) rather than widening the page.
    code_->setMinimumWidth(1);
    prove->addWidget(code_);
    no_code_ = wrapped(QStringLiteral("research-prove-no-code"));
    prove->addWidget(no_code_);
    content_ = wrapped(QStringLiteral("research-prove-content"));
    content_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // As with the code box, a minimum of 1 lets the label be narrower than a long unbroken word.
    content_->setMinimumWidth(1);
    prove->addWidget(content_);
    failed_ = wrapped(QStringLiteral("research-prove-failed"));
    prove->addWidget(failed_);
    root->addWidget(prove_);
    root->addStretch(1);
  }

  // This runs before the QWidget base deletes its children, so the input is detached in time. The
  // isAncestorOf() test covers an input that another page has taken over meanwhile: it then stays
  // where it is.
  ~ResearchBody() override {
    // The input belongs to the state and outlives the page.
    if (input_ && isAncestorOf(input_)) input_->setParent(nullptr);
  }

  // The tab and the model decide what is shown. Deep research with a model has the address, the
  // model row and the self test; without a model a hint replaces the last two. The proof tab with
  // a model has the note and the proof block, without one just the note. For another tab
  // everything here is hidden.
  void sync(const app::Desktop& d) override {
    const ResearchOps& ops = d.get<ResearchOps>();
    // The engine's port as the engine feature read it off the UI thread; until then the
    // engine's default. Drawing asks nothing of the engine or the file system.
    const uint16_t read_port = d.get<app::EngineOps>().state().port;
    // Zero counts as not read yet: a read_port of 0 gives the PortSource default, one of 9000
    // gives 9000.
    const uint16_t port = read_port ? read_port : serve::PortSource{}.port;
    // The key has to cover what the drawing below depends on; a change missing from it would stay
    // unseen until another entry changes. A port that is read and equals the default leaves its
    // entry as it was, so it causes no redraw.
    const std::array<uint64_t, 7> key{ops.revision(),
                                      d.look_revision(),
                                      d.get<app::SelectionOps>().revision(),
                                      d.get<app::DefaultsOps>().revision(),
                                      d.get<app::CatalogOps>().revision(),
                                      d.get<app::LogsOps>().revision(),
                                      port};
    if (key == key_) return;
    key_ = key;

    const auto tab = ops.research_tab();
    // With no tab set the page falls back to deep research, so deep and proving cannot both be
    // true.
    const bool deep = !tab || *tab == "deep_research";
    const bool proving = tab && *tab == "prove";
    const std::string model = ops.research_tab_model();
    const auto& logs = d.get<app::LogsOps>();

    note_->setVisible(deep || proving);
    note_->setText(deep ? qtr("cap.research.need") : qtr("cap.research.prove.desc"));
    style::apply(note_, style::RESEARCH_NOTE);

    ep_openai_->setVisible(deep);
    // The address is built just while the row is shown; a hidden row keeps its earlier content.
    if (deep) {
      const std::string address = rules::openai_endpoint(port);
      ep_openai_->sync(qtr("connect.openai"), qs(address), qtr("connect.for_openai"),
                       logs.copy_state("ep-research-openai"), address);
    }
    ep_model_->setVisible(deep && !model.empty());
    if (deep && !model.empty())
      ep_model_->sync(qtr("cap.research.model_id"), qs(model), {},
                      logs.copy_state("ep-research-model"), model);
    no_model_->setVisible(deep && model.empty());
    no_model_->setText(qtr("cap.research.no_model"));
    style::apply(no_model_, style::RESEARCH_NOTE);

    // Both helpers are called on a redraw even when their block is not wanted, because hiding it
    // is their job too.
    sync_smoke(ops, deep && !model.empty());
    sync_prove(d, ops, proving && !model.empty());
  }

 private:
  // Hides the row first and stops there if it is not wanted. The parts then keep their old state,
  // which is written anew when the row is shown again.
  void sync_smoke(const ResearchOps& ops, bool shown) {
    smoke_row_->setVisible(shown);
    if (!shown) return;
    const auto& s = ops.state();
    smoke_btn_->setVisible(!s.smoke_busy);
    smoke_btn_->setText(qtr("cap.research.smoke"));
    smoke_busy_->setVisible(s.smoke_busy);
    smoke_busy_->set_text(qtr("cap.research.smoke.busy"));
    style::apply(smoke_busy_, style::RESEARCH_BUSY);
    smoke_stop_->setVisible(s.smoke_busy);
    smoke_stop_->setText(qtr("cap.btn.stop"));
    // Null means there is no verdict: the line and the logs button are hidden and the pointer is
    // not followed.
    const rules::SmokeVerdict* v = ops.shown_smoke();
    smoke_line_->setVisible(v != nullptr);
    if (v) {
      smoke_line_->set_text(qs(rules::smoke_line(*v)));
      style::apply(smoke_line_, v->passed ? style::RESEARCH_OK : style::RESEARCH_WARN);
    }
    logs_->setVisible(v && rules::offers_logs(*v));
    logs_->setText(qtr("cap.research.open_logs"));
  }

  // A result has one kind, so at most one of three groups is visible: Code shows the code box with
  // its label and the copy button, Content shows the no-code warning with the text below it, Raw
  // shows the failure message with the text as its reason. Without a result the three are hidden.
  void sync_prove(const app::Desktop& d, const ResearchOps& ops, bool shown) {
    prove_->setVisible(shown);
    if (!shown) return;
    const auto& s = ops.state();
    style::apply(panel_, style::RESEARCH_PANEL);
    input_label_->setText(qtr("cap.research.prove.input"));
    style::apply(input_label_, style::RESEARCH_NOTE);

    const rules::ProveOut* out = ops.shown_prove();
    using Kind = rules::ProveOut::Kind;
    const bool code = out && out->kind == Kind::Code;
    copy_->setVisible(code);
    // Without code the button is given an empty string, so the proof of an earlier run is not
    // passed on.
    copy_->sync(d, code ? out->text : std::string());
    // Being busy does not hide a result here; whether there is one during a run is up to
    // shown_prove().
    prove_busy_->setVisible(s.prove_busy);
    prove_busy_->set_text(qtr("cap.research.prove.busy"));
    style::apply(prove_busy_, style::RESEARCH_BUSY);
    prove_btn_->setVisible(!s.prove_busy);
    prove_btn_->setText(qtr("cap.research.prove.btn"));
    prove_stop_->setVisible(s.prove_busy);
    prove_stop_->setText(qtr("cap.btn.stop"));

    output_label_->setVisible(code);
    output_label_->setText(qtr("cap.research.prove.output"));
    style::apply(output_label_, style::RESEARCH_NOTE);
    code_->setVisible(code);
    // An empty text replaces the old proof while the label is hidden.
    code_->setText(code ? qs(out->text) : QString());
    style::apply(code_, style::RESEARCH_CODE_BOX);
    style::apply(code_, style::RESEARCH_CODE);

    const bool content = out && out->kind == Kind::Content;
    no_code_->setVisible(content);
    no_code_->setText(qtr("cap.research.prove.no_code"));
    style::apply(no_code_, style::RESEARCH_WARN);
    content_->setVisible(content);
    content_->setText(content ? qs(out->text) : QString());
    style::apply(content_, style::RESEARCH_NOTE);

    const bool raw = out && out->kind == Kind::Raw;
    failed_->setVisible(raw);
    failed_->setText(
        raw ? breakable(qs(i18n::trf("cap.research.prove.failed", {{"reason", out->text}})))
            : QString());
    style::apply(failed_, style::RESEARCH_WARN);
  }

  app::Desktop& d_;
  app::TextInput* input_ = nullptr;
  // These pointers do not own their widgets: the layouts make them children of the page, and Qt
  // deletes them with it.
  QLabel* note_;
  integrations::EndpointRow* ep_openai_;
  integrations::EndpointRow* ep_model_;
  QLabel* no_model_;
  QWidget* smoke_row_;
  QPushButton* smoke_btn_;
  fit_text::FitText* smoke_busy_;
  QPushButton* smoke_stop_;
  fit_text::FitText* smoke_line_;
  QPushButton* logs_;
  QWidget* prove_;
  QWidget* panel_;
  QLabel* input_label_;
  capability::CopyButton* copy_;
  fit_text::FitText* prove_busy_;
  QPushButton* prove_btn_;
  QPushButton* prove_stop_;
  QLabel* output_label_;
  QLabel* code_;
  QLabel* no_code_;
  QLabel* content_;
  QLabel* failed_;
  // The braces set the first entry to all ones and the other six to zero, so the first sync()
  // draws unless the research revision is that very number.
  std::array<uint64_t, 7> key_{~uint64_t(0)};
};

}  // namespace

// The page is created without a parent; the caller has to give it one or delete it.
capability::Body* make_research_body(app::Desktop& d) { return new ResearchBody(d); }

}  // namespace vestral_desktop::views::research
