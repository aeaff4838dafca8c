/*
 * Checks how the desktop preferences are located, parsed, laid out as TOML, saved and protected
 * when something goes wrong. Cases that touch the disk build a PrefsHome first: it points PATH at
 * an engine double, whose answer to "config show --json" tells the config functions which folder
 * holds desktop.toml. Cases then put bytes in that file, call load, update, a setter or
 * SettingsSync, and compare the returned outcome with the bytes left behind. Pure parsing and
 * layout cases work on strings and need no home. HOME, PATH and the ORVALIS_DOUBLE_* variables
 * belong to the whole process, so a case that changes one has to put it back before the next case
 * runs.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "../common/temp_home.h"
#include "prefs/config.h"
#include "test_paths.h"

namespace fs = std::filesystem;
namespace config = vestral_desktop::config;
using config::DesktopPrefs;
using data::settings::Lang;
using data::settings::Theme;

namespace {

// A temp HOME with the engine double first on PATH, so the preferences file is found through it
// at <home>/.orvalis/profiles/default/desktop.toml.
class PrefsHome : public TempHome {
 public:
  // PATH is copied into a string before with_tool() overwrites the variable, since the pointer
  // getenv returns need not outlive a setenv. The initializer list runs first, so with_tool()
  // already finds old_path_ filled.
  PrefsHome() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") { with_tool(); }
  // Undoes whichever PATH the case ended with, whether from with_tool(), without_tool() or a
  // folder it set itself.
  ~PrefsHome() { ::setenv("PATH", old_path_.c_str(), 1); }

  fs::path file() const { return data_root() / "profiles/default/desktop.toml"; }
  // Builds on the saved PATH and not on the current one, so repeated calls do not lengthen it and
  // a call after without_tool() brings the double back.
  void with_tool() const {
    ::setenv("PATH", (std::string(test_paths::BIN_DIR) + ":" + old_path_).c_str(), 1);
  }
  // Replaces the whole PATH with a single folder that no case creates, so an engine tool installed
  // on the machine is not found either.
  void without_tool() const { ::setenv("PATH", (path() / "no-tools").c_str(), 1); }
  // The path is relative to the temporary home and has to name the same file as file(); a change
  // to one needs the same change in the other.
  void write_prefs(const std::string& text) const {
    write(".orvalis/profiles/default/desktop.toml", text);
  }
  std::string read_prefs() const { return read(file()); }

 private:
  std::string old_path_;
};

// The exact text of a default record. window_size and discover_sort have no line while they are
// unset, whereas the five tables keep their headers even when empty. The plain keys come first
// because in TOML a key after a table header belongs to that table.
const std::string DEFAULTS_TEXT =
    "idle_sleep = true\n"
    "hide_dock_icon = false\n"
    "theme = \"light\"\n"
    "lang = \"zh\"\n"
    "diarization_accel_dismissed = []\n"
    "hotwords = \"\"\n"
    "engine_user_stopped = false\n"
    "discover_desc = false\n"
    "\n[model_overrides]\n"
    "\n[word_timestamps]\n"
    "\n[diarization]\n"
    "\n[punctuation]\n"
    "\n[biasing]\n";

// Differs from the defaults in every field but biasing, so a field dropped while writing or
// reading shows up as a difference. FULL_TEXT is its written form; the two must be changed
// together.
DesktopPrefs full_record() {
  DesktopPrefs p;
  p.idle_sleep = false;
  p.hide_dock_icon = true;
  p.theme = Theme::System;
  p.lang = Lang::En;
  // A bare chat.main would mean a key main inside a table chat, so the writer has to quote the
  // key. The quotes inside the value need escaping as well.
  p.model_overrides = {{"asr", "whisper-large"}, {"chat.main", "m \"1\""}};
  p.word_timestamps = {{"m1", true}};
  p.diarization = {{"m1", false}, {"m2", true}};
  // Entered as m2, m1 while FULL_TEXT lists m1, m2: the written list is sorted, and the record
  // read back from it must still equal this one.
  p.diarization_accel_dismissed = {"m2", "m1"};
  p.punctuation = {{"模型", true}};
  p.biasing = {};
  // A tab, a newline, double quotes and a backslash, each of which has to be escaped in a one-line
  // TOML string.
  p.hotwords = "a\tb\n\"c\"\\";
  p.engine_user_stopped = true;
  p.window_size = std::pair{1280.0f, 800.5f};
  p.discover_sort = "popularity";
  p.discover_desc = true;
  return p;
}

// Lists of two entries are spread over lines, with a comma after the last one; exact_layout shows
// that a list of one stays on its line. Keys that TOML allows bare stay unquoted, while the dotted
// and the non-ASCII ones get quotes.
const std::string FULL_TEXT =
    "idle_sleep = false\n"
    "hide_dock_icon = true\n"
    "theme = \"system\"\n"
    "lang = \"en\"\n"
    "diarization_accel_dismissed = [\n    \"m1\",\n    \"m2\",\n]\n"
    "hotwords = \"a\\tb\\n\\\"c\\\"\\\\\"\n"
    "engine_user_stopped = true\n"
    "window_size = [\n    1280.0,\n    800.5,\n]\n"
    "discover_sort = \"popularity\"\n"
    "discover_desc = true\n"
    "\n[model_overrides]\nasr = \"whisper-large\"\n\"chat.main\" = \"m \\\"1\\\"\"\n"
    "\n[word_timestamps]\nm1 = true\n"
    "\n[diarization]\nm1 = false\nm2 = true\n"
    "\n[punctuation]\n\"模型\" = true\n"
    "\n[biasing]\n";

}  // namespace

// The double appends one JSON line per run to the file in ORVALIS_DOUBLE_LOG, with its arguments
// and environment. KELVARN_PARENT_PID is set in this process, yet must be null in what the tool
// saw.
TEST(PrefsFile, found_through_the_engine_tool_without_parent_pid) {
  PrefsHome home;
  const fs::path log = home.path() / "double.jsonl";
  ::setenv("ORVALIS_DOUBLE_LOG", log.c_str(), 1);
  ::setenv("KELVARN_PARENT_PID", "4711", 1);
  EXPECT_EQ(config::path(), home.file());
  // Switching the active profile between two calls must change the answer, so a path remembered
  // from the first call would fail here.
  home.write(".orvalis/active_profile", "work\n");
  EXPECT_EQ(config::path(), home.data_root() / "profiles/work/desktop.toml");
  ::unsetenv("KELVARN_PARENT_PID");
  ::unsetenv("ORVALIS_DOUBLE_LOG");
  std::ifstream in(log);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    const auto entry = nlohmann::json::parse(line);
    EXPECT_EQ(entry["argv"], nlohmann::json({"config", "show", "--json"}));
    EXPECT_TRUE(entry["env"]["KELVARN_PARENT_PID"].is_null()) << line;
  }
  // Two calls of config::path() make two runs of the tool, one each.
  EXPECT_EQ(lines, 2);
}

// Every change asks the engine tool where the profile is exactly once, and reads and writes the
// file it named: a change that writes, one that leaves the file as it is, and the first one that
// creates it.
TEST(PrefsFile, each_change_asks_for_the_profile_once) {
  PrefsHome home;
  const fs::path log = home.path() / "double-saves.jsonl";
  const struct {
    const char* name;
    bool file_first;
    Theme theme;
    config::UpdateOutcome want;
  } cases[] = {
      {"creates the file", false, Theme::Dark, config::UpdateOutcome::Written},
      {"changes it", true, Theme::Dark, config::UpdateOutcome::Written},
      {"holds the value already", true, Theme::Light, config::UpdateOutcome::Unchanged},
  };
  // Each round starts from its own file and an empty log. The seeded file holds the light theme,
  // so asking for dark gives Written and asking for light gives Unchanged; without a file, the
  // change creates one.
  for (const auto& c : cases) {
    fs::remove(home.file());
    if (c.file_first) home.write_prefs(DEFAULTS_TEXT);
    fs::remove(log);
    ::setenv("ORVALIS_DOUBLE_LOG", log.c_str(), 1);
    EXPECT_EQ(config::update([&](DesktopPrefs& p) { p.theme = c.theme; }), c.want) << c.name;
    ::unsetenv("ORVALIS_DOUBLE_LOG");
    std::ifstream in(log);
    int asks = 0;
    for (std::string line; std::getline(in, line);) ++asks;
    EXPECT_EQ(asks, 1) << c.name;
    // Loading asks the tool too, so it comes after the runs have been counted and the log variable
    // is unset.
    EXPECT_EQ(config::load().theme, c.theme) << c.name;
  }
}

// The preferences sit beside the configuration file the tool names: /x/y/config.toml gives
// /x/y/desktop.toml. A reply that is not a JSON object, or whose path is not a string, is empty,
// is relative or is the bare root, gives no path at all.
TEST(PrefsFile, path_from_the_tools_reply_table) {
  PrefsHome home;
  struct Case {
    std::string reply;
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {R"({"path": "/x/y/config.toml", "other": 1})", fs::path("/x/y/desktop.toml")},
      {R"({"path": 5})", std::nullopt},
      {R"({"path": ""})", std::nullopt},
      {R"({"path": "/"})", std::nullopt},
      {R"({"path": "config.toml"})", std::nullopt},
      {R"(["path"])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  // The script prints whatever the file "reply" in the home holds, so a case changes the answer by
  // rewriting that file. It calls cat by its full path because PATH is about to hold nothing but
  // the script's folder.
  const auto tool = home.write("fake/orvalis", "#!/bin/sh\n/bin/cat \"$HOME/reply\"\n");
  // Without the execute bit the script could not be run, and the rows that expect no path would
  // pass for the wrong reason.
  fs::permissions(tool, fs::perms(0755));
  ::setenv("PATH", (home.path() / "fake").c_str(), 1);
  for (const auto& c : cases) {
    home.write("reply", c.reply);
    EXPECT_EQ(config::path(), c.want) << c.reply;
  }
}

TEST(PrefsFile, no_file_gives_defaults_and_stays_absent) {
  PrefsHome home;
  const auto loaded = config::load_detailed();
  EXPECT_EQ(loaded.source, config::Source::Absent);
  const DesktopPrefs& p = loaded.prefs;
  EXPECT_EQ(p.theme, Theme::Light);
  EXPECT_EQ(p.lang, Lang::Zh);
  EXPECT_TRUE(p.idle_sleep);
  EXPECT_FALSE(p.hide_dock_icon || p.engine_user_stopped || p.discover_desc);
  EXPECT_TRUE(p.model_overrides.empty() && p.word_timestamps.empty() && p.diarization.empty() &&
              p.punctuation.empty() && p.biasing.empty() && p.diarization_accel_dismissed.empty());
  EXPECT_EQ(p.hotwords, "");
  EXPECT_FALSE(p.window_size || p.discover_sort);
  // Compares the whole record, which also covers a field added later and not listed above.
  EXPECT_EQ(p, DesktopPrefs{});
  // Loading must not create the file; the first change that differs from the defaults does.
  EXPECT_FALSE(fs::exists(home.file()));
}

TEST(PrefsFile, exact_layout) {
  EXPECT_EQ(config::to_toml(DesktopPrefs{}), DEFAULTS_TEXT);
  EXPECT_EQ(config::to_toml(full_record()), FULL_TEXT);
  EXPECT_EQ(config::parse(FULL_TEXT), full_record());
  DesktopPrefs one;
  one.diarization_accel_dismissed = {"only"};
  // Values near both ends of the float range: 1e-45f rounds to the smallest positive float, and
  // 3.4e38f lies just under the largest, about 3.403e38. The written digits must lead back to the
  // same floats.
  one.window_size = std::pair{1e-45f, 3.4e38f};
  const std::string text = config::to_toml(one);
  EXPECT_NE(text.find("diarization_accel_dismissed = [\"only\"]\n"), std::string::npos) << text;
  EXPECT_EQ(config::parse(text), one);
}

TEST(PrefsFile, save_writes_the_layout_and_load_reads_it_back) {
  PrefsHome home;
  config::save(full_record());
  EXPECT_EQ(home.read_prefs(), FULL_TEXT);
  EXPECT_EQ(config::load(), full_record());
  // A finished save leaves no temporary file beside the preferences.
  for (const auto& e : fs::directory_iterator(home.file().parent_path()))
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
}

TEST(PrefsFile, reading_table) {
  struct Case {
    const char* text;
    std::function<void(DesktopPrefs&)> expect;  // changes the defaults into the wanted record
  };
  // A key with a wrong type, an unknown word or an impossible size falls back to its default
  // without spoiling the rest, so parse still returns a record. Words and key names match by exact
  // case. A window size needs exactly two positive finite numbers, integers or not; 1e39 is a
  // valid TOML number but exceeds the float range, so it is refused like inf.
  const Case cases[] = {
      {"theme = \"Dark\"", [](DesktopPrefs&) {}},
      {"theme = \"blue\"", [](DesktopPrefs&) {}},
      {"theme = \"dark\"", [](DesktopPrefs& p) { p.theme = Theme::Dark; }},
      {"lang = \"en-US\"", [](DesktopPrefs&) {}},
      {"lang = \"en\"", [](DesktopPrefs& p) { p.lang = Lang::En; }},
      {"idle_sleep = \"no\"", [](DesktopPrefs&) {}},
      {"discover_sort = \"name\"", [](DesktopPrefs&) {}},
      {"discover_sort = \"added\"", [](DesktopPrefs& p) { p.discover_sort = "added"; }},
      {"window_size = [1280, 800]",
       [](DesktopPrefs& p) {
         p.window_size = std::pair{1280.0f, 800.0f};
       }},
      {"window_size = [1280.5, 800]",
       [](DesktopPrefs& p) {
         p.window_size = std::pair{1280.5f, 800.0f};
       }},
      {"window_size = [0, 800]", [](DesktopPrefs&) {}},
      {"window_size = [-5, 800]", [](DesktopPrefs&) {}},
      {"window_size = [1280]", [](DesktopPrefs&) {}},
      {"window_size = [1, 2, 3]", [](DesktopPrefs&) {}},
      {"window_size = [\"1280\", 800]", [](DesktopPrefs&) {}},
      {"window_size = [1e39, 800]", [](DesktopPrefs&) {}},
      {"window_size = [nan, 800]", [](DesktopPrefs&) {}},
      {"window_size = [inf, 800]", [](DesktopPrefs&) {}},
      {"[word_timestamps]\na = true\nb = \"x\"",
       [](DesktopPrefs& p) {
         // A bad entry drops out alone: b holds a string, not a boolean, and a is kept.
         p.word_timestamps = {{"a", true}};
       }},
      {"[model_overrides]\nasr = 5", [](DesktopPrefs&) {}},
      {"model_overrides = \"x\"", [](DesktopPrefs&) {}},
      {"diarization_accel_dismissed = [\"m2\", \"m1\", \"m2\", 3]",
       [](DesktopPrefs& p) {
         // The repeated m2 and the number 3 fall away, which leaves m1 and m2.
         p.diarization_accel_dismissed = {"m1", "m2"};
       }},
      {"diarization_accel_dismissed = \"m1\"", [](DesktopPrefs&) {}},
      {"foo = 1\nhotwords = \"h\"", [](DesktopPrefs& p) { p.hotwords = "h"; }},
      {"Theme = \"dark\"", [](DesktopPrefs&) {}},
  };
  for (const auto& c : cases) {
    DesktopPrefs want;
    c.expect(want);
    const auto got = config::parse(c.text);
    // An assertion and not an expectation, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, want) << c.text << "\n---\n" << config::to_toml(*got);
  }
}

// The theme and language as the file holds them, as the record reads them and as the next save
// writes them: a word of the choices reads as that choice; another word, another type or no key
// reads as the default, written back as its word. The theme read also gives the look shown over a
// dark desktop.
TEST(PrefsFile, theme_and_language_words_read_and_write_back) {
  // The written text has theme before lang whatever their order in the file, as the last row
  // shows.
  const struct {
    const char* text;
    Theme theme;
    Lang lang;
    bool light_over_dark_desktop;
    const char* written;
  } cases[] = {
      {"", Theme::Light, Lang::Zh, true, "theme = \"light\"\nlang = \"zh\"\n"},
      {"theme = \"light\"", Theme::Light, Lang::Zh, true, "theme = \"light\"\nlang = \"zh\"\n"},
      {"theme = \"dark\"", Theme::Dark, Lang::Zh, false, "theme = \"dark\"\nlang = \"zh\"\n"},
      {"theme = \"system\"", Theme::System, Lang::Zh, false, "theme = \"system\"\nlang = \"zh\"\n"},
      {"theme = \"\"", Theme::Light, Lang::Zh, true, "theme = \"light\"\nlang = \"zh\"\n"},
      {"theme = \"System\"", Theme::Light, Lang::Zh, true, "theme = \"light\"\nlang = \"zh\"\n"},
      {"theme = \"sepia\"", Theme::Light, Lang::Zh, true, "theme = \"light\"\nlang = \"zh\"\n"},
      {"theme = \"dark \"", Theme::Light, Lang::Zh, true, "theme = \"light\"\nlang = \"zh\"\n"},
      {"theme = 2", Theme::Light, Lang::Zh, true, "theme = \"light\"\nlang = \"zh\"\n"},
      {"theme = [\"dark\"]", Theme::Light, Lang::Zh, true, "theme = \"light\"\nlang = \"zh\"\n"},
      {"lang = \"en\"", Theme::Light, Lang::En, true, "theme = \"light\"\nlang = \"en\"\n"},
      {"lang = \"zh\"", Theme::Light, Lang::Zh, true, "theme = \"light\"\nlang = \"zh\"\n"},
      {"lang = \"EN\"", Theme::Light, Lang::Zh, true, "theme = \"light\"\nlang = \"zh\"\n"},
      {"lang = \"\"", Theme::Light, Lang::Zh, true, "theme = \"light\"\nlang = \"zh\"\n"},
      {"lang = true", Theme::Light, Lang::Zh, true, "theme = \"light\"\nlang = \"zh\"\n"},
      {"lang = \"en\"\ntheme = \"system\"", Theme::System, Lang::En, false,
       "theme = \"system\"\nlang = \"en\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = config::parse(c.text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->theme, c.theme);
    EXPECT_EQ(read->lang, c.lang);
    // The second argument says the desktop is not light. Of the three themes only System depends
    // on it, so System and Dark give false here and Light gives true.
    EXPECT_EQ(data::settings::shows_light(read->theme, false), c.light_over_dark_desktop);
    const std::string text = config::to_toml(*read);
    // The newline in front ties the match to the start of a line. It can be required because
    // idle_sleep and hide_dock_icon are written before the theme.
    EXPECT_NE(text.find(std::string("\n") + c.written), std::string::npos) << text;
    EXPECT_EQ(config::parse(text), read);
  }
}

// The files named desktop.toml.unreadable-* beside the preferences, with their bytes.
std::map<std::string, std::string> kept_aside(const PrefsHome& home) {
  // The profile folder must exist, since directory_iterator throws on a missing one; callers write
  // the preferences first.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(home.file().parent_path()))
    if (e.path().filename().string().starts_with("desktop.toml.unreadable-"))
      out[e.path().filename().string()] = home.read(e.path());
  return out;
}

TEST(PrefsFile, unreadable_file_is_kept_aside_before_the_next_change_rewrites_it) {
  // The theme and language lines are valid by themselves, yet the record must come out as plain
  // defaults: one syntax error discards the whole file, not just its line.
  const std::string broken = "theme = \"dark\"\nlang = \"en\"\nbroken = = \n";
  // The byte 0xff occurs nowhere in valid UTF-8, so this file is refused although its TOML
  // structure is sound.
  const std::string not_utf8 = "theme = \"dark\"\nhotwords = \"\xff\"\n";
  for (const std::string& original : {broken, not_utf8}) {
    PrefsHome home;
    home.write_prefs(original);
    const auto loaded = config::load_detailed();
    EXPECT_EQ(loaded.source, config::Source::Reset);
    EXPECT_EQ(loaded.prefs, DesktopPrefs{});
    EXPECT_TRUE(kept_aside(home).empty()) << "a load alone keeps the file where it is";
    EXPECT_EQ(config::update([](DesktopPrefs& p) { p.hotwords = "h"; }),
              config::UpdateOutcome::Written);
    // The change is applied to the defaults, so the dark theme of the broken file lives on only in
    // the copy kept aside.
    DesktopPrefs want;
    want.hotwords = "h";
    EXPECT_EQ(home.read_prefs(), config::to_toml(want));
    const auto kept = kept_aside(home);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.begin()->second, original);
    // A later broken file gets a name of its own, also within the same second.
    home.write_prefs(original + "#2\n");
    config::update([](DesktopPrefs& p) { p.hotwords = "h2"; });
    EXPECT_EQ(kept_aside(home).size(), 2u);
  }
}

TEST(PrefsFile, unknown_keys_survive_until_a_change_saves) {
  PrefsHome home;
  const std::string original = "# mine\nfoo = 1\ntheme = \"dark\"\n";
  home.write_prefs(original);
  // Both calls set what the record already holds, false and no sort order, so nothing is written
  // and the comment and the unknown key stay.
  config::set_engine_user_stopped(false);
  config::set_discover_sort(std::nullopt, false);
  EXPECT_EQ(home.read_prefs(), original);
  // A real change rewrites the file from the record. The record has no place for foo or for
  // comments, so they go, while the theme it did read is kept.
  config::set_discover_sort("size", true);
  const std::string now = home.read_prefs();
  EXPECT_EQ(now.find("foo"), std::string::npos);
  EXPECT_EQ(now.find("# mine"), std::string::npos);
  EXPECT_NE(now.find("theme = \"dark\"\n"), std::string::npos);
  EXPECT_NE(now.find("discover_sort = \"size\"\ndiscover_desc = true\n"), std::string::npos);
}

TEST(PrefsFile, change_to_the_value_already_held_leaves_bytes_and_time_alone) {
  PrefsHome home;
  home.write_prefs("engine_user_stopped = false\n");
  // An hour back: a rewrite now gives the file a time of its own, however coarse the clock.
  const auto before = fs::last_write_time(home.file()) - std::chrono::hours(1);
  fs::last_write_time(home.file(), before);
  config::set_engine_user_stopped(false);
  EXPECT_EQ(home.read_prefs(), "engine_user_stopped = false\n");
  EXPECT_EQ(fs::last_write_time(home.file()), before);
  config::set_engine_user_stopped(true);
  EXPECT_TRUE(config::load().engine_user_stopped);
  config::set_window_size(1024.0f, 700.0f);
  EXPECT_EQ(config::load().window_size, (std::pair{1024.0f, 700.0f}));
}

TEST(PrefsFile, missing_tool_means_no_write_and_no_error) {
  PrefsHome home;
  home.without_tool();
  EXPECT_EQ(config::load_detailed().source, config::Source::NoPath);
  // Neither this save nor the setter below may throw, and neither may create the profiles folder
  // by guessing its place.
  config::save(full_record());
  config::set_engine_user_stopped(true);
  EXPECT_EQ(config::update([](DesktopPrefs& p) { p.theme = Theme::Dark; }),
            config::UpdateOutcome::NoPath);
  EXPECT_FALSE(fs::exists(home.data_root() / "profiles"));
}

// A tool that never says where the configuration lives is given up on, as one that cannot run:
// start-up goes on with the defaults, the file the tool would name is neither read nor written,
// and the stalled tool is killed and reaped.
TEST(PrefsFile, tool_that_never_answers_counts_as_missing) {
  PrefsHome home;
  home.write_prefs("theme = \"dark\"\n");
  ::setenv("ORVALIS_DOUBLE_STALL_CONFIG_SHOW", "1", 1);
  // Returns although the double never replies, so the wait for the tool has to have a limit.
  const config::Loaded loaded = config::load_detailed();
  EXPECT_EQ(loaded.source, config::Source::NoPath);
  EXPECT_EQ(loaded.prefs, DesktopPrefs{});
  EXPECT_EQ(config::update([](DesktopPrefs& p) { p.theme = Theme::Light; }),
            config::UpdateOutcome::NoPath);
  ::unsetenv("ORVALIS_DOUBLE_STALL_CONFIG_SHOW");
  EXPECT_EQ(home.read_prefs(), "theme = \"dark\"\n");
  // With WNOHANG, 0 would mean a child still running and a positive number one that had ended but
  // was not reaped. Only -1 with ECHILD says that no child remains.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child of ours is left";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(config::load().theme, Theme::Dark) << "an answering tool is asked again";
}

// The read before the first frame finds desktop.toml in the active profile's folder by itself:
// an engine tool that never answers neither delays it nor takes the preferences away, and the
// tool is not run at all.
TEST(PrefsFile, start_up_read_finds_the_profile_folder_without_the_engine_tool) {
  PrefsHome home;
  // The log lies outside the data root, which is cleared between cases; inside it, the trace of a
  // tool run could be wiped before the final check.
  const fs::path log = home.path() / "double.jsonl";
  ::setenv("ORVALIS_DOUBLE_LOG", log.c_str(), 1);
  ::setenv("ORVALIS_DOUBLE_STALL_CONFIG_SHOW", "1", 1);
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // below the data root
    config::Source source;
    Lang lang;           // of the record read
    std::string detail;  // a part of the reason, for NoPath and Unreadable
  };
  // In the named profile the two files disagree on the language, so reading the default folder by
  // mistake gives Zh and fails. The name ../x would lead out of the profiles folder, so it yields
  // no path and a reason that mentions active_profile.
  const Case cases[] = {
      {"default profile",
       {{"profiles/default/desktop.toml", "lang = \"en\"\n"}},
       config::Source::File,
       Lang::En,
       ""},
      {"named profile",
       {{"active_profile", "work\n"},
        {"profiles/work/desktop.toml", "lang = \"en\"\n"},
        {"profiles/default/desktop.toml", "lang = \"zh\"\n"}},
       config::Source::File,
       Lang::En,
       ""},
      {"no file yet", {}, config::Source::Absent, Lang::Zh, ""},
      {"no valid TOML",
       {{"profiles/default/desktop.toml", "lang = [\n"}},
       config::Source::Reset,
       Lang::Zh,
       ""},
      {"invalid profile name",
       {{"active_profile", "../x\n"}},
       config::Source::NoPath,
       Lang::Zh,
       "active_profile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears what the case before left. Otherwise the active_profile of the named profile would
    // still point "no file yet" at the work folder and its file.
    fs::remove_all(home.data_root(), ec);
    for (const auto& [rel, text] : c.files) home.write(".orvalis/" + rel, text);
    const config::Loaded loaded = config::load_at_start();
    EXPECT_EQ(loaded.source, c.source);
    EXPECT_EQ(loaded.prefs.lang, c.lang);
    // An empty detail is found in every string, so rows without one place no demand on the reason.
    EXPECT_NE(loaded.detail.find(c.detail), std::string::npos) << loaded.detail;
  }
  // A profile folder that is a link is refused, as the engine's own reader refuses it.
  std::error_code ec;
  fs::remove_all(home.data_root(), ec);
  // The file behind the link is valid and says en, so the Zh expected below shows that the link
  // was not followed.
  home.write("elsewhere/desktop.toml", "lang = \"en\"\n");
  fs::create_directories(home.data_root() / "profiles");
  fs::create_directory_symlink(home.path() / "elsewhere", home.data_root() / "profiles/default");
  const config::Loaded linked = config::load_at_start();
  EXPECT_EQ(linked.source, config::Source::NoPath);
  EXPECT_NE(linked.detail.find("符号链接"), std::string::npos) << linked.detail;
  EXPECT_EQ(linked.prefs.lang, Lang::Zh);

  ::unsetenv("ORVALIS_DOUBLE_STALL_CONFIG_SHOW");
  ::unsetenv("ORVALIS_DOUBLE_LOG");
  EXPECT_FALSE(fs::exists(log)) << "the engine tool was run";
}

TEST(PrefsFile, failed_temporary_write_keeps_the_old_file_and_leaves_no_temporary) {
  PrefsHome home;
  home.write_prefs("theme = \"dark\"\n");
  // A file-size limit makes the write of the temporary file fail part-way, for any user.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered. The hard limit stays, which lets a process without privileges
  // raise the soft one again afterwards.
  rlimit small = old;
  // The first two lines of the written record already take 18 + 23 = 41 bytes, so 40 stops the
  // write partway. SIGXFSZ is ignored above because by default it would end the process instead of
  // letting the write fail.
  small.rlim_cur = 40;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is stored and checked later, so the limit is lifted before an expectation prints
  // anything.
  const auto outcome = config::update([](DesktopPrefs& p) { p.lang = Lang::En; });
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(outcome, config::UpdateOutcome::WriteFailed);
  EXPECT_EQ(home.read_prefs(), "theme = \"dark\"\n");
  for (const auto& e : fs::directory_iterator(home.file().parent_path()))
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
}

TEST(PrefsFile, existing_file_that_cannot_be_read_is_never_replaced) {
  struct Case {
    const char* name;
    std::function<void(const PrefsHome&)> arrange;
    bool needs_non_root = false;  // root reads every file whatever its mode
  };
  const Case cases[] = {
      {"a FIFO in its place",
       [](const PrefsHome& h) {
         // Opening a FIFO for reading normally blocks until a writer appears, and none does here,
         // so the loader has to recognise it without waiting.
         fs::create_directories(h.file().parent_path());
         ASSERT_EQ(::mkfifo(h.file().c_str(), 0600), 0);
       }},
      {"no read permission",
       [](const PrefsHome& h) {
         h.write_prefs("theme = \"dark\"\n");
         fs::permissions(h.file(), fs::perms::owner_write);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root could read the file despite its mode, and the expected Unreadable would not come.
    if (c.needs_non_root && ::geteuid() == 0) continue;
    PrefsHome home;
    c.arrange(home);
    // symlink_status looks at the entry without opening it. Had a change renamed a new file over
    // the FIFO, the type at the end would be a regular file.
    const auto type_before = fs::symlink_status(home.file()).type();
    EXPECT_EQ(config::load_detailed().source, config::Source::Unreadable);
    EXPECT_EQ(config::load(), DesktopPrefs{});
    EXPECT_EQ(config::update([](DesktopPrefs& p) { p.lang = Lang::En; }),
              config::UpdateOutcome::Unreadable);
    config::set_window_size(800.0f, 600.0f);
    EXPECT_EQ(fs::symlink_status(home.file()).type(), type_before);
  }
}

TEST(PrefsFile, concurrent_changes_from_two_threads_both_land) {
  PrefsHome home;
  for (int round = 0; round < 3; ++round) {
    config::SettingsSync sync(config::load_detailed());
    // Copies just the settings part out of the full record; the temporary from load() lives until
    // the copy is made.
    config::SettingsPrefs settings = static_cast<const config::SettingsPrefs&>(config::load());
    // Both values are new in each round, the widths being 1000, 1001 and 1002, so both threads
    // really have something to write.
    settings.hotwords = "round " + std::to_string(round);
    const float width = 1000.0f + static_cast<float>(round);
    // Each change reads the file, alters its own part and writes the whole record back. If the two
    // overlapped, the later write would bring back the other's old value, so each must run as one
    // locked step.
    std::thread a([&] { config::set_window_size(width, 700.0f); });
    std::thread b([&] { sync.save(settings); });
    a.join();
    b.join();
    const auto p = config::load();
    EXPECT_EQ(p.window_size, (std::pair{width, 700.0f}));
    EXPECT_EQ(p.hotwords, settings.hotwords);
  }
}

TEST(PrefsFile, lock_stays_usable_after_a_change_that_threw) {
  PrefsHome home;
  // The exception has to pass through update() to the caller and release the lock on its way, or
  // the setter below could not finish.
  EXPECT_THROW(config::update([](DesktopPrefs&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  config::set_engine_user_stopped(true);
  EXPECT_TRUE(config::load().engine_user_stopped);
}

TEST(SettingsSync, save_prefs_touches_only_the_eleven_settings) {
  PrefsHome home;
  // These three fields lie outside the settings part and have non-default values, so a save that
  // wrote a fresh record would visibly lose them.
  home.write_prefs(
      "engine_user_stopped = true\nwindow_size = [900, 700]\ndiscover_sort = \"fit\"\n");
  config::SettingsSync sync(config::load_detailed());
  // The start-up load did read the file, so the sync begins with the file's own settings as its
  // basis.
  ASSERT_TRUE(sync.mirrors_file());
  config::SettingsPrefs s;
  s.theme = Theme::Dark;
  s.model_overrides = {{"asr", "m"}};
  s.idle_sleep = false;
  EXPECT_EQ(sync.save(s), config::UpdateOutcome::Written);
  const auto p = config::load();
  EXPECT_EQ(static_cast<const config::SettingsPrefs&>(p), s);
  EXPECT_TRUE(p.engine_user_stopped);
  EXPECT_EQ(p.window_size, (std::pair{900.0f, 700.0f}));
  EXPECT_EQ(p.discover_sort, "fit");
}

// A run that started while the file could not be located (the tool missing) holds defaults; its
// later saves must not write those defaults over what the user set in earlier runs.
TEST(SettingsSync, run_started_without_the_file_keeps_the_users_preferences) {
  struct Case {
    const char* name;
    std::function<void(PrefsHome&)> break_start;
    std::function<void(PrefsHome&)> heal;
  };
  const Case cases[] = {
      {"tool missing at start", [](PrefsHome& h) { h.without_tool(); },
       [](PrefsHome& h) { h.with_tool(); }},
      {"file unreadable at start",
       [](PrefsHome& h) {
         // The real file is moved away first, because mkfifo fails when the name is taken.
         fs::rename(h.file(), h.path() / "saved.toml");
         ASSERT_EQ(::mkfifo(h.file().c_str(), 0600), 0);
       },
       [](PrefsHome& h) {
         fs::remove(h.file());
         fs::rename(h.path() / "saved.toml", h.file());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrefsHome home;
    home.write_prefs(
        "theme = \"dark\"\nlang = \"en\"\nhotwords = \"kept\"\n[biasing]\nm1 = true\n");
    c.break_start(home);
    const auto startup = config::load_detailed();
    ASSERT_FALSE(startup.reliable());
    // Built while the start is still broken, so the defaults in startup are its basis for telling
    // what the user changes later.
    config::SettingsSync sync(startup);
    EXPECT_FALSE(sync.mirrors_file());
    config::SettingsPrefs state =
        static_cast<const config::SettingsPrefs&>(startup.prefs);  // the defaults
    c.heal(home);

    state.idle_sleep = false;  // the user flips one switch
    // Only the difference from the last known state may reach the file. idle_sleep went from true
    // to false and is written; the light theme in state equals its start value, so the dark one in
    // the file stays.
    EXPECT_EQ(sync.save(state), config::UpdateOutcome::Written);
    auto p = config::load();
    EXPECT_EQ(p.theme, Theme::Dark);
    EXPECT_EQ(p.lang, Lang::En);
    EXPECT_EQ(p.hotwords, "kept");
    EXPECT_EQ(p.biasing, (std::map<std::string, bool>{{"m1", true}}));
    EXPECT_FALSE(p.idle_sleep);

    state.theme = Theme::System;  // then changes the theme, and back to the start value
    sync.save(state);
    EXPECT_EQ(config::load().theme, Theme::System);
    // Light is also the value the run started with. Compared with the start it would look
    // unchanged and System would stay in the file, so each save has to be compared with the one
    // before it.
    state.theme = Theme::Light;
    sync.save(state);
    p = config::load();
    EXPECT_EQ(p.theme, Theme::Light);
    EXPECT_EQ(p.lang, Lang::En);
  }
}

TEST(PrefsFile, record_that_is_not_utf8_is_not_written) {
  PrefsHome home;
  home.write_prefs("theme = \"dark\"\n");
  // Written out, these bytes would make a file that the next load refuses as a whole, so the
  // change fails and the old file stays.
  EXPECT_EQ(config::update([](DesktopPrefs& p) { p.hotwords = "\xff\xfe"; }),
            config::UpdateOutcome::WriteFailed);
  EXPECT_EQ(home.read_prefs(), "theme = \"dark\"\n");
}
