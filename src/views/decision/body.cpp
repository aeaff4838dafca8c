/*
 * Draws the page that puts a question with its context and options to the model and shows the
 * answers' probabilities as bars. The constructor builds the form, the action buttons and the
 * result area once, and sync() fills them from the decision state. Clicks go to DecisionOps or
 * ExamplesOps, and their effect comes back with a later sync(). The three text inputs are borrowed
 * from the desktop, so the page has to let go of them before it is destroyed.
 */
#include "views/decision/body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "app/core/run_clock.h"
#include "app/decision/ops.h"
#include "app/examples/ops.h"
#include "texts/i18n.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/keyed_rows.h"
#include "ui/styles/research.h"
#include "views/capability/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views::decision {

namespace style = ui::style;
namespace rules = app::decision;
using app::DecisionOps;
using rules::DecisionKind;

namespace {

constexpr int BAR_W = 240;
constexpr int BAR_H = 10;

// A rounded track with the probability's share filled from the left.
class Bar : public QWidget {
 public:
  Bar() { setFixedSize(BAR_W, BAR_H); }
  void set(double fraction, bool chosen) {
    // Repaints even when the values are the same: the colours are picked while painting, so a new
    // theme shows only after a repaint.
    if (fraction == fraction_ && chosen == chosen_) return update();
    fraction_ = fraction;
    chosen_ = chosen;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal r = BAR_H / 2.0;
    p.setBrush(style::DECISION_TRACK.pick());
    p.drawRoundedRect(rect(), r, r);
    // Adding 0.5 rounds to the nearest pixel: 0.37 gives 88.8 + 0.5, cut to 89 px. A share below
    // half a pixel, such as 0.002 with 0.48 px, comes to 0 and leaves the bare track.
    const int w = int(fraction_ * BAR_W + 0.5);
    if (w <= 0) return;
    p.setBrush((chosen_ ? style::DECISION_FILL_CHOSEN : style::DECISION_FILL).pick());
    // The horizontal radius is at most half the fill's width: a fill 4 px wide gets 2 instead of
    // 5, so its two ends do not overlap.
    p.drawRoundedRect(QRectF(0, 0, w, BAR_H), std::min(r, w / 2.0), r);
  }

 private:
  double fraction_ = 0;
  bool chosen_ = false;
};

// One answer: label, bar and value.
class AnswerRow : public QWidget {
 public:
  explicit AnswerRow(const QString& id) {
    setObjectName(id);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    label_ = ui::trunc_block({});
    // The fixed width lines the bars up: each one starts at 160 + 12 = 172 px, whatever the length
    // of its label.
    label_->setFixedWidth(160);
    bar_ = new Bar;
    value_ = plain_label();
    row->addWidget(label_);
    row->addWidget(bar_);
    row->addWidget(value_);
    row->addStretch(1);
  }
  // The row is reused for later results, so the styles of both states are set here and a row that
  // is no longer chosen loses its emphasis.
  void sync(const std::string& label, double p, bool chosen) {
    label_->set_text(qs(label));
    style::apply(label_, chosen ? style::DECISION_ROW_CHOSEN : style::DECISION_ROW);
    bar_->set(rules::bar_fraction(p), chosen);
    value_->setText(qs(rules::probability_text(p)));
    style::apply(value_, style::DECISION_VALUE);
  }

