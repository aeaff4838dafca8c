/*
 * Builds the video page once and keeps it in step with the video operations' state. sync returns
 * at once unless the look or the operations' revision has changed; otherwise it decides which
 * sections are visible and fills them. The controls and everything below them need a finished
 * plan, so while it is loading or has failed only the upper lines show. During a job a one-second
 * timer refreshes the status line by itself, past the revision check. Clicks call the operations
 * and come back as a new revision.
 */
#include "views/video/body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/desktop.h"
#include "app/video/ops.h"
#include "app/video/rules.h"
#include "ui/flow_layout.h"
#include "ui/styles/gen.h"
#include "ui/widgets.h"
#include "views/capability/widgets.h"
#include "views/image/body.h"
#include "views/text.h"
#include "views/video/texts.h"

namespace vestral_desktop::views::video {

namespace style = ui::style;
using app::VideoOps;
using app::VideoPlan;
using app::VideoState;

namespace {

// The plain-text format shows error messages and attributions literally, even where they look like
// markup. The id is optional.
QLabel* muted(const style::Text& look, const QString& id = {}) {
  auto* l = plain_label();
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  if (!id.isEmpty()) l->setObjectName(id);
  style::apply(l, look);
  return l;
}

// Sets a label's text only when it differs, so a tick that changes nothing lays nothing out.
void set_text(QLabel* l, const QString& text) {
  if (l->text() != text) l->setText(text);
}

// Whole seconds, rounded down: 2.9 s gives 2, and a job that has not started gives 0. The steady
// clock keeps the count right when the system time is changed.
uint64_t elapsed_s(const app::GenJob& job) {
  if (!job.started) return 0;
  return uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::steady_clock::now() - *job.started)
                      .count());
}

