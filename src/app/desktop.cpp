/*
 * Builds the application state from the loaded preferences, turns changes into coalesced renders,
 * and tears down jobs, their files and unadopted inputs at the end. State changes call notify(),
 * which queues one render; render() brings inputs and focus up to date before the views sync.
 * Focus moves and scroll restoration are queued again from there, so they run after the views have
 * synced. Slow reads and the window size write go through the thread pool, and their results come
 * back as callbacks on the Desktop.
 */
#include "app/desktop.h"

#include <QApplication>
#include <QMetaObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/examples.h"
#include "app/pages.h"
#include "app/window_rule.h"
#include "common/log.h"
#include "common/os.h"
#include "serve/endpoint.h"
#include "texts/i18n.h"
#include "ui/appearance.h"
#include "ui/theme.h"

namespace vestral_desktop::app {

namespace {
constexpr const char* CLIENT_VERSION = "0.6.2";

// One text input's object name and its smallest and largest line count. The table below must keep
// the order of InputId, because input() uses the enum value as the index: EnginePort is 17 and
// finds the last entry.
struct InputSpec {
  const char* id;
  int from;
  int to;
};
// Ids, line ranges, in creation order.
constexpr std::array<InputSpec, INPUT_COUNT> INPUT_SPECS{{
    {"input-translate-source", 4, 14},
    {"input-write-text", 6, 18},
    {"input-research-proof", 4, 14},
    {"input-chat", 1, 6},
    {"input-vision", 1, 6},
    {"input-science", 1, 6},
    {"input-search", 1, 4},
    {"input-image-prompt", 2, 6},
    {"input-video-prompt", 2, 6},
    {"input-music-prompt", 2, 4},
    {"input-music-lyrics", 4, 12},
    {"input-tts-text", 3, 10},
    {"input-decision-context", 3, 10},
    {"input-decision-question", 1, 1},
    {"input-decision-options", 2, 10},
    {"input-models-search", 1, 1},
    {"input-lang-search", 1, 1},
    {"input-engine-port", 1, 1},
}};

// Texts in the tables are views into one block, not separate C strings: always pass the size.
QString qtext(std::string_view key) {
  const std::string_view t = i18n::tr(key);
  return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

// Starts from the mock settings, so a field not assigned here keeps the mock's value. The
// preference fields copied here are the same ones save_prefs() writes back; a new one has to be
// added in both places.
data::settings::Settings settings_from(const config::DesktopPrefs& p) {
  data::settings::Settings s = data::settings::Settings::mock();
  s.theme = p.theme;
  s.lang = p.lang;
  s.idle_sleep = p.idle_sleep;
  s.hide_dock_icon = p.hide_dock_icon;
  s.model_overrides = p.model_overrides;
  s.word_timestamps = p.word_timestamps;
  s.diarization = p.diarization;
  s.punctuation = p.punctuation;
  s.biasing = p.biasing;
  s.diarization_accel_dismissed = p.diarization_accel_dismissed;
  s.hotwords = p.hotwords;
  s.autostart = false;
  s.version = CLIENT_VERSION;
  return s;
}
}  // namespace

Desktop::Desktop(const config::Loaded& startup, bool watch, QObject* parent)
    : QObject(parent), prefs_sync_(startup) {
  // The inputs must exist before subscribe_inputs(), which connects to their signals through the
  // stored pointers.
  create_inputs();
  subscribe_inputs();
  if (watch) watch_appearance();

  settings.settings = settings_from(startup.prefs);
  // The hardware description reads slow system sources: it arrives from the thread pool.
  run_in_background(
      this, [] { return os::hardware(); },
      [](Desktop& d, std::optional<os::Hardware> hw) {
        // Without a description the host name and summary stay as settings_from() left them.
        if (!hw) return;
        d.settings.settings.host_name = hw->host_name;
        d.settings.settings.host_spec = hw->summary;
        d.notify();
      });
  window_size.saved = startup.prefs.window_size;
  // The direction counts only together with a stored sort; otherwise both keep the defaults of
  // DiscoverState.
  if (startup.prefs.discover_sort) {
    discover.sort = *startup.prefs.discover_sort;
    discover.descending = startup.prefs.discover_desc;
  }
  // Gives the views a capability list to draw before the engine's defaults have been read.
  defaults.offered = data::domain::shown_capabilities(defaults.table);
  started_at = std::chrono::steady_clock::now();
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number; it
  // becomes 0 instead.
  started_wall_s = wall.count() > 0
                       ? uint64_t(std::chrono::duration_cast<std::chrono::seconds>(wall).count())
                       : 0;

  size_timer_.setSingleShot(true);
  size_timer_.setInterval(600);
  connect(&size_timer_, &QTimer::timeout, this, [this] {
    // The saved size is updated here on the UI thread, so later resize events are compared with
    // the new size without waiting for the disk. The worker gets its own copies of width and
    // height and never touches the Desktop.
    window_size.saved = pending_size_;
    const auto [w, h] = pending_size_;
    run_in_background(
        this,
        [w, h] {
          config::set_window_size(w, h);
          return true;
        },
        [](Desktop&, bool) {});
  });
}

Desktop::~Desktop() {
  // Children first, in a fixed order, then the files the jobs left.
  jobs.digest.kill_and_reap();
  for (JobSlot* slot :
       {&jobs.login, &jobs.download, &jobs.ft_download, &jobs.kb_index, &jobs.migrate, &jobs.bench})
    slot->kill_and_reap();
  std::optional<std::filesystem::path> kb_progress;
  // The progress file has no entry of its own in JobFiles; its path is derived from the log's, so
  // "a.log" gives "a.progress.jsonl". This has to happen before the loop below empties
  // kb_index_log.
  if (files.kb_index_log)
    kb_progress = std::filesystem::path(*files.kb_index_log).replace_extension("progress.jsonl");
  for (std::optional<std::filesystem::path>* f :
       {&files.download_log, &files.ft_download_log, &kb_progress, &files.kb_index_log,
        &files.migrate_log, &files.bench_log, &files.bench_result, &files.ft_validation}) {
    std::optional<std::filesystem::path> taken = std::exchange(*f, std::nullopt);
    if (!taken) continue;
    // The error code overload keeps a missing or locked file from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove(*taken, ec);
  }
  // Qt deletes a child together with its parent, so only inputs that no widget has adopted are
  // deleted here. The pointers must still be valid at this point, because parent() is read through
  // them.
  for (TextInput* in : inputs_)
    if (in && !in->parent()) delete in;
  for (TextInput* in : dna.boxes)
    if (in && !in->parent()) delete in;
  if (dna.sequence && !dna.sequence->parent()) delete dna.sequence;
}

// The inputs are created without a parent; a view may adopt them later, and the destructor deletes
// those left over.
void Desktop::create_inputs() {
  for (size_t i = 0; i < INPUT_COUNT; ++i) {
    const InputSpec& s = INPUT_SPECS[i];
    inputs_[i] = new TextInput(QString::fromLatin1(s.id), s.from, s.to);
  }
  dna.sequence = new TextInput("input-dna-seq", 3, 10);
  const std::array<const char*, 3> box_ids{"input-dna-bases", "input-dna-temperature",
                                           "input-dna-seed"};
  // Starting values in the order of box_ids: 600 bases, temperature 1, seed 0. They are set before
  // any signal is connected, so they cannot trigger a notify().
  const std::array<const char*, 3> box_texts{"600", "1", "0"};
  for (size_t i = 0; i < 3; ++i) {
    dna.boxes[i] = new TextInput(box_ids[i], 1, 1);
    dna.boxes[i]->set_text(box_texts[i]);
  }
  input(InputId::WriteText)->set_placeholder(qtext("cap.write.input_placeholder.proofread"));
  input(InputId::EnginePort)->set_text(QString());
  // These are the same six inputs that get an enter reaction in subscribe_inputs(); keep the two
  // lists in step.
  for (InputId id : {InputId::TranslateSource, InputId::ChatMessage, InputId::VisionQuestion,
                     InputId::ScienceMessage, InputId::SearchQuery, InputId::EnginePort})
    input(id)->set_submits(true);
}

void Desktop::subscribe_inputs() {
  // Each reaction holds the state and the input weakly: Qt drops the connection with either.
  auto on_submit = [this](InputId id, std::function<void(Desktop&)> op) {
    TextInput* in = input(id);
    // Enter with Shift held does not run the operation. The operation is copied into the
    // connection, so it outlives this function.
    connect(in, &TextInput::enter, this, [this, op](bool shift, bool) {
      if (!shift) op(*this);
    });
  };
  on_submit(InputId::TranslateSource,
            [](Desktop&) { /* do_translate, with the translation feature */ });
  for (InputId id : {InputId::ChatMessage, InputId::VisionQuestion, InputId::ScienceMessage})
    on_submit(id, [](Desktop&) { /* do_chat, with the conversations */ });
  on_submit(InputId::SearchQuery, [](Desktop&) { /* do_search, with the knowledge bases */ });
  connect(input(InputId::LangSearch), &TextInput::edited, this, &Desktop::notify);
  connect(input(InputId::ModelsSearch), &TextInput::edited, this, [this] {
    // A new search can have fewer pages than the old one, so the index returns to the first page
    // before the redraw.
    discover.page_index = 0;
    if (scroll_content_to_top) scroll_content_to_top();
    notify();
  });
  // Of the three boxes only the temperature, at index 1, redraws the page while it is edited.
  connect(dna.boxes[1], &TextInput::edited, this, &Desktop::notify);
  on_submit(InputId::EnginePort, [](Desktop&) { /* save_port, with the settings operations */ });
}

void Desktop::watch_appearance() {
  // Owned by this object as its Qt parent, so the destructor does not delete it by hand.
  appearance_ = new theme::Appearance(this);
  connect(appearance_, &theme::Appearance::changed, this, &Desktop::on_appearance_changed);
}

void Desktop::on_appearance_changed(bool light) {
  // A theme the user fixed wins over the desktop's setting.
  if (settings.settings.theme != "system") return;
  if (light == theme::LIGHT.load()) return;
  // LIGHT changes before the style is injected, so that the injection already sees the new value.
  // Without a QApplication the injection is skipped, but the render still follows.
  theme::LIGHT = light;
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) theme::inject(*app);
  notify();
}

void Desktop::notify() {
  // Three calls in one event handler give one render: the first queues it, the other two return
  // here.
  if (render_queued_) return;
  render_queued_ = true;
  QMetaObject::invokeMethod(this, &Desktop::render, Qt::QueuedConnection);
}

void Desktop::add_view(View* view) { views_.push_back(view); }

// Must not be called from within a view's sync(), nor may add_view(), because render() is
// iterating over this vector at that time.
void Desktop::remove_view(View* view) { std::erase(views_, view); }

void Desktop::render() {
  // Cleared before the steps run, so a notify() made by one of them or by a view queues another
  // render instead of being lost.
  render_queued_ = false;
  ++render_count_;
  sync_inputs();
  sync_modal_focus();
  take_reading_anchor();
  focus_page_input();
  for (View* v : views_) v->sync(*this);
  emit rendered();
}

// ---- Per-frame input synchronisation ----

void Desktop::apply_language_placeholders() {
  auto set = [this](InputId id, std::string_view key) { input(id)->set_placeholder(qtext(key)); };
  const std::array<std::pair<InputId, uint8_t>, 7> example_inputs{{{InputId::TranslateSource, 2},
                                                                   {InputId::ChatMessage, 3},
                                                                   {InputId::ScienceMessage, 7},
                                                                   {InputId::SearchQuery, 5},
                                                                   {InputId::TtsText, 6},
                                                                   {InputId::ImagePrompt, 0},
                                                                   {InputId::VideoPrompt, 1}}};
  for (const auto& [id, list] : example_inputs) {
    // When no example is picked, the input keeps the placeholder it had.
    if (auto text = examples::pick_placeholder(list, i18n::EN.load()))
      input(id)->set_placeholder(QString::fromStdString(*text));
  }
  set(InputId::ResearchProof, "cap.research.prove.placeholder");
  set(InputId::MusicLyrics, "app.placeholder.music_lyrics");
  set(InputId::DecisionContext, "app.placeholder.decision_context");
  dna.sequence->set_placeholder(qtext("app.placeholder.dna_seq"));
  set(InputId::ModelsSearch, "models.search_ph");
  set(InputId::LangSearch, "cap.translate.lang_search_ph");
  const auto group = examples::group_placeholders(i18n::EN.load());
  input(InputId::MusicPrompt)->set_placeholder(QString::fromStdString(group[0]));
  input(InputId::DecisionQuestion)->set_placeholder(QString::fromStdString(group[1]));
  input(InputId::DecisionOptions)->set_placeholder(QString::fromStdString(group[2]));
  // No write mode has this value, so the mode check that follows in sync_inputs() sets the
  // placeholder again in the new language. The flag below does the same for the vision input.
  input_sync.write_placeholder_mode = 0xFF;
  input_sync.vision_placeholder_pending = true;
}

void Desktop::sync_inputs() {
  const uint8_t lang = i18n::EN.load() ? 2 : 1;
  // The exchange stores the current language and returns the previous one, so the placeholders are
  // rebuilt only when it changed. This comes before the two checks below because it resets what
  // they test.
  if (examples::PH_LANG.exchange(lang) != lang) apply_language_placeholders();
  const auto mode = static_cast<uint8_t>(write_mode);
  if (mode != input_sync.write_placeholder_mode) {
    input_sync.write_placeholder_mode = mode;
    const std::string_view key = write_mode == data::write_mode::WriteMode::Typeset
                                     ? "cap.write.input_placeholder.typeset"
                                 : write_mode == data::write_mode::WriteMode::Slides
                                     ? "cap.write.input_placeholder.slides"
                                     : "cap.write.input_placeholder.proofread";
    input(InputId::WriteText)->set_placeholder(qtext(key));
  }
  if (std::exchange(input_sync.vision_placeholder_pending, false))
    input(InputId::VisionQuestion)->set_placeholder(qtext("app.placeholder.vision"));
  sync_dna_defaults();
}

// ---- Modal focus bookkeeping and the page input's focus ----

void Desktop::sync_modal_focus() {
  const bool open = any_modal_open();
  if (open) {
    QWidget* focused = QApplication::focusWidget();
    // Taken only on the frame where a dialog first appears; on later frames the focus is normally
    // inside the dialog and would overwrite the widget to return to.
    if (!focus.modal_was_open) focus.before_modal = focused;
    QPointer<QWidget> target = modal_focus;
    const bool inside = target && focused && (focused == target || target->isAncestorOf(focused));
    if (!inside) {
      QPointer<Desktop> self(this);
      // Queued because the views sync later in this render, and the dialog may not be laid out
      // yet. The dialog can also close before the call arrives, so the state is checked again
      // there.
      QMetaObject::invokeMethod(
          this,
          [self, target] {
            if (self && target && self->any_modal_open()) target->setFocus(Qt::OtherFocusReason);
          },
          Qt::QueuedConnection);
    }
  } else if (focus.modal_was_open) {
    // Taking the pointer clears the record for the next dialog. It turns null by itself if the
    // widget is destroyed meanwhile, and then the focus is left alone.
    QPointer<QWidget> back = std::exchange(focus.before_modal, nullptr);
    if (back)
      QMetaObject::invokeMethod(
          this,
          [back] {
            if (back) back->setFocus(Qt::OtherFocusReason);
          },
          Qt::QueuedConnection);
  }
  // Updated last, since the branches above compare this frame with the previous one.
  focus.modal_was_open = open;
}

void Desktop::focus_page_input() {
  // The request is used up even when a dialog is open, so it is dropped then and not carried out
  // after the dialog closes.
  const bool was = std::exchange(focus.input_pending, false);
  if (!was || any_modal_open()) return;
  QPointer<Desktop> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        // The input is looked up when the call runs, not when it was queued, so a page change in
        // between focuses the new page's input.
        if (TextInput* in = self->route_input(); in && in->isVisible())
          in->setFocus(Qt::OtherFocusReason);
      },
      Qt::QueuedConnection);
}

