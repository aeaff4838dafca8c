// The actions that write the stored files, each run with each of its file and process calls
// failing in turn (tour.h), and cut off at each of their calls in a process of their own: the
// preferences, the history, an answer export and a subtitle export, a settings write through the
// engine tool and an attached image read. Whatever fails, the files hold the old or the new
// content, a failure comes back with its words, and nothing is reported done that was not.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/asr/rules.h"
#include "app/convo/media.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/finetune/ops.h"
#include "app/logs/rules.h"
#include "app/update/adapter.h"
#include "app_env.h"
#include "common/export_dir.h"
#include "fault_inject.h"
#include "free_port.h"
#include "history/store.h"
#include "prefs/config.h"
#include "serve/config_calls.h"
#include "serve/finetune_samples.h"
#include "serve/jobs.h"
#include "support/note.h"
#include "support/private_temp.h"
#include "test_paths.h"
#include "tour.h"
#include "updater/download.h"

namespace {

namespace fs = std::filesystem;
using namespace vestral_desktop;
using fault_tour::Verdict;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string out;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) out.append(buf, size_t(in.gcount()));
  return out;
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Files a staged write left behind in `dir` (".<name>.<pid>-<n>.tmp").
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".tmp") out.push_back(it->path().filename().string());
  return out;
}

// The result of PRAGMA integrity_check and the number of sessions, read without the store.
std::pair<std::string, long> inspect_history(const fs::path& db) {
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    return {"cannot open", -1};
  }
  auto one = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string value = "no row";
    if (sqlite3_prepare_v2(conn, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return value;
  };
  const std::string integrity = one("PRAGMA integrity_check");
  const std::string sessions = one("SELECT count(*) FROM history_session");
  sqlite3_close(conn);
  return {integrity, sessions == "no row" ? -1 : std::stol(sessions)};
}

using fault_tour::expect_clean;

