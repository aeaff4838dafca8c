// The single application state: every feature's sub-state as a plain struct, the shell's own
// bookkeeping (page, popups, modal focus, text inputs) and the operations of the shell. Only the
// UI thread touches it. Operations change state and call notify(); notifications are coalesced
// into one render per event-loop turn, which runs the per-frame steps and then lets every view
// sync itself. Created once by the window build step in main; views hold it by reference.
//
// How a feature joins: its sub-state is a plain struct member here; its operations are Desktop
// methods in src/app/<feature>.cpp that change that state and call notify(); blocking work goes
// through run_in_background (background.h) with a Generation when newer requests supersede older
// ones; decisions the views paint are small pure functions next to the state; its view is a
// persistent widget implementing View::sync, with element ids as object names.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/background.h"
#include "app/job_slot.h"
#include "app/modal.h"
#include "app/records.h"
#include "app/text_input.h"
#include "app/view_rules.h"
#include "prefs/config.h"
#include "serve/config_calls.h"
#include "serve/status.h"

namespace vestral_desktop::theme {
class Appearance;
}
class QScrollArea;

namespace vestral_desktop::app {

class Desktop;

// A persistent widget tree that brings itself in line with the state on every render.
class View {
 public:
  virtual ~View() = default;
  virtual void sync(const Desktop& d) = 0;
};

// The 18 text inputs, numbered as the state creates them.
enum class InputId : uint8_t {
  TranslateSource,
  WriteText,
  ResearchProof,
  ChatMessage,
  VisionQuestion,
  ScienceMessage,
  SearchQuery,
  ImagePrompt,
  VideoPrompt,
  MusicPrompt,
  MusicLyrics,
  TtsText,
  DecisionContext,
  DecisionQuestion,
  DecisionOptions,
  ModelsSearch,
  LangSearch,
  EnginePort,
};
inline constexpr size_t INPUT_COUNT = 18;

// ---- Sub-states (the shell's, and the parts of feature states the shell reads) ----

struct EngineUi {
  bool running = false;
  uint16_t port = 0;
  std::optional<serve::EngineStatusSnapshot> status;
  std::optional<serve::InstalledList> installed;
  bool refresh_inflight = false;
  Generation refresh_gen;
};

struct CatalogUi {
  std::vector<data::CatalogModel> models;
  bool loaded = false;
};

struct DefaultsUi {
  data::engine_defaults::EngineDefaults table;
  bool inflight = false;
  bool rerun = false;
  std::chrono::seconds retry_delay{30};
  std::vector<data::domain::Domain> offered;  // the capability domains shown
};

struct SettingsUi {
  data::settings::Settings settings;
  std::string download_source = "auto";  // the engine's default until read
  bool dl_source_saving = false;
  std::optional<std::string> dl_source_err;
  bool copy_input = false;
  std::optional<bool> idle_unload;
  std::optional<std::string> memory_guard;
  std::optional<std::string> default_device;
  std::optional<serve::ModelsDirLocation> models_dir;
  std::optional<std::string> export_dir;
  serve::ApiKeyRead api_key;
};

// The pending model-terms prompt.
struct NoticeText {
  std::string model;
  std::string text;
};
enum class GenKind : uint8_t { Image, Video, Music };
struct NoticePrompt {
  std::string model;
  NoticeText notice;
  std::optional<std::string> volume;
  bool skip_preflight = false;
  bool confirmed = false;
  std::optional<GenKind> generation;  // none: the download action
};

// The parts of the dialog states the modal host reads; the features fill them.
struct ParamsPanel {
  std::string model;
  bool select_open = false;
  bool unsaved = false;
};
struct SelfCheck {
  std::string model;
};
struct BenchUi {
  std::string model;
  bool running = false;
};

struct Modals {
  std::optional<ParamsPanel> params;
  bool import_open = false;
  std::optional<SelfCheck> selfcheck;
  std::optional<NoticePrompt> notice;
  std::optional<BenchUi> bench;
};

enum class TranslatePicker : uint8_t { None, Source, Target };

struct Popups {
  std::optional<std::string> model_popup;
  std::optional<std::string> confirm_remove;
  std::optional<std::string> imported_cap_picker;
  std::optional<std::string> card_slot_menu;
  bool device_menu_open = false;
  TranslatePicker translate_picker = TranslatePicker::None;
  std::array<bool, 3> history_open{};  // per conversation pane
  bool tts_lang_picker_open = false;
  std::optional<std::string> switch_err;
  std::optional<data::domain::Domain> switch_err_domain;
};

// The models library's sort, as the preferences left it.
struct DiscoverState {
  std::string sort = "added";
  bool descending = false;
  size_t page_index = 0;
};

struct UpdateUi {
  std::optional<std::string> restart_pending;  // version installed and waiting for a restart
  bool busy = false;
};

struct AuthStatus {
  std::string email;
};
struct AccountUi {
  std::optional<AuthStatus> auth;
  std::optional<std::string> login_error;
};

struct FocusBook {
  bool input_pending = false;
  QPointer<QWidget> before_modal;
  bool modal_was_open = false;
};

struct InputSync {
  uint8_t write_placeholder_mode = 0xFF;
  bool vision_placeholder_pending = true;
  std::optional<std::vector<std::pair<std::string, std::string>>> dna_pending;
  std::array<std::optional<std::string>, 3> dna_applied;
};

struct MediaDefaults {
  std::optional<std::pair<uint32_t, uint32_t>> image_size;
  Generation video_plan_gen;
  Generation music_plan_gen;
  uint8_t media_tab = 0;  // 0 image, 1 video, 2 music
};

struct WindowSizeMemory {
  Generation gen;
  std::optional<std::pair<float, float>> saved;
};

// The life-science inputs: the sequence and the three parameter boxes.
struct DnaInputs {
  TextInput* sequence = nullptr;
  std::array<TextInput*, 3> boxes{};
};

// Files that jobs leave behind and tear-down removes.
struct JobFiles {
  std::optional<std::filesystem::path> download_log;
  std::optional<std::filesystem::path> ft_download_log;
  std::optional<std::filesystem::path> kb_index_log;
  std::optional<std::filesystem::path> migrate_log;
  std::optional<std::filesystem::path> bench_log;
  std::optional<std::filesystem::path> bench_result;
  std::optional<std::filesystem::path> ft_validation;
};

// The job slots in the order tear-down empties them.
struct JobSlots {
  JobSlot login;
  JobSlot download;
  JobSlot ft_download;
  JobSlot kb_index;
  JobSlot migrate;
  JobSlot bench;
  JobSlot digest;
};

class Desktop : public QObject {
  Q_OBJECT
 public:
  // `startup` is the preferences as start-up loaded them; `watch_appearance` follows the
  // desktop's light/dark setting over D-Bus (off in tests).
  explicit Desktop(const config::Loaded& startup, bool watch_appearance = true,
                   QObject* parent = nullptr);
  ~Desktop() override;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // ---- Rendering ----
  void notify();
  // Runs the per-frame steps, then syncs every view. Normally called through notify().
  void render();
  void add_view(View* view);
  void remove_view(View* view);
  uint64_t render_count() const { return render_count_; }
  // The content area's scroll, set by the frame; navigation resets it.
  std::function<void()> scroll_content_to_top;
  QPointer<QScrollArea> content_scroll;
  // Remembers the reader's place before a transcript's layout changes (speech recognition).
  void record_reading_anchor();

