/*
 * Builds the life-science page once, then brings it in line with the state at each sync. The
 * chips, links and run buttons call DnaOps, which holds the mode, the file, the run and the
 * result; the page changes when sync reads them back. A pass ends early if nothing it compares has
 * moved, except during a run. The text inputs are borrowed from the desktop and given up again
 * when the page goes. The last step shows one result block or none, by the kind of result.
 */
#include "views/dna/body.h"

#include <fmt/format.h>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "app/catalog/ops.h"
#include "app/core/run_clock.h"
#include "app/defaults/ops.h"
#include "app/dna/ops.h"
#include "app/logs/ops.h"
#include "app/selection/ops.h"
#include "texts/i18n.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/keyed_rows.h"
#include "ui/styles/research.h"
#include "views/capability/widgets.h"
#include "views/dna/sequence_view.h"
#include "views/text.h"

namespace vestral_desktop::views::dna {

namespace style = ui::style;
namespace rules = app::dna;
using app::DnaMode;
using app::DnaOps;

namespace {

QLabel* label(const QString& id) {
  QLabel* l = plain_label();
  l->setObjectName(id);
  return l;
}

QPushButton* link(const QString& id) {
  auto* b = new QPushButton;
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  b->setFlat(true);
  return b;
}

// Rounds to four decimals and keeps the zeros: 0.5 gives 0.5000, -1.23456 gives -1.2346, and a
// probability of 0.00004 shows as 0.0000.
std::string four(double v) { return fmt::format("{:.4f}", v); }

// A fixed-width monospace cell of the lowest-probability table.
QLabel* cell(int width) {
  QLabel* l = plain_label();
  l->setFixedWidth(width);
  return l;
}

// One line of the lowest-probability table, used for the header as well as the rows, so that both
// share the same column widths and line up without a grid.
class LowRow : public QWidget {
 public:
  explicit LowRow(const QString& id) {
    setObjectName(id);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (size_t i = 0; i < cells_.size(); ++i) {
      cells_[i] = cell(WIDTHS[i]);
      row->addWidget(cells_[i]);
    }
    row->addStretch(1);
  }
  void sync(const std::array<QString, 3>& texts, bool header) {
    for (size_t i = 0; i < cells_.size(); ++i) {
      cells_[i]->setText(texts[i]);
      style::apply(cells_[i], header ? style::DNA_CELL_HEAD : style::DNA_CELL);
    }
  }

