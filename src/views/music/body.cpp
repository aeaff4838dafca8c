/*
 * Draws the music page and keeps it in step with MusicState. The widgets are created up front,
 * apart from the length buttons, which follow the plan. The control buttons call MusicOps or
 * ExamplesOps, and the change comes back through sync, which picks between loading, error and form
 * and hands a ready plan to sync_form. Two things move without a new revision: a playing version,
 * which gets past the redraw check in sync, and the elapsed seconds, which a timer refreshes
 * through sync_status alone.
 */
#include "views/music/body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <chrono>
#include <tuple>

#include "app/core/run_clock.h"
#include "app/examples/ops.h"
#include "app/music/ops.h"
#include "app/music/rules.h"
#include "app/tts/rules.h"
#include "ui/flow_layout.h"
#include "ui/keyed_rows.h"
#include "ui/styles.h"
#include "ui/styles/gen.h"
#include "ui/widgets.h"
#include "ui/wrap_row.h"
#include "views/capability/widgets.h"
#include "views/image/body.h"
#include "views/music/texts.h"
#include "views/text.h"

namespace vestral_desktop::views::music {

namespace style = ui::style;
using app::MusicOps;
using app::MusicState;
using app::music::MusicLang;

namespace {

// The order of the buttons on the page. langs_ is indexed in step with it, so its size of 3 has to
// change together with this list.
constexpr std::array<MusicLang, 3> LANGS{MusicLang::Zh, MusicLang::En, MusicLang::Auto};

QLabel* line(const QString& id, const style::Text& look) {
  auto* l = plain_label();
  l->setObjectName(id);
  l->setWordWrap(true);
  style::apply(l, look);
  return l;
}

// Ids count from 1, like the version titles: index 0 with "music-play-" gives "music-play-1".
QString numbered(const char* prefix, size_t i) {
  return QString::fromLatin1(prefix) + QString::number(i + 1);
}

// One version of the result: its title, play or pause, a bar, the read-out and the reveal row.
class VersionRow : public QWidget {
 public:
  // The click handler is bound to the index, so a row belongs to one version for good and sync
  // must be given the same index. `d` is held by reference and has to outlive the row.
  VersionRow(app::Desktop& d, size_t index) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    title_ = line(numbered("music-version-", index), style::VOICE_BODY);
    title_->setWordWrap(false);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    play_ = capability::outline_btn(numbered("music-play-", index), false);
    QObject::connect(play_, &QPushButton::clicked, this,
                     [&d, index] { d.get<MusicOps>().toggle_play(index); });
    row->addWidget(play_, 0, Qt::AlignVCenter);
    bar_ = ui::progress_bar(0, 4);
    // 120 px where the row has room, down to 48 in the smallest window.
    bar_->setFixedWidth(120);
    // setFixedWidth sets both minimum and maximum, so lowering the minimum afterwards is what lets
    // the bar shrink. In the reverse order the fixed width would overwrite the 48.
    bar_->setMinimumWidth(48);
    bar_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    row->addWidget(bar_, 0, Qt::AlignVCenter);
    time_ = line(numbered("music-time-", index), style::VOICE_SECONDARY);
    time_->setWordWrap(false);
    row->addWidget(time_, 0, Qt::AlignVCenter);
    reveal_ =
        new image::RevealRow(numbered("music-reveal-", index), numbered("music-path-", index));
    row->addWidget(reveal_, 1, Qt::AlignVCenter);
  }

  void sync(size_t index, const std::string& path, const app::music::VersionPlay& play) {
    title_->setText(qs(i18n::trf("cap.music.version", {{"i", std::to_string(index + 1)}})));
    play_->setText(qtr(play.playing ? "cap.tts.pause" : "cap.tts.play"));
    bar_->set_fraction(app::music::play_fraction(play));
    // Without a known duration there is no total to show, so the read-out is hidden and its old
    // text left alone.
    time_->setVisible(play.duration.has_value());
    if (play.duration) time_->setText(qs(app::tts::time_readout(play.position, *play.duration)));
    reveal_->sync(path);
  }