struct FaultTour : ::testing::Test {
  fs::path root =
      app_test::home() /
      ("faults-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  void SetUp() override { fs::create_directories(root); }
  void TearDown() override {
    fault_inject_disarm();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// ---- preferences -----------------------------------------------------------------------------

struct PrefsTour : FaultTour {
  fs::path file;
  std::string old_text, new_text;
  config::UpdateOutcome outcome{};

  void SetUp() override {
    FaultTour::SetUp();
    const auto located = config::path();
    ASSERT_TRUE(located);
    file = *located;
    config::DesktopPrefs before;
    before.theme = data::settings::Theme::Light;
    before.hotwords = "before";
    old_text = config::to_toml(before);
    config::DesktopPrefs after = before;
    after.theme = data::settings::Theme::Dark;
    after.hotwords = "after the cut";
    new_text = config::to_toml(after);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(file, ec);
    FaultTour::TearDown();
  }

  fault_tour::Tour tour(std::string ops, std::string pattern) {
    return {"preference write",
            std::move(ops),
            std::move(pattern),
            [this] { write(file, old_text); },
            [this] {
              outcome = config::update([](config::DesktopPrefs& p) {
                p.theme = data::settings::Theme::Dark;
                p.hotwords = "after the cut";
              });
            },
            [this](int failed) {
              Verdict v;
              const std::string now = read(file);
              v.intact =
                  (now == old_text || now == new_text) && leftovers(file.parent_path()).empty();
              v.honest = outcome != config::UpdateOutcome::Written || now == new_text;
              if (!failed) v.honest = v.honest && outcome == config::UpdateOutcome::Written;
              v.note = "outcome " + std::to_string(int(outcome)) + ", file holds " +
                       (now == old_text   ? "the old text"
                        : now == new_text ? "the new text"
                                          : "'" + now + "'");
              return v;
            }};
  }
};

TEST_F(PrefsTour, every_file_call_of_a_preference_write_failing_in_turn) {
  expect_clean(fault_tour::run(tour("all", file.parent_path().string() + "/*")));
}

// Locating desktop.toml starts the engine tool: that start failing leaves the file alone.
TEST_F(PrefsTour, the_engine_tool_that_locates_the_file_failing_to_start) {
  const fs::path tool = fs::path(test_paths::BIN_DIR) / "orvalis";
  expect_clean(fault_tour::run(tour("spawn", "*orvalis")));
}

// ---- history ---------------------------------------------------------------------------------

struct HistoryTour : FaultTour {
  fs::path db = root / "profile" / "orvalis.sqlite";
  fs::path media = root / "src" / "page.png";
  std::optional<std::expected<std::int64_t, kelvarn_history::HistoryError>> result;

  void reset() {
    std::error_code ec;
    fs::remove_all(root / "profile", ec);
    fs::create_directories(root / "profile");
    write(media, std::string(30000, 'p'));
    auto store = kelvarn_history::Store::open(db, true);
    ASSERT_TRUE(store);
    kelvarn_history::RecordTurn turn{.session = kelvarn_history::NewSession{.kind = "ocr"}};
    turn.inputs.push_back(kelvarn_history::NewArtifact::text("prompt", "before"));
    ASSERT_TRUE(store->record_turn(std::move(turn)));
  }

  void act() {
    result.reset();
    auto store = kelvarn_history::Store::open(db, true);
    if (!store) {
      result = std::unexpected(store.error());
      return;
    }
    kelvarn_history::RecordTurn turn{.session = kelvarn_history::NewSession{.kind = "ocr"}};
    turn.inputs.push_back(kelvarn_history::NewArtifact::text("prompt", "read this"));
    turn.inputs.push_back(kelvarn_history::NewArtifact::media("image", media));
    turn.outputs.push_back(kelvarn_history::NewArtifact::text("answer", "text"));
    result = store->record_turn(std::move(turn));
  }

  Verdict check(int failed) {
    Verdict v;
    const auto [integrity, sessions] = inspect_history(db);
    v.intact = integrity == "ok" && (sessions == 1 || sessions == 2);
    v.honest = !(result && *result) || sessions == 2;
    if (!failed) v.honest = v.honest && result && *result;
    v.shown = !result || *result || !result->error().text().empty();
    v.note = "integrity " + integrity + ", " + std::to_string(sessions) + " sessions, " +
             (result && *result ? "reported recorded"
                                : "reported " + (result ? result->error().text() : "nothing"));
    return v;
  }
};

TEST_F(HistoryTour, every_file_call_of_recording_a_turn_failing_in_turn) {
  expect_clean(fault_tour::run({"history write", "all", root.string() + "/*", [this] { reset(); },
                                [this] { act(); }, [this](int failed) { return check(failed); }}));
}

// ---- exports ---------------------------------------------------------------------------------

// An answer saved over an earlier file of the same name, and a subtitle file replaced: the file
// is whole (old or new) whatever call fails.
struct ExportTour : FaultTour {
  fs::path target = root / "out" / "answer.md";
  std::string old_text = "an earlier answer\n";
  std::string new_text = std::string(20000, 'n') + "\nthe answer\n";
  bool reported = false;
  std::string said;

  fault_tour::Tour tour(std::string action, std::function<void()> act) {
    return {std::move(action),
            "all",
            root.string() + "/out/*",
            [this] {
              std::error_code ec;
              fs::remove_all(root / "out", ec);
              write(target, old_text);
            },
            std::move(act),
            [this](int failed) {
              Verdict v;
              const std::string now = read(target);
              v.intact =
                  (now == old_text || now == new_text) && leftovers(target.parent_path()).empty();
              v.honest = !reported || now == new_text;
              if (!failed) v.honest = v.honest && reported;
              v.note = std::string(reported ? "reported written" : "reported failed") +
                       ", file holds " +
                       (now == old_text   ? "the old text"
                        : now == new_text ? "the new text"
                                          : std::to_string(now.size()) + " bytes");
              return v;
            }};
  }
};

TEST_F(ExportTour, every_file_call_of_saving_an_answer_failing_in_turn) {
  expect_clean(fault_tour::run(tour("answer export", [this] {
    reported = app::logs::write_answer_md(target, new_text).has_value();
  })));
}

TEST_F(ExportTour, every_file_call_of_writing_a_subtitle_file_failing_in_turn) {
  expect_clean(fault_tour::run(tour("subtitle export", [this] {
    const auto error = app::asr::write_replacing(target, new_text);
    reported = !error;
    said = error.value_or("");
  })));
}

// The fine-tuning page's sample saved into the export folder over an earlier copy: whole or not
// at all, and a failed save says why on the page.
TEST_F(FaultTour, every_file_call_of_saving_the_fine_tuning_sample_failing_in_turn) {
  const serve::finetune::SampleFile sample = serve::finetune::sample_for("");
  const auto folder = kelvarn_common::export_dir::current_for_write();
  ASSERT_TRUE(folder);
  const fs::path target = *folder / std::string(sample.name);
  const std::string old_text = "an earlier sample\n";
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  std::vector<std::string> opened;
  app::set_browser_for_tests([&](const std::string& url) { opened.push_back(url); });
  expect_clean(fault_tour::run(
      {"fine-tuning sample export", "all", folder->string() + "/*" + std::string(sample.name) + "*",
       [&] {
         write(target, old_text);
         opened.clear();
         d.get<app::FinetuneOps>().dismiss_error();
       },
       [&] {
         d.get<app::FinetuneOps>().ft_download_sample();
         EXPECT_TRUE(app_test::wait_until(
             [&] { return !d.get<app::FinetuneOps>().state().ft_sample_saving; }));
       },
       [&](int failed) {
         Verdict v;
         const std::string now = read(target);
         const auto& error = d.get<app::FinetuneOps>().state().ft_error;
         v.intact = (now == old_text || now == sample.bytes) && leftovers(*folder).empty();
         v.honest = error || (now == sample.bytes && opened.size() == 1);
         if (failed == 0) v.honest = v.honest && !error;
         v.shown = !error || !error->to_text().empty();
         v.note = (error ? "page says " + error->to_text() : std::string("reported saved")) +
                  ", file holds " + std::to_string(now.size()) + " bytes";
         return v;
       }}));
  app::set_browser_for_tests({});
  std::error_code ec;
  fs::remove(target, ec);
}

// ---- a settings write through the engine tool ---------------------------------------------------

// The engine tool failing to start (its program, or the pipes to it): the write reports the
// failure with words, and a settings write never claims success it did not have.
TEST_F(FaultTour, the_engine_tool_failing_to_start_for_a_settings_write) {
  const fs::path engine_config = test_port::engine_config(app_test::home());
  const std::string before = read(engine_config);
  std::optional<std::expected<void, i18n::Message>> r;
  for (const auto& [ops, pattern] :
       {std::pair<std::string, std::string>{"spawn", "*orvalis"}, {"pipe", ""}}) {
    expect_clean(
        fault_tour::run({"settings write", ops, pattern, [&] { write(engine_config, before); },
                         [&] { r = serve::set_serve_port(test_port::free_port()); },
                         [&](int failed) {
                           Verdict v;
                           v.honest = (failed != 0 && failed != EINTR) ? !*r : true;
                           if (failed == 0) v.honest = v.honest && *r;
                           v.shown = *r || !r->error().to_text().empty();
                           v.intact = !read(engine_config).empty();
                           v.note = *r ? "reported saved" : "reported " + r->error().to_text();
                           return v;
                         }}));
  }
  write(engine_config, before);
}

// ---- an attached image -------------------------------------------------------------------------

// Reading the picked image failing, at its open or at any read: the attach says so with the
// system's words instead of ending the task with an exception.
TEST_F(FaultTour, every_call_of_reading_an_attached_image_failing_in_turn) {
  const fs::path image = root / "photo.png";
  write(image, std::string(200000, 'i'));
  std::optional<app::convo::Loaded> loaded;
  bool threw = false;
  expect_clean(fault_tour::run(
      {"attach", "open,read", image.string(), [] {},
       [&] {
         threw = false;
         try {
           loaded = app::convo::load(image, false);
         } catch (...) {
           threw = true;
         }
       },
       [&](int failed) {
         Verdict v;
         const auto* skipped = loaded ? std::get_if<app::convo::Skipped>(&*loaded) : nullptr;
         // An interrupted read is retried: the image may arrive whole.
         const bool must_fail = failed != 0 && failed != EINTR;
         v.shown = !threw && (!must_fail || (skipped && !skipped->note.to_text().empty()));
         v.honest = !threw && (skipped == nullptr || failed != 0) && (!must_fail || skipped);
         v.note = threw ? "threw out of the read" : skipped ? skipped->note.to_text() : "attached";
         return v;
       }}));
}

// ---- a download started as an engine job --------------------------------------------------------

// A download is an engine job whose log lives in the private temporary folder: that folder's
// calls failing, or the job's start failing, come back as an error with the system's words, and
// a job reported started is one that runs and writes its log.
TEST_F(FaultTour, a_download_start_with_its_temporary_log_or_its_process_failing) {
  const auto temp = dessaro_core::private_temp::dir();
  ASSERT_TRUE(temp);
  std::optional<std::expected<serve::jobs::JobWithLog, std::error_code>> job;
  for (const auto& [ops, pattern] :
       {std::pair<std::string, std::string>{"all", temp->string() + "*"}, {"spawn", "*orvalis"}}) {
    expect_clean(fault_tour::run({"download", ops, pattern, [] {},
                                  [&] {
                                    job = serve::jobs::download_spawn("double/tiny", true,
                                                                      std::nullopt, {});
                                    if (*job) (void)(*job)->child.wait();
                                  },
                                  [&](int failed) {
                                    Verdict v;
                                    v.honest = !*job || fs::exists((*job)->log);
                                    if (failed == 0) v.honest = v.honest && *job;
                                    v.shown = *job || !job->error().message().empty();
                                    v.note = *job ? "reported started, log " + (*job)->log.string()
                                                  : "reported " + job->error().message();
                                    if (*job) {
                                      std::error_code ec;
                                      fs::remove((*job)->log, ec);
                                    }
                                    return v;
                                  }}));
  }
}

// ---- a crash report --------------------------------------------------------------------------

// A crash note appended to the logs folder: the earlier notes stay, the new one is whole or
// absent, and a failed append says why.
TEST_F(FaultTour, every_file_call_of_appending_a_crash_note_failing_in_turn) {
  const fs::path data_root = root / "data";
  const fs::path note = data_root / "logs" / "crash.log";
  const std::string old_text = "2026-12-01 10:00:00 [panic] an earlier crash\n";
  const std::string new_line = "2026-12-19 12:00:00 [panic] signal 11 in the worker\n";
  std::optional<std::expected<void, dessaro_log::diag::NoteError>> r;
  expect_clean(fault_tour::run(
      {"crash report", "all", (data_root / "logs").string() + "*", [&] { write(note, old_text); },
       [&] {
         r = dessaro_log::diag::append_to(data_root, "crash.log", "2026-12-19 12:00:00", "panic",
                                          "signal 11 in the worker");
       },
       [&](int failed) {
         Verdict v;
         const std::string now = read(note);
         v.intact = now == old_text || now == old_text + new_line;
         v.honest = !*r || now == old_text + new_line;
         if (failed == 0) v.honest = v.honest && *r;
         v.shown = *r || !r->error().text().empty();
         v.note = (*r ? std::string("reported written") : "reported " + r->error().text()) +
                  ", note holds " + std::to_string(now.size()) + " bytes";
         return v;
       }}));
}

// ---- the updates folder sweep ------------------------------------------------------------------

// The update check sweeps the updates folder of stale packages, probes and partial downloads:
// a folder read failing half-way ends the sweep, not the task with an exception.
TEST_F(FaultTour, every_folder_read_of_the_updates_sweep_failing_in_turn) {
  const fs::path dir = root / "updates";
  bool threw = false;
  std::string what;
  auto fill = [&] {
    fs::create_directories(dir);
    for (int i = 0; i < 12; ++i) write(dir / ("kept-" + std::to_string(i)), "k");
    write(dir / ".dessaro-write-probe-1-2", "");
  };
  expect_clean(fault_tour::run({"update", "opendir,readdir", dir.string(), fill,
                                [&] {
                                  threw = false;
                                  try {
                                    dessaro_update::download::clean_probes(dir);
                                    (void)dessaro_update::download::clean_stale(
                                        dir, "orvalis-desktop", std::nullopt);
                                    updater::clean_legacy_parts(dir);
                                  } catch (const std::exception& e) {
                                    threw = true;
                                    what = e.what();
                                  }
                                },
                                [&](int) {
                                  Verdict v;
                                  v.honest = !threw;
                                  v.intact = fs::exists(dir / "kept-0");
                                  v.note = threw ? "threw: " + what : "swept";
                                  return v;
                                }}));
}

// ---- power cuts --------------------------------------------------------------------------------

// A write run in a process of its own under the preloaded injector, which kills the process at
// call `nth` of the files below `pattern` (0: counts only). Returns the number of calls counted,
// or whether it was killed.
struct Cut {
  long calls = 0;
  bool killed = false;
};

Cut run_writer(const std::vector<std::string>& args, const std::string& pattern, long nth,
               const fs::path& report) {
  const std::string preload = std::string(test_paths::BIN_DIR) + "/libfault_inject.so";
  const std::string writer = std::string(test_paths::BIN_DIR) + "/power_cut_writer";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv("FAULT_INJECT_PATH", pattern.c_str(), 1);
    ::setenv("FAULT_INJECT_NTH", std::to_string(nth).c_str(), 1);
    ::setenv("FAULT_INJECT_ACTION", nth == 0 ? "count" : "kill", 1);
    ::setenv("FAULT_INJECT_REPORT", report.c_str(), 1);
    // Under AddressSanitizer the writer's sanitizer runtime comes second to the preloaded library.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(writer.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(writer.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Cut cut;
  cut.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (nth == 0) {
    const std::string text = read(report);
    std::sscanf(text.c_str(), "calls %ld", &cut.calls);
  }
  return cut;
}

struct PowerCut : FaultTour {
  fs::path report = root / "report.txt";

  // Cuts the write at each of its calls; `check` sees the state a fresh start finds.
  void cut_at_each_call(const std::vector<std::string>& args, const std::string& pattern,
                        const std::function<void()>& reset,
                        const std::function<std::string()>& broken) {
    reset();
    const long calls = run_writer(args, pattern, 0, report).calls;
    ASSERT_GT(calls, 0);
    long cuts = 0;
    for (long nth = 1; nth <= calls; ++nth) {
      reset();
      cuts += run_writer(args, pattern, nth, report).killed ? 1 : 0;
      if (const std::string what = broken(); !what.empty())
        ADD_FAILURE() << "cut at call " << nth << " of " << calls << ": " << what;
    }
    EXPECT_EQ(cuts, calls);
    std::printf("power cut %s: %ld cuts, each finding the old or the new state\n", args[0].c_str(),
                cuts);
  }
};

TEST_F(PowerCut, preferences_history_and_exports_are_old_or_new_after_a_cut_at_any_call) {
  // desktop.toml
  const auto located = config::path();
  ASSERT_TRUE(located);
  const fs::path prefs = *located;
  config::DesktopPrefs before;
  before.hotwords = "before";
  config::DesktopPrefs after = before;
  after.theme = data::settings::Theme::Dark;
  after.hotwords = "after the cut";
  cut_at_each_call(
      {"prefs"}, prefs.parent_path().string() + "/*",
      [&] { write(prefs, config::to_toml(before)); },
      [&] {
        const std::string now = read(prefs);
        return now == config::to_toml(before) || now == config::to_toml(after)
                   ? std::string()
                   : "desktop.toml holds '" + now + "'";
      });
  std::error_code ec;
  fs::remove(prefs, ec);

  // the history database
  const fs::path db = root / "profile" / "orvalis.sqlite";
  const fs::path media = root / "src" / "page.png";
  cut_at_each_call(
      {"history", db.string(), media.string()}, (root / "profile").string() + "/*",
      [&] {
        fs::remove_all(root / "profile", ec);
        fs::create_directories(root / "profile");
        write(media, std::string(30000, 'p'));
        auto store = kelvarn_history::Store::open(db, true);
        kelvarn_history::RecordTurn turn{.session = kelvarn_history::NewSession{.kind = "ocr"}};
        turn.inputs.push_back(kelvarn_history::NewArtifact::text("prompt", "before"));
        ASSERT_TRUE(store && store->record_turn(std::move(turn)));
      },
      [&] {
        // A fresh start opens the store (recovering its journal) before anything reads it.
        if (!kelvarn_history::Store::open(db, true)) return std::string("the store does not open");
        const auto [integrity, sessions] = inspect_history(db);
        if (integrity == "ok" && (sessions == 1 || sessions == 2)) return std::string();
        return "integrity " + integrity + ", " + std::to_string(sessions) + " sessions";
      });

  // an exported file replaced
  const fs::path out = root / "out" / "subtitles.srt";
  const std::string new_text = std::string(50000, 's');
  cut_at_each_call(
      {"replace", out.string(), new_text}, (root / "out").string() + "/*",
      [&] { write(out, "old subtitles\n"); },
      [&] {
        const std::string now = read(out);
        return now == "old subtitles\n" || now == new_text
                   ? std::string()
                   : "the export holds " + std::to_string(now.size()) + " bytes";
      });
}

}  // namespace