 private:
  static constexpr std::array<int, 3> WIDTHS{90, 60, 110};
  std::array<QLabel*, 3> cells_{};
};

class DnaBody : public capability::Body {
 public:
  // The click handlers hold `d` by reference, so the desktop must outlive the page. Texts are left
  // empty here; sync fills them in.
  explicit DnaBody(app::Desktop& d) : d_(d) {
    setObjectName(QStringLiteral("body-life-science"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(12);

    seq_label_ = label(QStringLiteral("dna-seq-label"));
    root->addWidget(seq_label_);
    seq_ = d.input("input-dna-seq");
    if (seq_) root->addWidget(seq_);
    file_row_ = new QWidget;
    auto* file_row = new QHBoxLayout(file_row_);
    file_row->setContentsMargins(0, 0, 0, 0);
    chosen_ = ui::trunc_cell({});
    chosen_->setObjectName(QStringLiteral("dna-file-chosen"));
    remove_ = link(QStringLiteral("dna-remove-file"));
    connect(remove_, &QPushButton::clicked, this, [&d] { d.get<DnaOps>().remove_dna_file(); });
    file_row->addWidget(chosen_, 1);
    file_row->addWidget(remove_);
    root->addWidget(file_row_);

    auto* source = new QHBoxLayout;
    open_ = capability::outline_btn(QStringLiteral("dna-open-file"), false);
    connect(open_, &QPushButton::clicked, this, [&d] { d.get<DnaOps>().pick_dna_file(); });
    fill_ = new capability::FillExampleButton(QStringLiteral("dna-fill-example"),
                                              [&d] { d.get<DnaOps>().fill_dna_example(); });
    source->addWidget(open_);
    source->addWidget(fill_);
    source->addStretch(1);
    root->addLayout(source);

    auto* modes = new QHBoxLayout;
    modes->setSpacing(8);
    mode_label_ = label(QStringLiteral("dna-mode-label"));
    modes->addWidget(mode_label_);
    generate_ = capability::outline_btn(QStringLiteral("dna-mode-generate"), true);
    score_ = capability::outline_btn(QStringLiteral("dna-mode-score"), false);
    connect(generate_, &QPushButton::clicked, this,
            [&d] { d.get<DnaOps>().set_dna_mode(DnaMode::Generate); });
    connect(score_, &QPushButton::clicked, this,
            [&d] { d.get<DnaOps>().set_dna_mode(DnaMode::Score); });
    modes->addWidget(generate_);
    modes->addWidget(score_);
    modes->addStretch(1);
    root->addLayout(modes);

    params_ = new QWidget;
    auto* params = new QVBoxLayout(params_);
    params->setContentsMargins(0, 0, 0, 0);
    auto* first = new QHBoxLayout;
    bases_label_ = label(QStringLiteral("dna-bases-label"));
    // The assignment inside the call stores the input in its member and hands the same pointer on
    // to the row, so sync and the destructor can reach it later. The temperature and the seed are
    // done the same way.
    first->addLayout(number_field(bases_label_, bases_ = d.input("input-dna-bases")));
    more_ = link(QStringLiteral("dna-more"));
    connect(more_, &QPushButton::clicked, this, [&d] { d.get<DnaOps>().toggle_more(); });
    first->addWidget(more_);
    first->addStretch(1);
    params->addLayout(first);
    more_row_ = new QWidget;
    auto* second = new QHBoxLayout(more_row_);
    second->setContentsMargins(0, 0, 0, 0);
    temp_label_ = label(QStringLiteral("dna-temperature-label"));
    second->addLayout(number_field(temp_label_, temperature_ = d.input("input-dna-temperature")));
    seed_box_ = new QWidget;
    auto* seed = new QHBoxLayout(seed_box_);
    seed->setContentsMargins(0, 0, 0, 0);
    seed_label_ = label(QStringLiteral("dna-seed-label"));
    seed->addLayout(number_field(seed_label_, seed_ = d.input("input-dna-seed")));
    second->addWidget(seed_box_);
    second->addStretch(1);
    params->addWidget(more_row_);
    root->addWidget(params_);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    go_ = capability::primary_btn(QStringLiteral("dna-go"), [&d] { d.get<DnaOps>().start_dna(); });
    stop_ =
        capability::primary_btn(QStringLiteral("dna-stop"), [&d] { d.get<DnaOps>().cancel_dna(); });
    actions->addWidget(go_);
    actions->addWidget(stop_);
    root->addLayout(actions);

    status_ = label(QStringLiteral("dna-status"));
    status_->setWordWrap(true);
    root->addWidget(status_);

    // A continuation.
    generated_ = new QWidget;
    auto* gen = new QVBoxLayout(generated_);
    gen->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    gen_head_ = ui::trunc_cell({});
    gen_head_->setObjectName(QStringLiteral("dna-generated-head"));
    copy_ = new capability::CopyButton(d, QStringLiteral("copy-dna-generated"));
    head->addWidget(gen_head_, 1);
    head->addWidget(copy_);
    gen->addLayout(head);
    seq_box_ = new QWidget;
    seq_box_->setObjectName(QStringLiteral("dna-seq-box"));
    seq_box_->setAttribute(Qt::WA_StyledBackground);
    auto* box = new QVBoxLayout(seq_box_);
    box->setContentsMargins(12, 10, 12, 10);
    sequence_ = new SequenceView;
    box->addWidget(sequence_);
    gen->addWidget(seq_box_);
    root->addWidget(generated_);

    // A score.
    scored_ = new QWidget;
    auto* sc = new QVBoxLayout(scored_);
    sc->setContentsMargins(0, 0, 0, 0);
    sc->setSpacing(6);
    for (size_t i = 0; i < stats_.size(); ++i) {
      auto* row = new QHBoxLayout;
      stat_labels_[i] = label(QStringLiteral("dna-stat-label-%1").arg(i));
      // The three rows are separate layouts; the fixed label width is what puts their values in
      // one column.
      stat_labels_[i]->setFixedWidth(140);
      stats_[i] = label(QStringLiteral("dna-stat-%1").arg(i));
      row->addWidget(stat_labels_[i]);
      row->addWidget(stats_[i], 1);
      sc->addLayout(row);
    }
    sc->addSpacing(8);
    lowest_label_ = label(QStringLiteral("dna-lowest-label"));
    sc->addWidget(lowest_label_);
    auto* table = new QWidget;
    table_ = new QVBoxLayout(table);
    table_->setContentsMargins(0, 0, 0, 0);
    table_->setSpacing(2);
    header_ = new LowRow(QStringLiteral("dna-lowest-head"));
    table_->addWidget(header_);
    rows_ = std::make_unique<ui::KeyedRows<LowRow>>(
        table_, [](const std::string& key) { return new LowRow(qs(key)); }, 1);
    sc->addWidget(table);
    root->addWidget(scored_);
    root->addStretch(1);
  }

  // Runs before QWidget deletes its children, which would take the borrowed inputs along. An input
  // that has meanwhile been put under another parent is no longer a descendant and is left where
  // it is.
  ~DnaBody() override {
    // The inputs belong to the state and outlive the page.
    for (app::TextInput* in : {seq_, bases_, temperature_, seed_})
      if (in && isAncestorOf(in)) in->setParent(nullptr);
  }

  void sync(const app::Desktop& d) override {
    const DnaOps& ops = d.get<DnaOps>();
    const app::DnaState& s = ops.state();
    // One revision per source; a change in any of them makes the arrays differ and the pass go on.
    // A new source for the page needs its revision here, or the page stays stale until something
    // else moves.
    const std::array<uint64_t, 6> key{ops.revision(),
                                      d.look_revision(),
                                      d.get<app::SelectionOps>().revision(),
                                      d.get<app::DefaultsOps>().revision(),
                                      d.get<app::CatalogOps>().revision(),
                                      d.get<app::LogsOps>().revision()};
    // The temperature decides whether the seed shows; the busy line counts seconds.
    const QString temperature = temperature_ ? temperature_->text() : QString();
    // All three must hold to skip the pass: changing the temperature from 0 to 0.7 lets it through
    // with the six revisions unchanged, and a run lets every pass through.
    if (key == key_ && temperature == temperature_seen_ && !s.running) return;
    key_ = key;
    temperature_seen_ = temperature;

    sync_label(seq_label_, "cap.dna.seq_label");
    if (seq_) {
      // A chosen file takes the place of the typed sequence: the field is hidden, and this pass
      // leaves its text alone.
      seq_->setVisible(!s.file);
      seq_->setEnabled(!s.running);
    }
    file_row_->setVisible(s.file.has_value());
    if (s.file)
      chosen_->set_text(
          qs(i18n::trf("cap.file.chosen", {{"name", dessaro_core::text::isolate(s.file->first)}})));
    style::apply(chosen_, style::DNA_STAT);
    remove_->setVisible(s.file && !s.running);
    remove_->setText(qtr("cap.dna.remove_file"));
    style::apply(remove_, style::DNA_LINK);
    open_->setText(qtr("cap.dna.open_file"));
    // The dimming is a look only; the click stays connected, so what it does during a run is up to
    // pick_dna_file.
    set_opacity(open_, s.running ? 0.5 : 1.0);
    fill_->sync(s.running);

    sync_label(mode_label_, "cap.dna.mode_label");
    generate_->setText(qtr("cap.dna.mode.generate"));
    score_->setText(qtr("cap.dna.mode.score"));
    capability::set_outline_active(generate_, s.mode == DnaMode::Generate);
    capability::set_outline_active(score_, s.mode == DnaMode::Score);

    params_->setVisible(s.mode == DnaMode::Generate);
    sync_label(bases_label_, "cap.dna.bases_label");
    sync_label(temp_label_, "cap.dna.temperature");
    sync_label(seed_label_, "cap.dna.seed");
    more_->setText(qtr(s.more ? "cap.dna.less" : "cap.dna.more"));
    style::apply(more_, style::DNA_LINK);
    more_row_->setVisible(s.more);
    // The seed box sits inside the more row, which sits inside the params: it is seen only in
    // generate mode, with the row open and a temperature for which seed_shown holds.
    seed_box_->setVisible(rules::seed_shown(temperature.toStdString()));
    for (app::TextInput* in : {bases_, temperature_, seed_})
      if (in) in->setEnabled(!s.running);

    go_->setText(qtr("cap.dna.btn"));
    stop_->setText(qtr("cap.btn.stop"));
    go_->setVisible(!s.running);
    stop_->setVisible(s.running);

    // A run takes precedence: an error still in the state is not shown until the run is over. With
    // neither, the string stays empty and the label is hidden, leaving no gap.
    std::string status;
    if (s.running) {
      status = std::string(i18n::tr("cap.dna.busy")) + app::elapsed_suffix(s.started);
    } else if (s.error) {
      status = s.error->to_text();
    }
    status_->setVisible(!status.empty());
    // The engine's own message may carry a path or a sequence without a space.
    status_->setText(breakable(qs(status)));
    style::apply(status_, style::DNA_STATUS);

    sync_result(d, ops.shown_result());
  }

 private:
  // Puts a label and its 120 px input in a row. The layout has no parent yet; the caller adds it
  // to one, and that brings both widgets under the page.
  static QHBoxLayout* number_field(QLabel* l, app::TextInput* in) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(l);
    if (in) {
      in->setFixedWidth(120);
      row->addWidget(in);
    }
    return row;
  }

  static void sync_label(QLabel* l, std::string_view key) {
    l->setText(qtr(key));
    style::apply(l, style::DNA_LABEL);
  }

  // Reuses the opacity effect from an earlier pass and makes one only if the widget has none.
  // setGraphicsEffect gives the effect to the widget and deletes one of another kind that was
  // installed there.
  static void set_opacity(QWidget* w, double opacity) {
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect) {
      effect = new QGraphicsOpacityEffect(w);
      w->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
  }

  // Shows the block that fits the result's kind and hides the other; a null result hides both.
  // Both halves are gone through at each call, since the one not shown has to let go of what it
  // held.
  void sync_result(const app::Desktop& d, const rules::DnaResult* r) {
    using Kind = rules::DnaResult::Kind;
    const bool gen = r && r->kind == Kind::Generated;
    generated_->setVisible(gen);
    if (gen) {
      gen_head_->set_text(
          qs(i18n::trf("cap.dna.generated", {{"n", std::to_string(r->generated.size())}})));
      style::apply(gen_head_, style::DNA_HEAD);
      copy_->sync(d, r->generated);
      style::apply(seq_box_, style::DNA_SEQ_BOX);
      // Wrapping a long continuation again on each pass would be wasted work, so it is done only
      // when the text differs from the one held. A continuation of 130 bases gives lines of 60, 60
      // and 10.
      if (!wrapped_ || *wrapped_ != r->generated) {
        sequence_->set_lines(rules::wrap_bases(r->generated, 60));
        wrapped_ = r->generated;
      }
    } else if (wrapped_) {
      sequence_->set_lines({});
      // Without the reset, the same continuation shown again later would count as already held,
      // and the emptied view would stay blank.
      wrapped_.reset();
    }

    const bool score = r && r->kind == Kind::Likelihood;
    scored_->setVisible(score);
    std::vector<std::string> keys;
    if (score)
      for (size_t i = 0; i < r->lowest.size(); ++i) keys.push_back("dna-low-" + std::to_string(i));
    // Has to come before the return: without a score the key list is empty, which asks for no rows
    // where an earlier score had some. The keys are positions (dna-low-0, dna-low-1), so the same
    // ones come up again for the next score.
    const auto rows = rows_->sync(keys);
    if (!score) return;
    // Matched by index with `values`, stat_labels_ and stats_: a new statistic needs its place in
    // all four, in the same order.
    static constexpr std::array<std::string_view, 3> STATS{
        "cap.dna.bases_label", "cap.dna.mean_logp", "cap.dna.perplexity"};
    const std::array<std::string, 3> values{std::to_string(r->bases), four(r->mean_logp),
                                            four(r->perplexity)};
    for (size_t i = 0; i < STATS.size(); ++i) {
      stat_labels_[i]->setText(qtr(STATS[i]));
      style::apply(stat_labels_[i], style::DNA_STAT_LABEL);
      stats_[i]->setText(qs(values[i]));
      style::apply(stats_[i], style::DNA_STAT);
    }
    sync_label(lowest_label_, "cap.dna.lowest");
    header_->sync({qtr("cap.dna.col.pos"), qtr("cap.dna.col.base"), qtr("cap.dna.col.p")}, true);
    for (size_t i = 0; i < rows.size(); ++i) {
      // Relies on the rows coming back in key order, one per key. The entries keep the result's
      // own order; nothing is sorted here.
      const auto& low = r->lowest[i];
      rows[i]->sync({qs(std::to_string(low.pos)), qs(low.base), qs(four(low.p))}, false);
    }
  }

  app::Desktop& d_;
  // Borrowed, not owned: the destructor detaches these four, and each may be null.
  app::TextInput* seq_ = nullptr;
  app::TextInput* bases_ = nullptr;
  app::TextInput* temperature_ = nullptr;
  app::TextInput* seed_ = nullptr;
  QLabel* seq_label_;
  QWidget* file_row_;
  fit_text::FitText* chosen_;
  QPushButton* remove_;
  QPushButton* open_;
  capability::FillExampleButton* fill_;
  QLabel* mode_label_;
  QPushButton* generate_;
  QPushButton* score_;
  QWidget* params_;
  QLabel* bases_label_;
  QPushButton* more_;
  QWidget* more_row_;
  QLabel* temp_label_;
  QWidget* seed_box_;
  QLabel* seed_label_;
  QPushButton* go_;
  QPushButton* stop_;
  QLabel* status_;
  QWidget* generated_;
  fit_text::FitText* gen_head_;
  capability::CopyButton* copy_;
  QWidget* seq_box_;
  SequenceView* sequence_;
  std::optional<std::string> wrapped_;  // the continuation the sequence view holds
  QWidget* scored_;
  std::array<QLabel*, 3> stat_labels_{};
  std::array<QLabel*, 3> stats_{};
  QLabel* lowest_label_;
  QVBoxLayout* table_;
  LowRow* header_;
  std::unique_ptr<ui::KeyedRows<LowRow>> rows_;
  // The first slot starts at the largest uint64_t and the others at 0, so the first sync finds a
  // difference, unless the DNA revision has that very value, and fills in the page.
  std::array<uint64_t, 6> key_{~uint64_t(0)};
  QString temperature_seen_;
};

}  // namespace

capability::Body* make_dna_body(app::Desktop& d) { return new DnaBody(d); }

}  // namespace vestral_desktop::views::dna