 private:
  QLabel* title_;
  QPushButton* play_;
  ui::ProgressBar* bar_;
  QLabel* time_;
  image::RevealRow* reveal_;
};

class MusicBody : public capability::Body {
 public:
  explicit MusicBody(app::Desktop& d) : d_(d) {
    setObjectName(QStringLiteral("body-music"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(16);
    loading_ = line(QStringLiteral("music-plan-loading"), style::GEN_MUTED);
    col->addWidget(loading_);
    intro_ = line(QStringLiteral("music-intro"), style::GEN_MUTED);
    col->addWidget(intro_);
    plan_error_ = line(QStringLiteral("music-plan-error"), style::GEN_MUTED);
    col->addWidget(plan_error_);
    col->addWidget(build_form());
    col->addStretch(1);
    // The elapsed seconds move on while nothing else changes.
    clock_ = new QTimer(this);
    clock_->setInterval(1000);
    QObject::connect(clock_, &QTimer::timeout, this, [this] { sync_status(d_.get<MusicOps>()); });
  }

  void sync(const app::Desktop& d) override {
    const auto& ops = d.get<MusicOps>();
    const MusicState& s = ops.state();
    const bool playing = s.player && s.player->second.is_playing();
    const auto key = std::make_tuple(ops.revision(), d.look_revision());
    // A playing version moves its bar and read-out with time alone.
    if (key == key_ && !playing && !was_playing_) return;
    key_ = key;
    // Remembering the last answer gives one more pass after playback ends: with playing false and
    // was_playing_ true the check still lets the call through, which turns the button back to
    // play. The next call with the same key returns early.
    was_playing_ = playing;

    // The variant holds a plan, an error text, or something else, which counts as still loading.
    // The two pointers can't both be set.
    const auto* plan = std::get_if<app::music::MusicPlan>(&s.plan);
    const auto* error = std::get_if<std::string>(&s.plan);
    loading_->setVisible(!plan && !error);
    loading_->setText(qtr("cap.music.plan_loading"));
    intro_->setVisible(plan || error);
    plan_error_->setVisible(error != nullptr);
    if (error) {
      intro_->setText(qtr("cap.music.intro"));
      plan_error_->setText(qs(i18n::trf("cap.music.error", {{"e", *error}})));
    }
    form_->setVisible(plan != nullptr);
    if (plan) sync_form(ops, s, *plan);
    // start() on an active QTimer begins the interval anew, so syncs arriving less than a second
    // apart would keep putting off the tick.
    if (s.job.running && !clock_->isActive()) clock_->start();
    if (!s.job.running) clock_->stop();
  }

 private:
  QWidget* build_form() {
    form_ = new QWidget;
    auto* col = new QVBoxLayout(form_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(16);
    // input() may give null; the field is then left out of the form and prompt_ stays null, which
    // sync_form tests for. The same goes for the lyrics below.
    if (app::TextInput* in = d_.input("input-music-prompt")) {
      prompt_ = in;
      col->addWidget(in);
    }
    if (app::TextInput* in = d_.input("input-music-lyrics")) {
      lyrics_ = in;
      col->addWidget(in);
    }
    auto* tools = new QHBoxLayout;
    fill_ = new capability::FillExampleButton(QStringLiteral("music-fill-example"), [this] {
      d_.get<app::ExamplesOps>().fill_music_example();
    });
    fill_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    tools->addWidget(fill_);
    tools->addStretch(1);
    col->addLayout(tools);

    // The engine decides how many lengths are offered: their buttons wrap to further lines.
    auto* lengths_box = new QWidget;
    lengths_box->setObjectName(QStringLiteral("music-lengths"));
    auto* lengths = new ui::FlowLayout(lengths_box, 8);
    auto_ = capability::outline_btn(QStringLiteral("music-secs-auto"), false);
    QObject::connect(auto_, &QPushButton::clicked, this,
                     [this] { d_.get<MusicOps>().set_seconds(std::nullopt); });
    lengths->addWidget(auto_);
    // Buttons are made on demand, keyed by the seconds in decimal. The factory turns the key back
    // into a number, and std::stoul throws on text that isn't one, so keys must come from
    // std::to_string as in sync_form. Key "120" gives "music-secs-120" and a click that sets 120
    // seconds.
    seconds_ = std::make_unique<ui::KeyedRows<QPushButton, ui::FlowLayout>>(
        lengths,
        [this](const std::string& key) {
          auto* b = capability::outline_btn(QStringLiteral("music-secs-") + qs(key), false);
          const auto n = static_cast<uint32_t>(std::stoul(key));
          QObject::connect(b, &QPushButton::clicked, this,
                           [this, n] { d_.get<MusicOps>().set_seconds(n); });
          return b;
        },
        1);
    col->addWidget(lengths_box);

    // The choices wrap among themselves, and start and stop move to a line of their own, where
    // the page is too narrow for one line.
    auto* choices = new ui::WrapRow(8);
    auto* choice_box = new QWidget;
    auto* choice_flow = new ui::FlowLayout(choice_box, 8);
    choices->add_start(choice_box);
    for (size_t i = 0; i < LANGS.size(); ++i) {
      const MusicLang lang = LANGS[i];
      langs_[i] = capability::outline_btn(
          QStringLiteral("music-lang-") + qs(app::music::lang_code(lang)), false);
      QObject::connect(langs_[i], &QPushButton::clicked, this,
                       [this, lang] { d_.get<MusicOps>().set_lang(lang); });
      choice_flow->addWidget(langs_[i]);
    }
    instrumental_ = capability::outline_btn(QStringLiteral("music-instrumental"), false);
    QObject::connect(instrumental_, &QPushButton::clicked, this,
                     [this] { d_.get<MusicOps>().toggle_instrumental(); });
    choice_flow->addWidget(instrumental_);
    go_ =
        capability::primary_btn(QStringLiteral("music-go"), [this] { d_.get<MusicOps>().start(); });
    stop_ = capability::primary_btn(QStringLiteral("music-stop"),
                                    [this] { d_.get<MusicOps>().cancel(); });
    choices->add_end(go_);
    choices->add_end(stop_);
    col->addWidget(choices);

    experimental_ = line(QStringLiteral("music-experimental-note"), style::GEN_MUTED);
    col->addWidget(experimental_);
    status_ = line(QStringLiteral("music-status"), style::GEN_MUTED);
    col->addWidget(status_);
    col->addWidget(build_result());
    empty_ = line(QStringLiteral("music-empty"), style::GEN_MUTED);
    col->addWidget(empty_);
    return form_;
  }

  // Creates rows for the highest number of versions at once; sync_result later shows as many as
  // there are paths, so no row is added or removed while the page lives.
  QWidget* build_result() {
    result_ = new QWidget;
    result_->setObjectName(QStringLiteral("music-result"));
    auto* col = new QVBoxLayout(result_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    done_ = line(QStringLiteral("music-done-line"), style::GEN_MUTED);
    col->addWidget(done_);
    attribution_ = line(QStringLiteral("music-attribution"), style::GEN_ATTRIBUTION);
    col->addWidget(attribution_);
    for (size_t i = 0; i < versions_.size(); ++i) {
      versions_[i] = new VersionRow(d_, i);
      col->addWidget(versions_[i]);
    }
    play_error_ = line(QStringLiteral("music-play-error"), style::VOICE_WARN);
    col->addWidget(play_error_);
    publish_ = line(QStringLiteral("music-publish-note"), style::GEN_MUTED_XS);
    col->addWidget(publish_);
    return result_;
  }

  // Runs only with a plan at hand. A running job locks both text fields, is passed on to the
  // example button and swaps go_ for stop_. Instrumental hides the lyrics and the language
  // buttons.
  void sync_form(const MusicOps& ops, const MusicState& s, const app::music::MusicPlan& plan) {
    const bool running = s.job.running;
    const auto chosen = app::music::chosen_seconds(s);
    const MusicLang lang = app::music::effective_lang(s, i18n::EN.load());
    const bool instrumental = s.instrumental;
    intro_->setText(qs(intro_line(plan.default_versions)));
    if (prompt_) {
      // Named by what it is for: the placeholder is an example that changes from run to run.
      prompt_->named(qtr("app.input.music_prompt"));
      prompt_->setEnabled(!running);
    }
    if (lyrics_) {
      lyrics_->setVisible(!instrumental);
      lyrics_->setEnabled(!running);
    }
    fill_->sync(running);

    auto_->setText(qtr("cap.music.seconds_auto"));
    // An empty `chosen` means automatic. It compares unequal to every offered number below, so no
    // length button is active beside auto_; with 60 chosen, the button for 60 is.
    capability::set_outline_active(auto_, !chosen);
    const auto offered = app::music::length_choices(plan);
    std::vector<std::string> keys;
    for (const uint32_t n : offered) keys.push_back(std::to_string(n));
    // buttons[i] is paired with offered[i] below, which relies on the buttons coming back in the
    // order of the keys.
    const auto buttons = seconds_->sync(keys);
    for (size_t i = 0; i < buttons.size(); ++i) {
      buttons[i]->setText(qs(seconds_label(offered[i])));
      capability::set_outline_active(buttons[i], chosen == offered[i]);
    }

    for (size_t i = 0; i < LANGS.size(); ++i) {
      langs_[i]->setVisible(!instrumental);
      langs_[i]->setText(qs(lang_label(plan.experimental_languages, LANGS[i])));
      capability::set_outline_active(langs_[i], lang == LANGS[i]);
    }
    instrumental_->setText(qtr("cap.music.instrumental"));
    capability::set_outline_active(instrumental_, instrumental);
    go_->setText(qtr("cap.music.btn"));
    stop_->setText(qtr("cap.btn.stop"));
    go_->setVisible(!running);
    stop_->setVisible(running);

    // The note concerns the chosen language, so it goes away with the language buttons when
    // instrumental is on, and also during a run.
    experimental_->setVisible(!running && !instrumental &&
                              app::music::experimental(plan.experimental_languages, lang));
    experimental_->setText(qtr("cap.music.experimental_note"));
    sync_status(ops);
    // The card follows the result alone, so a result still in the state stays visible while
    // another job runs.
    result_->setVisible(s.result.has_value());
    if (s.result) sync_result(s, *s.result);
    // The outcome counts too: after a run that ended without a result, the status line already
    // tells what happened.
    empty_->setVisible(!s.result && !running && !s.job.outcome);
    empty_->setText(qtr("cap.music.empty"));
  }

  // Also called by the clock every second, so it touches nothing but the status line. Whether a
  // start is known goes along as a separate flag, since the elapsed number alone can't tell that.
  void sync_status(const MusicOps& ops) {
    const auto& job = ops.state().job;
    const auto elapsed = uint64_t(app::whole_seconds(job.started));
    const auto text = status_line(job, job.started.has_value(), elapsed);
    status_->setVisible(text.has_value());
    if (text) status_->setText(qs(*text));
  }

  void sync_result(const MusicState& s, const app::Done& done) {
    done_->setText(qs(done_line(done)));
    attribution_->setVisible(done.attribution.has_value());
    if (done.attribution) attribution_->setText(qs(*done.attribution));
    // With two paths, rows 0 and 1 are filled and shown and the others hidden. Hidden rows are not
    // synced, as `paths` has no entry for them.
    for (size_t i = 0; i < versions_.size(); ++i) {
      const bool shown = i < done.paths.size();
      versions_[i]->setVisible(shown);
      if (shown) versions_[i]->sync(i, std::string(done.paths[i]), app::music::version_play(s, i));
    }
    play_error_->setVisible(s.play_error.has_value());
    if (s.play_error) play_error_->setText(qs(s.play_error->to_text()));
    publish_->setText(qtr("cap.music.publish_note"));
  }

  app::Desktop& d_;
  QLabel* loading_;
  QLabel* intro_;
  QLabel* plan_error_;
  QWidget* form_;
  app::TextInput* prompt_ = nullptr;
  app::TextInput* lyrics_ = nullptr;
  capability::FillExampleButton* fill_;
  QPushButton* auto_;
  // Members are destroyed before the QWidget base deletes the child widgets, so the layout given
  // to this object still exists when it goes.
  std::unique_ptr<ui::KeyedRows<QPushButton, ui::FlowLayout>> seconds_;
  std::array<QPushButton*, 3> langs_{};
  QPushButton* instrumental_;
  QPushButton* go_;
  QPushButton* stop_;
  QLabel* experimental_;
  QLabel* status_;
  QWidget* result_;
  QLabel* done_;
  QLabel* attribution_;
  std::array<VersionRow*, app::music::MAX_VERSION_ROWS> versions_{};
  QLabel* play_error_;
  QLabel* publish_;
  QLabel* empty_;
  QTimer* clock_;
  std::tuple<uint64_t, uint64_t> key_{~uint64_t(0), ~uint64_t(0)};
  bool was_playing_ = false;
};

}  // namespace

// No parent is passed, so the caller has to place the body in a widget tree or delete it.
capability::Body* make_music_body(app::Desktop& d) { return new MusicBody(d); }

}  // namespace vestral_desktop::views::music