// ---- Reading position ----

void Desktop::record_reading_anchor() {
  if (!content_scroll) return;
  const QScrollBar* bar = content_scroll->verticalScrollBar();
  // Position and range must both come from the old layout, so call this before the content
  // changes.
  reading_anchor = rules::record_anchor(bar->value(), bar->maximum());
}

void Desktop::take_reading_anchor() {
  if (!std::exchange(reading_anchor.present, false)) return;
  const rules::Anchor anchor = reading_anchor;
  QPointer<Desktop> self(this);
  // The new layout is known only after this frame: restore on the next turn.
  QMetaObject::invokeMethod(
      this,
      [self, anchor] {
        if (!self || !self->content_scroll) return;
        QScrollBar* bar = self->content_scroll->verticalScrollBar();
        if (auto to = rules::restore_offset(anchor, bar->maximum(), bar->value())) {
          bar->setValue(static_cast<int>(std::lround(*to)));
          self->notify();
        }
      },
      Qt::QueuedConnection);
}

// ---- Window and preferences ----

void Desktop::on_window_resized(double width, double height) {
  const window_rule::Size r = window_rule::rounded(width, height);
  // Drop cancels a write that is still waiting, Ignore leaves a waiting one to run, and Schedule
  // replaces it. With resizes at 0, 200 and 400 ms, the timer fires once, at about 1000 ms, with
  // the third size.
  switch (window_rule::on_bounds(r, window_size.saved)) {
    case window_rule::SizeStep::Drop:
      window_size.gen.bump();
      size_timer_.stop();
      return;
    case window_rule::SizeStep::Ignore:
      return;
    case window_rule::SizeStep::Schedule:
      window_size.gen.bump();
      pending_size_ = {r.w, r.h};
      size_timer_.start();  // restarts: only the last size of a burst is written
      return;
  }
}

void Desktop::prepare_hide() {
  // Speech and music playback pause and a duplex session ends here once those features exist.
}

config::UpdateOutcome Desktop::save_prefs() {
  const data::settings::Settings& s = settings.settings;
  // Carries only the fields the settings own. The window size is written separately by the size
  // timer, and autostart and the version are not passed on.
  config::SettingsPrefs now;
  now.theme = s.theme;
  now.lang = s.lang;
  now.model_overrides = s.model_overrides;
  now.word_timestamps = s.word_timestamps;
  now.diarization = s.diarization;
  now.diarization_accel_dismissed = s.diarization_accel_dismissed;
  now.punctuation = s.punctuation;
  now.biasing = s.biasing;
  now.hotwords = s.hotwords;
  now.idle_sleep = s.idle_sleep;
  now.hide_dock_icon = s.hide_dock_icon;
  return prefs_sync_.save(now);
}

}  // namespace vestral_desktop::app
