// The client's own preferences, desktop.toml, kept beside the engine's config.toml (the engine
// tool says where that is; the read before the first frame finds the profile folder itself).
// Nothing is cached: every read goes to the file, and every change is a read-modify-write of the
// whole file under one lock, written through a temporary file and a rename, and only when
// something changed. What failed is told by the outcomes, which the settings page shows.
// Callers: start-up (theme, language, window size), the engine start/stop operations and the
// tray's quit-all, the settings page through SettingsOps (its saves run on the work pool), the
// parameters editor, the model selection, the models library and the window-size memory.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "data/settings.h"

namespace vestral_desktop::config {

// The whole file: the preferences the settings record mirrors, plus what only the shell keeps.
struct DesktopPrefs : data::settings::Prefs {
  bool engine_user_stopped = false;
  std::optional<std::pair<float, float>> window_size;
  std::optional<std::string> discover_sort;  // "fit", "size", "added" or "popularity"
  bool discover_desc = false;

  bool operator==(const DesktopPrefs&) const = default;
};

// How the record of a load came about.
enum class Source {
  File,        // read and parsed
  Absent,      // the tool named a folder, the file is not there: the defaults are the truth
  Reset,       // the file holds no valid TOML (or no UTF-8): defaults, rewritten by the next change
  NoPath,      // the engine tool could not say where its configuration lives
  Unreadable,  // the file exists but could not be read (permission, I/O, a folder in its place)
};

struct Loaded {
  DesktopPrefs prefs;
  Source source = Source::NoPath;
  // Why the file could not be located or read (NoPath, Unreadable), when that is known.
  std::string detail;
  // True when the record reflects what the file holds (or is meant to hold).
  bool reliable() const {
    return source == Source::File || source == Source::Absent || source == Source::Reset;
  }
};

enum class UpdateOutcome { Written, Unchanged, NoPath, Unreadable, WriteFailed };

// The one lock of every read-modify-write of desktop.toml in this process.
std::mutex& write_lock();

// How long the engine tool may take to say where its configuration lives. The changes ask it on
// the thread pool: after this the preferences count as unlocatable and nothing is written.
inline constexpr std::chrono::milliseconds ASK_ENGINE_LIMIT{3000};

// desktop.toml beside the engine's config.toml, asking the engine tool each time (within
// ASK_ENGINE_LIMIT; nothing when it fails or does not answer).
std::optional<std::filesystem::path> path();

// The defaults on any failure; never writes.
DesktopPrefs load();
Loaded load_detailed();

// The read before the first frame: desktop.toml in the active profile's folder, found by the
// rule the engine tool follows for its own config.toml (the one the client's config reader uses),
// without asking the tool, so that an engine that is slow or silent never holds the window back.
// A profile that cannot be used (a bad active_profile, a linked folder) gives NoPath with why.
Loaded load_at_start();

// Parses the text of a desktop.toml; nothing on a TOML syntax error.
std::optional<DesktopPrefs> parse(std::string_view text);
// The exact text save() writes.
std::string to_toml(const DesktopPrefs& prefs);

// Writes the record through a staged file beside it and a rename; silent on failure.
void save(const DesktopPrefs& prefs);

// Locked load, change, compare, save when changed. A file that exists but cannot be read is left
// alone: writing the defaults plus one change over it would lose everything the user set. A file
// that holds no valid TOML is first kept beside it as desktop.toml.unreadable-<UTC stamp> (the log
// says so); when that fails it too is left alone.
UpdateOutcome update(const std::function<void(DesktopPrefs&)>& change);

void set_window_size(float width, float height);
void set_discover_sort(std::optional<std::string> sort, bool descending);
void set_engine_user_stopped(bool stopped);

// The eleven values the settings record mirrors.
using SettingsPrefs = data::settings::Prefs;

// What the settings feature keeps between saves. When start-up read the file, a save copies all
// eleven values, as the settings record is then the file's mirror. When start-up could not
// locate or read the file, the record started from defaults: a save then writes only the values
// the user changed in this run, so the preferences in the file survive.
class SettingsSync {
 public:
  SettingsSync(const Loaded& startup);  // NOLINT(google-explicit-constructor)
  UpdateOutcome save(const SettingsPrefs& now);
  bool mirrors_file() const { return mirrors_file_; }

 private:
  bool mirrors_file_;
  SettingsPrefs baseline_;  // the values last known to be in the file (or started with)
};

}  // namespace vestral_desktop::config