class VideoBody : public capability::Body {
 public:
  explicit VideoBody(app::Desktop& d) : d_(d) {
    setObjectName(QStringLiteral("body-video"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(12);
    loading_ = muted(style::GEN_MUTED, QStringLiteral("video-plan-loading"));
    col->addWidget(loading_);
    intro_ = muted(style::GEN_MUTED, QStringLiteral("video-intro"));
    col->addWidget(intro_);
    plan_error_ = muted(style::GEN_MUTED, QStringLiteral("video-plan-error"));
    col->addWidget(plan_error_);
    col->addWidget(build_controls());
    for (size_t i = 0; i < cost_.size(); ++i) {
      cost_[i] = muted(style::GEN_MUTED, QStringLiteral("video-cost-%1").arg(i));
      col->addWidget(cost_[i]);
    }
    status_ = muted(style::GEN_MUTED, QStringLiteral("video-status"));
    col->addWidget(status_);
    bar_ = ui::progress_bar(0, 4);
    bar_->setFixedWidth(360);
    col->addWidget(bar_);
    col->addWidget(build_result());
    empty_ = muted(style::GEN_MUTED, QStringLiteral("video-empty"));
    col->addWidget(empty_);
    col->addStretch(1);
    // The elapsed seconds move on while nothing else changes.
    clock_ = new QTimer(this);
    clock_->setInterval(1000);
    // Calls sync_status directly because sync would return early: the passing of time changes no
    // revision.
    QObject::connect(clock_, &QTimer::timeout, this,
                     [this] { sync_status(d_.get<VideoOps>().state()); });
  }

  void sync(const app::Desktop& d) override {
    const auto& ops = d.get<VideoOps>();
    if (d.look_revision() == look_ && ops.revision() == revision_) return;
    look_ = d.look_revision();
    revision_ = ops.revision();
    const VideoState& s = ops.state();
    // The plan has three states: absent while loading, a VideoPlan when ready, or a message when
    // it failed. At most one of these two pointers is set, and both point into the state, so they
    // are for use within this call only.
    const VideoPlan* plan = s.plan ? std::get_if<VideoPlan>(&*s.plan) : nullptr;
    const i18n::Message* error = s.plan ? std::get_if<i18n::Message>(&*s.plan) : nullptr;

    loading_->setVisible(!s.plan);
    if (!s.plan) set_text(loading_, qtr("cap.video.plan_loading"));
    intro_->setVisible(s.plan.has_value());
    set_text(intro_, qtr("cap.video.intro"));
    plan_error_->setVisible(error != nullptr);
    if (error)
      set_text(plan_error_, breakable(qs(i18n::trf("cap.video.error", {{"e", error->to_text()}}))));
    controls_->setVisible(plan != nullptr);
    // Without a plan the lower sections are hidden one by one, since an earlier sync may have left
    // them visible, and the clock is stopped. Below this block plan can be dereferenced.
    if (!plan) {
      for (auto* line : cost_) line->hide();
      status_->hide();
      bar_->hide();
      result_->hide();
      empty_->hide();
      clock_->stop();
      return;
    }
    const bool running = s.job.running;
    const auto secs = s.chosen_seconds();
    sync_controls(*plan, secs, running);

    // The cost lines describe a run not yet started, so a running job gets an empty list and the
    // loop below hides both labels.
    const auto lines = running ? std::vector<std::string>{} : cost_lines(*plan, secs);
    for (size_t i = 0; i < cost_.size(); ++i) {
      cost_[i]->setVisible(i < lines.size());
      if (i < lines.size()) set_text(cost_[i], qs(lines[i]));
    }
    sync_status(s);
    const auto& part = s.job.view.part;
    // The bar is limited to one stage of a running job. Requiring a total above zero also protects
    // the division below: 3 of 12 parts gives 0.25.
    const bool bar = running && part && part->stage == "vae_encode" && part->total > 0;
    bar_->setVisible(bar);
    if (bar) bar_->set_fraction(float(part->done) / float(part->total));
    result_->setVisible(s.result.has_value());
    if (s.result) sync_result(*s.result);
    // A finished job's outcome also suppresses the hint, even when it left no result.
    empty_->setVisible(!s.result && !running && !s.job.outcome);
    set_text(empty_, qtr("cap.video.empty"));
    // Starting an active QTimer restarts its interval, so frequent syncs would keep postponing the
    // tick; hence the check.
    if (running && !clock_->isActive()) clock_->start();
    if (!running) clock_->stop();
  }

 private:
  QWidget* build_controls() {
    controls_ = new QWidget;
    auto* col = new QVBoxLayout(controls_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    // prompt_ stays null if the desktop has no such input, and sync_controls tests for that.
    if (app::TextInput* in = d_.input("input-video-prompt")) {
      prompt_ = in;
      col->addWidget(in);
    }
    fill_ = new capability::FillExampleButton(QStringLiteral("video-fill-example"),
                                              [this] { d_.get<VideoOps>().fill_video_example(); });
    fill_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    col->addWidget(fill_, 0, Qt::AlignLeft);
    auto* run = new QHBoxLayout;
    run->setSpacing(8);
    // The engine decides how many lengths it offers: the chips wrap to further lines beside the
    // button rather than pushing the page wider than the window.
    auto* chips_box = new QWidget;
    QSizePolicy chips_policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    chips_policy.setHeightForWidth(true);
    chips_box->setSizePolicy(chips_policy);
    chips_ = new ui::FlowLayout(chips_box, 8);
    run->addWidget(chips_box, 1);
    go_ = capability::primary_btn(QStringLiteral("video-go"),
                                  [this] { d_.get<VideoOps>().start_video(); });
    stop_ = capability::primary_btn(QStringLiteral("video-stop"),
                                    [this] { d_.get<VideoOps>().cancel_video(); });
    // Top alignment keeps both buttons level with the first line of chips when the chips wrap.
    run->addWidget(go_, 0, Qt::AlignTop);
    run->addWidget(stop_, 0, Qt::AlignTop);
    col->addLayout(run);
    return controls_;
  }

  QWidget* build_result() {
    result_ = new QWidget;
    auto* col = new QVBoxLayout(result_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    done_ = muted(style::GEN_MUTED, QStringLiteral("video-done"));
    col->addWidget(done_);
    attribution_ = muted(style::GEN_ATTRIBUTION, QStringLiteral("video-attribution"));
    col->addWidget(attribution_);
    reveal_ = new image::RevealRow(QStringLiteral("video-reveal"), QStringLiteral("video-path"));
    col->addWidget(reveal_);
    auto* note_row = new QHBoxLayout;
    note_row->setSpacing(8);
    publish_ = muted(style::GEN_MUTED_XS, QStringLiteral("video-publish"));
    note_row->addWidget(publish_, 1);
    report_ = image::report_link(QStringLiteral("video-report"));
    note_row->addWidget(report_);
    col->addLayout(note_row);
    return result_;
  }

  void sync_controls(const VideoPlan& plan, std::optional<double> secs, bool running) {
    if (prompt_) {
      // Named by what it is for: the placeholder is an example that changes from run to run.
      prompt_->named(qtr("app.input.video_prompt"));
      prompt_->setEnabled(!running);
    }
    fill_->sync(running);
    // Chips are rebuilt only when the offered lengths change; labels and selection are refreshed
    // on each call.
    if (plan.choices != chip_values_) {
      // deleteLater leaves a chip alive until the event loop runs, so it is hidden at once to keep
      // it from showing beside its replacement.
      for (auto* b : chip_buttons_) {
        b->hide();
        b->deleteLater();
      }
      chip_buttons_.clear();
      chip_values_ = plan.choices;
      for (const double c : chip_values_) {
        auto* b = capability::outline_btn(qs("video-secs-" + app::video::seconds_text(c)), false);
        QObject::connect(b, &QPushButton::clicked, this,
                         [this, c] { d_.get<VideoOps>().pick_seconds(c); });
        chips_->addWidget(b);
        chip_buttons_.push_back(b);
      }
    }
    for (size_t i = 0; i < chip_values_.size(); ++i) {
      chip_buttons_[i]->setText(
          qs(i18n::trf("cap.video.seconds", {{"s", app::video::seconds_text(chip_values_[i])}})));
      // secs is optional: when empty it equals no value and no chip is marked. The comparison is
      // exact, so 5.0 marks the chip for 5.0 but 5.01 marks none.
      const bool on = secs == chip_values_[i];
      capability::set_outline_active(chip_buttons_[i], on);
      chip_buttons_[i]->setProperty("selected", on);
    }
    go_->setText(qtr("cap.video.btn"));
    stop_->setText(qtr("cap.btn.stop"));
    go_->setVisible(!running);
    stop_->setVisible(running);
  }

  // Shared by sync and the clock. No text from status_text hides the line, and set_text skips a
  // tick whose wording has not changed.
  void sync_status(const VideoState& s) {
    const auto text = status_text(s.job, elapsed_s(s.job));
    status_->setVisible(text.has_value());
    if (text) set_text(status_, breakable(qs(*text)));
  }

  void sync_result(const app::Done& done) {
    set_text(done_, breakable(qs(done_line(done))));
    // A result without an attribution hides the label; the text of an earlier result may remain in
    // it, unseen.
    attribution_->setVisible(done.attribution.has_value());
    if (done.attribution) set_text(attribution_, breakable(qs(*done.attribution)));
    reveal_->sync(done.path);
    set_text(publish_, qtr("cap.video.publish_note"));
    image::sync_report_link(report_);
  }

  app::Desktop& d_;
  QLabel* loading_ = nullptr;
  QLabel* intro_ = nullptr;
  QLabel* plan_error_ = nullptr;
  QWidget* controls_ = nullptr;
  app::TextInput* prompt_ = nullptr;
  capability::FillExampleButton* fill_ = nullptr;
  ui::FlowLayout* chips_ = nullptr;
  // Parallel to chip_buttons_: button i stands for value i, so the two are cleared and filled
  // together.
  std::vector<double> chip_values_;
  std::vector<QPushButton*> chip_buttons_;
  QPushButton* go_ = nullptr;
  QPushButton* stop_ = nullptr;
  // Two labels are all there is, so only the first two cost lines can be shown.
  std::array<QLabel*, 2> cost_{};
  QLabel* status_ = nullptr;
  ui::ProgressBar* bar_ = nullptr;
  QWidget* result_ = nullptr;
  QLabel* done_ = nullptr;
  QLabel* attribution_ = nullptr;
  image::RevealRow* reveal_ = nullptr;
  QLabel* publish_ = nullptr;
  QPushButton* report_ = nullptr;
  QLabel* empty_ = nullptr;
  QTimer* clock_ = nullptr;
  // Both revisions start at the largest value so that the first sync is not taken for a repeat.
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
};

}  // namespace

// The caller receives a body without a parent and has to take ownership. The Desktop is kept by
// reference and must outlive it.
capability::Body* make_video_body(app::Desktop& d) { return new VideoBody(d); }

}  // namespace vestral_desktop::views::video