  // ---- Navigation and focus ----
  void navigate(uint8_t target);
  TextInput* route_input() const;
  uint8_t active_convo() const { return active_pane; }
  void set_settings_tab(uint8_t tab);

  // ---- Modal host ----
  modal::OpenSet open_modals() const;
  bool any_modal_open() const { return modal::any_open(open_modals()); }
  // Closes the dialog of `kind` by its rules; false only when it refused (a running benchmark).
  bool dismiss_modal(modal::Modal kind, bool guard);
  // The modal layer's focus target, owned by the frame.
  QPointer<QWidget> modal_focus;

  // ---- Click-away layers and the restart pill ----
  void dismiss_models_popup();
  void dismiss_device_menu();
  void dismiss_cap_popups();
  void dismiss_restart_pill();

  // ---- Model popups and the imported model's capability ----
  void toggle_model_popup(const std::string& key);
  void toggle_imported_cap_picker(const std::string& key);
  void set_imported_capability(data::domain::Domain cap, const std::string& model,
                               const std::string& engine_key);

  // ---- Terms prompt ----
  bool open_notice_prompt(NoticePrompt prompt);
  void cancel_notice();
  void agree_notice_and_download();
  // Hooks of the features that run after consent (set by those features).
  std::function<bool()> download_in_flight;
  std::function<void(const NoticePrompt&)> download_model_inner;
  std::function<void(GenKind)> restart_generation;
  std::function<void(const NoticeText&)> agree_notice;