 private:
  fit_text::FitText* label_;
  Bar* bar_;
  QLabel* value_;
};

QLabel* field_label(const QString& id) {
  QLabel* l = plain_label();
  l->setObjectName(id);
  return l;
}

class DecisionBody : public capability::Body {
 public:
  explicit DecisionBody(app::Desktop& d) : d_(d) {
    setObjectName(QStringLiteral("body-decision"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(16);

    context_label_ = field_label(QStringLiteral("decision-context-label"));
    question_label_ = field_label(QStringLiteral("decision-question-label"));
    options_label_ = field_label(QStringLiteral("decision-options-label"));
    // The inputs are shared widgets and the code allows for a missing one: each use on this page
    // checks for null first.
    context_ = d.input("input-decision-context");
    question_ = d.input("input-decision-question");
    options_ = d.input("input-decision-options");
    root->addLayout(field(context_label_, context_));
    root->addLayout(field(question_label_, question_));

    auto* kinds = new QHBoxLayout;
    kinds->setSpacing(8);
    kind_label_ = field_label(QStringLiteral("decision-kind-label"));
    kinds->addWidget(kind_label_);
    // The position in this table is also the index into `chips_`. The label table in sync() has to
    // list the kinds in the same order, or a chip would show one kind and set another.
    static constexpr std::array<std::pair<DecisionKind, const char*>, 3> KINDS{
        {{DecisionKind::Choice, "choice"},
         {DecisionKind::Score, "score"},
         {DecisionKind::Noul, "noul"}}};
    for (size_t i = 0; i < KINDS.size(); ++i) {
      const auto [kind, name] = KINDS[i];
      chips_[i] = capability::outline_btn(QStringLiteral("decision-kind-") + name, false);
      connect(chips_[i], &QPushButton::clicked, this,
              [&d, kind] { d.get<DecisionOps>().set_decision_kind(kind); });
      kinds->addWidget(chips_[i]);
    }
    kinds->addStretch(1);
    root->addLayout(kinds);

    // Holds the label, the input and the hint together, so that one call hides all three for a
    // kind that takes no options.
    options_box_ = new QWidget;
    auto* options = new QVBoxLayout(options_box_);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(8);
    options->addWidget(options_label_);
    if (options_) options->addWidget(options_);
    hint_ = field_label(QStringLiteral("decision-options-hint"));
    options->addWidget(hint_);
    root->addWidget(options_box_);

    auto* actions = new QHBoxLayout;
    fill_ = new capability::FillExampleButton(QStringLiteral("decision-fill-example"), [&d] {
      d.get<app::ExamplesOps>().fill_decision_example();
    });
    actions->addWidget(fill_);
    actions->addStretch(1);
    // The two buttons share one place in the row; sync() shows the one that fits the running
    // state.
    go_ = capability::primary_btn(QStringLiteral("decision-go"),
                                  [&d] { d.get<DecisionOps>().start_decision(); });
    stop_ = capability::primary_btn(QStringLiteral("decision-stop"),
                                    [&d] { d.get<DecisionOps>().cancel_decision(); });
    actions->addWidget(go_);
    actions->addWidget(stop_);
    root->addLayout(actions);

    status_ = field_label(QStringLiteral("decision-status"));
    status_->setWordWrap(true);
    root->addWidget(status_);

    result_ = new QWidget;
    result_->setObjectName(QStringLiteral("decision-result"));
    auto* result = new QVBoxLayout(result_);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(12);
    auto* rows_box = new QWidget;
    rows_layout_ = new QVBoxLayout(rows_box);
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(8);
    // The key of a row also becomes its object name.
    rows_ = std::make_unique<ui::KeyedRows<AnswerRow>>(
        rows_layout_, [](const std::string& key) { return new AnswerRow(qs(key)); });
    result->addWidget(rows_box);
    lean_ = field_label(QStringLiteral("decision-lean"));
    // It names the option the model chose, at whatever length the user wrote it.
    lean_->setWordWrap(true);
    result->addWidget(lean_);
    confidence_ = field_label(QStringLiteral("decision-confidence"));
    result->addWidget(confidence_);
    root->addWidget(result_);
    root->addStretch(1);
  }

  // This body runs before QWidget's destructor deletes the children, so it is the last chance to
  // take the inputs out. An input that has meanwhile moved to another parent is left where it is.
  ~DecisionBody() override {
    // The inputs belong to the state and outlive the page.
    for (app::TextInput* in : {context_, question_, options_})
      if (in && isAncestorOf(in)) in->setParent(nullptr);
  }

  void sync(const app::Desktop& d) override {
    const DecisionOps& ops = d.get<DecisionOps>();
    const app::DecisionState& s = ops.state();
    // The busy line counts seconds: a running page redraws on every sync.
    if (ops.revision() == revision_ && d.look_revision() == look_ && !s.running) return;
    revision_ = ops.revision();
    look_ = d.look_revision();

    // The labels get their texts first because the inputs below take their names from them. For a
    // Score the options input is thus named after the levels label.
    sync_label(context_label_, "cap.decision.context_label");
    sync_label(question_label_, "cap.decision.question_label");
    sync_label(kind_label_, "cap.decision.kind_label");
    const bool score = s.kind == DecisionKind::Score;
    sync_label(options_label_, score ? "cap.decision.levels_label" : "cap.decision.options_label");
    // Named by their labels: their placeholders are parts of a changing example.
    if (question_) question_->named(question_label_->text());
    if (options_) options_->named(options_label_->text());
    // Locked during a run, so the user cannot edit the question while its answer is on the way.
    for (app::TextInput* in : {context_, question_, options_})
      if (in) in->setEnabled(!s.running);

    static constexpr std::array<std::pair<DecisionKind, std::string_view>, 3> LABELS{
        {{DecisionKind::Choice, "cap.decision.kind.choice"},
         {DecisionKind::Score, "cap.decision.kind.score"},
         {DecisionKind::Noul, "cap.decision.kind.noul"}}};
    for (size_t i = 0; i < LABELS.size(); ++i) {
      chips_[i]->setText(qtr(LABELS[i].second));
      // Set for each chip on every pass, which also clears the mark on the kind chosen before.
      capability::set_outline_active(chips_[i], s.kind == LABELS[i].first);
    }
    options_box_->setVisible(s.kind != DecisionKind::Noul);
    hint_->setText(qtr(score ? "cap.decision.levels_hint" : "cap.decision.options_hint"));
    style::apply(hint_, style::DECISION_HINT);

    fill_->sync(s.running);
    go_->setText(qtr("cap.decision.btn"));
    stop_->setText(qtr("cap.btn.stop"));
    go_->setVisible(!s.running);
    stop_->setVisible(s.running);

    std::string status;
    // A running decision comes before an error, so an old failure is not shown beside the seconds.
    // With neither, the text stays empty and the line is hidden.
    if (s.running) {
      status = std::string(i18n::tr("cap.decision.busy")) + app::elapsed_suffix(s.started);
    } else if (s.error) {
      status = s.error->to_text();
    }
    status_->setVisible(!status.empty());
    status_->setText(qs(status));
    style::apply(status_, style::DECISION_STATUS);

    sync_result(s);
  }

 private:
  // The layout has no parent until the caller adds it to another one. Without an input the label
  // stands alone.
  static QVBoxLayout* field(QLabel* label, app::TextInput* input) {
    auto* col = new QVBoxLayout;
    col->setSpacing(8);
    col->addWidget(label);
    if (input) col->addWidget(input);
    return col;
  }

  // The style is applied again with each text, because its colours are picked at that moment and
  // would otherwise stay those of the old theme.
  static void sync_label(QLabel* l, std::string_view key) {
    l->setText(qtr(key));
    style::apply(l, style::DECISION_LABEL);
  }

  // Shows the answers as rows, then the lean and the confidence. Without a result it still passes
  // the empty key list to `rows_` before it returns, so the rows follow the state while the box is
  // hidden.
  void sync_result(const app::DecisionState& s) {
    result_->setVisible(s.result.has_value());
    std::vector<std::string> keys;
    if (s.result)
      for (size_t i = 0; i < s.result->answers.size(); ++i)
        keys.push_back("decision-row-" + std::to_string(i));
    // The keys name positions and not answers: three answers give "decision-row-0" to
    // "decision-row-2", and so does the next result with three. Each row therefore has to be
    // filled again below, even when the keys are the same.
    const auto rows = rows_->sync(keys);
    if (!s.result) return;
    const auto& r = *s.result;
    // The rows are matched to the answers by index, so they have to come back in the order of the
    // keys. A row counts as chosen when its label equals the model's choice; a choice that matches
    // no label marks none.
    for (size_t i = 0; i < rows.size(); ++i)
      rows[i]->sync(r.answers[i].first, r.answers[i].second, r.answers[i].first == r.choice);
    lean_->setText(breakable(qs(i18n::trf("cap.decision.lean", {{"x", r.choice}}))));
    style::apply(lean_, style::DECISION_LEAN);
    // A result may come without a confidence, and the line is then hidden. The wording depends on
    // the number of answers as well as on the value.
    confidence_->setVisible(r.confidence.has_value());
    if (r.confidence)
      confidence_->setText(qtr(rules::confidence_key(*r.confidence, r.answers.size())));
    style::apply(confidence_, style::DECISION_CONF);
  }

  app::Desktop& d_;
  app::TextInput* context_ = nullptr;
  app::TextInput* question_ = nullptr;
  app::TextInput* options_ = nullptr;
  QLabel* context_label_;
  QLabel* question_label_;
  QLabel* options_label_;
  QLabel* kind_label_;
  std::array<QPushButton*, 3> chips_{};
  QWidget* options_box_;
  QLabel* hint_;
  capability::FillExampleButton* fill_;
  QPushButton* go_;
  QPushButton* stop_;
  QLabel* status_;
  QWidget* result_;
  QVBoxLayout* rows_layout_;
  std::unique_ptr<ui::KeyedRows<AnswerRow>> rows_;
  QLabel* lean_;
  QLabel* confidence_;
  // The largest value as a start makes the first sync() run in full.
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
};

}  // namespace

// The body is created without a parent, so it is up to the caller to place it in one or delete it.
capability::Body* make_decision_body(app::Desktop& d) { return new DecisionBody(d); }

}  // namespace vestral_desktop::views::decision