  // ---- Initial refreshes and the reads wired so far ----
  void run_initial_refreshes();
  void refresh_engine();
  void refresh_catalog();
  void refresh_engine_defaults();
  void refresh_idle_toggle();
  void refresh_copy_input_toggle();
  void refresh_memory_guard();
  void refresh_default_device();
  void refresh_download_source();
  void refresh_models_dir();
  void refresh_locations();
  void refresh_api_key();
  // Names of the refreshes in start-up order that ran (for the log and tests).
  std::vector<std::string> refreshes_started;

  // ---- Generation defaults ----
  void reload_gen_defaults();
  void sync_dna_defaults();

  // ---- Appearance ----
  // The desktop switched between light and dark: followed only with the "system" theme.
  void on_appearance_changed(bool light);

  // ---- Window ----
  void on_window_resized(double width, double height);
  // What closing the window to the tray pauses and ends.
  void prepare_hide();

  // ---- Preferences ----
  config::UpdateOutcome save_prefs();

  // ---- Inputs ----
  TextInput* input(InputId id) const { return inputs_[static_cast<size_t>(id)]; }

  // ---- State (read by views; changed only through operations) ----
  uint8_t page = 16;
  uint8_t settings_tab = 0;  // 0 general, 1 engine, 2 storage, 3 about
  uint8_t active_pane = 0;   // 0 chat, 1 vision, 2 science
  data::write_mode::WriteMode write_mode = data::write_mode::WriteMode::Proofread;
  EngineUi engine;
  CatalogUi catalog;
  DefaultsUi defaults;
  SettingsUi settings;
  Modals modals;
  Popups popups;
  UpdateUi update;
  DiscoverState discover;
  AccountUi account;
  FocusBook focus;
  rules::Anchor reading_anchor;
  InputSync input_sync;
  MediaDefaults media;
  WindowSizeMemory window_size;
  DnaInputs dna;
  JobSlots jobs;
  JobFiles files;
  bool models_import_scanned = false;
  bool import_busy = false;
  std::chrono::steady_clock::time_point started_at;
  uint64_t started_wall_s = 0;

 signals:
  // Emitted after every render (views and tests may listen).
  void rendered();

 private:
  void create_inputs();
  void subscribe_inputs();
  void watch_appearance();
  void sync_inputs();
  void sync_modal_focus();
  void focus_page_input();
  void take_reading_anchor();
  void apply_language_placeholders();
  void refresh_config_value(const char* name,
                            std::function<void(Desktop&, const std::string&)> apply);
  void schedule_defaults_retry();

  std::array<TextInput*, INPUT_COUNT> inputs_{};
  std::vector<View*> views_;
  bool render_queued_ = false;
  uint64_t render_count_ = 0;
  config::SettingsSync prefs_sync_;
  theme::Appearance* appearance_ = nullptr;
  QTimer size_timer_;
  std::pair<float, float> pending_size_{};
};

}  // namespace vestral_desktop::app
