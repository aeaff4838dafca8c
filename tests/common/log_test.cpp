#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "common/log_detail.h"
#include "support/text.h"
#include "temp_home.h"

namespace fs = std::filesystem;
namespace klog = kelvarn_common::log;
using spdlog::level::level_enum;

namespace {

spdlog::log_clock::time_point utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return spdlog::log_clock::from_time_t(::timegm(&tm));
}

void emit(const spdlog::sink_ptr& sink, const std::string& target, level_enum level,
          const std::string& text, spdlog::log_clock::time_point when) {
  spdlog::details::log_msg msg(when, spdlog::source_loc{}, target, level, text);
  sink->log(msg);
}

std::string only_file_in(const fs::path& dir) {
  std::string found;
  for (const auto& e : fs::directory_iterator(dir)) found += e.path().filename().string();
  return found;
}

}  // namespace

TEST(Log, filter_table) {
  struct Case {
    std::string directives;
    std::string target;
    level_enum want;
  };
  const Case cases[] = {
      {"orvalis=info,warn", "vestral_desktop::clipboard", level_enum::warn},
      {"orvalis=info,warn", "orvalis", level_enum::info},
      {"orvalis=info,warn", "orvalis_engine::serve", level_enum::info},
      {"debug", "anything", level_enum::debug},
      {"warn,vestral_desktop=trace,vestral_desktop::updater=error", "vestral_desktop::updater",
       level_enum::err},
      {"warn,vestral_desktop=trace,vestral_desktop::updater=error", "vestral_desktop::theme",
       level_enum::trace},
      {"vestral_desktop=INFO", "other", level_enum::off},
  };
  for (const auto& c : cases) {
    const auto f = klog::Filter::parse(c.directives);
    ASSERT_TRUE(f) << c.directives;
    EXPECT_EQ(f->level_for(c.target), c.want) << c.directives << " / " << c.target;
  }
  for (const char* bad : {"", "=info", "a=b=c", "x=verbose", "a b=info"})
    EXPECT_FALSE(klog::Filter::parse(bad)) << bad;
}

TEST(Log, filter_from_environment_falls_back_to_the_default) {
  ::setenv("SPDLOG_LEVEL", "not a filter!", 1);
  EXPECT_EQ(klog::Filter::from_env().level_for("vestral_desktop::x"), level_enum::warn);
  EXPECT_EQ(klog::Filter::from_env().level_for("orvalis"), level_enum::info);
  ::setenv("SPDLOG_LEVEL", "debug", 1);
  EXPECT_EQ(klog::Filter::from_env().level_for("vestral_desktop::x"), level_enum::debug);
  ::unsetenv("SPDLOG_LEVEL");
  EXPECT_EQ(klog::Filter::from_env().level_for("vestral_desktop::x"), level_enum::warn);
}

TEST(Log, json_switch_table) {
  struct Case {
    std::optional<std::string> value;
    bool json;
  };
  const Case cases[] = {{"1", true},  {"true", true}, {"TRUE", false},      {"yes", false},
                        {"0", false}, {"", false},    {std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    TempHome home;
    const auto p = klog::build({"desktop", home.data_root() / "logs", std::nullopt, c.value, "1"});
    ASSERT_TRUE(p.has_file);
    const auto when = utc(2026, 12, 15, 17, 13, 8);
    emit(p.sinks[1], "vestral_desktop::clipboard", level_enum::warn, "copy \"failed\"\nagain",
         when);
    const std::string text = TempHome::read(home.data_root() / "logs/desktop.log.2026-12-15");
    if (c.json) {
      EXPECT_EQ(text,
                "{\"timestamp\":\"2026-12-15T17:13:08.000000Z\",\"level\":\"WARN\",\"fields\":{"
                "\"message\":\"copy "
                "\\\"failed\\\"\\nagain\"},\"target\":\"vestral_desktop::clipboard\"}\n");
    } else {
      EXPECT_EQ(
          text,
          "2026-12-15T17:13:08.000000Z  WARN vestral_desktop::clipboard: copy \"failed\"\nagain\n");
    }
  }
}

TEST(Log, daily_file_rolls_at_utc_midnight) {
  // A zone eight hours east of UTC, so the local and the UTC date differ for every line below: a
  // file that rolled at local midnight would put both lines in one file.
  const char* old_tz = std::getenv("TZ");
  const std::optional<std::string> kept =
      old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  struct RestoreTz {
    const std::optional<std::string>& kept;
    ~RestoreTz() {
      kept ? ::setenv("TZ", kept->c_str(), 1) : ::unsetenv("TZ");
      ::tzset();
    }
  } restore{kept};
  TempHome home;
  const fs::path dir = home.path() / "logs";
  fs::create_directories(dir);
  auto sink = std::make_shared<klog::DailyUtcFileSink>(dir, "desktop.log");
  sink->set_formatter(klog::text_formatter());
  emit(sink, "orvalis", level_enum::info, "late", utc(2026, 12, 15, 23, 59, 59));
  emit(sink, "orvalis", level_enum::info, "early", utc(2026, 12, 16, 0, 0, 1));
  EXPECT_NE(TempHome::read(dir / "desktop.log.2026-12-15").find("late"), std::string::npos);
  EXPECT_NE(TempHome::read(dir / "desktop.log.2026-12-16").find("early"), std::string::npos);
  EXPECT_EQ(TempHome::read(dir / "desktop.log.2026-12-16").find("late"), std::string::npos);
  // Local midnight (16:00 UTC) passes without a new file.
  emit(sink, "orvalis", level_enum::info, "evening", utc(2026, 12, 16, 16, 0, 1));
  EXPECT_NE(TempHome::read(dir / "desktop.log.2026-12-16").find("evening"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "desktop.log.2026-12-17"));
}

// Colour codes go only to a terminal, and not even there with NO_COLOR set: a pipe or the
// desktop's journal gets plain lines.
TEST(Log, terminal_colours_follow_no_color_and_only_reach_a_terminal) {
  struct Case {
    std::optional<std::string> no_color;
    bool terminal;
    bool coloured;
  };
  for (const Case& c :
       {Case{"1", true, false}, Case{"", true, true}, Case{std::nullopt, true, true},
        Case{std::nullopt, false, false}, Case{"", false, false}}) {
    TempHome home;
    const auto p = klog::build(
        {"desktop", home.data_root() / "logs", std::nullopt, std::nullopt, c.no_color, c.terminal});
    auto* terminal = dynamic_cast<spdlog::sinks::ansicolor_stderr_sink_mt*>(p.sinks[0].get());
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->should_color(), c.coloured)
        << c.no_color.value_or("<unset>") << ", terminal " << c.terminal;
  }
  // The test's own standard error is read as it is.
  EXPECT_EQ(klog::settings_from_env("desktop").stderr_is_terminal, ::isatty(STDERR_FILENO) == 1);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The log starts before anything else writes to the logs folder, so it makes that folder for
// everyone: open to the user alone, as are the day's files, whatever the umask; a folder and a
// day's file an older build left open to others are closed at the next start.
TEST(Log, the_logs_folder_and_daily_files_are_the_users_alone) {
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<mode_t> left_folder;  // made beforehand with this mode
    std::optional<mode_t> left_file;    // today's file made beforehand with this mode
  } cases[] = {
      {"made by the log", 022, std::nullopt, std::nullopt},
      {"made by the log, open umask", 0, std::nullopt, std::nullopt},
      {"left 0755 with a 0644 file", 022, 0755, 0644},
      {"left 0777 with a 0666 file", 0, 0777, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path dir = home.data_root() / "logs";
    const std::string today =
        klog::DailyUtcFileSink::file_name_for("desktop.log", spdlog::log_clock::now());
    if (c.left_folder) {
      fs::create_directories(dir);
      ::chmod(dir.c_str(), *c.left_folder);
    }
    if (c.left_file) {
      home.write(".orvalis/logs/" + today, "old line\n");
      ::chmod((dir / today).c_str(), *c.left_file);
    }
    const mode_t old_umask = ::umask(c.umask);
    auto p = klog::build({"desktop", dir, std::nullopt, std::nullopt, "1"});
    ::umask(old_umask);
    ASSERT_TRUE(p.has_file);
    p.sinks.back()->set_formatter(klog::text_formatter());
    emit(p.sinks.back(), "orvalis", level_enum::info, "private line", spdlog::log_clock::now());
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / today), 0600u);
    EXPECT_NE(TempHome::read(dir / today).find("private line"), std::string::npos);
  }
}

TEST(Log, no_file_output_when_logs_folder_cannot_be_made) {
  TempHome home;
  home.write(".orvalis", "a file where the data root should be");
  const auto p =
      klog::build({"desktop", home.data_root() / "logs", std::nullopt, std::nullopt, "1"});
  EXPECT_FALSE(p.has_file);
  EXPECT_EQ(p.sinks.size(), 1u);
}

TEST(Log, init_writes_filtered_events_to_the_daily_file) {
  TempHome home;
  ::unsetenv("SPDLOG_LEVEL");
  ::setenv("NO_COLOR", "1", 1);
  auto early = klog::logger("vestral_desktop::early");
  early->warn("before init goes nowhere");
  klog::init("desktop");
  klog::init("second");  // ignored
  klog::logger("vestral_desktop::clipboard")->info("hidden info");
  klog::logger("vestral_desktop::clipboard")->warn("shown warning");
  klog::logger("orvalis_engine")->info("engine info");
  early->warn("after init");
  spdlog::warn("through the free functions");
  EXPECT_EQ(klog::logs_dir(), home.data_root() / "logs");
  const std::string name = only_file_in(klog::logs_dir());
  EXPECT_EQ(name, klog::DailyUtcFileSink::file_name_for("desktop.log", spdlog::log_clock::now()));
  EXPECT_EQ(name.size(), std::string("desktop.log.2026-12-15").size()) << name;
  const std::string text = TempHome::read(klog::logs_dir() / name);
  EXPECT_EQ(text.find("hidden info"), std::string::npos);
  EXPECT_EQ(text.find("before init"), std::string::npos);
  EXPECT_EQ(text.find("\x1b["), std::string::npos);
  for (const char* shown :
       {"WARN vestral_desktop::clipboard: shown warning", "INFO orvalis_engine: engine info",
        "vestral_desktop::early: after init", "WARN desktop: through the free functions"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
}

// Something other than a regular file under a day's name (a FIFO nobody reads, a folder): the
// day's lines are lost, and the logging thread, at start the whole client, never waits on it.
TEST(Log, a_day_file_that_is_no_regular_file_is_skipped_without_waiting) {
  enum class Stand { Fifo, Folder };
  const auto plant = [](const fs::path& path, Stand stand) {
    if (stand == Stand::Fifo) return ::mkfifo(path.c_str(), 0600) == 0;
    return fs::create_directory(path);
  };
  // Runs `work` on a thread; when it has not ended after a long while, a reader lets a writer
  // that waits in its open go, so a failing case fails instead of hanging the suite.
  const auto ends_without_a_reader = [](const std::vector<fs::path>& fifos,
                                        const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    std::vector<int> readers;
    for (const auto& f : fifos) readers.push_back(::open(f.c_str(), O_RDONLY | O_NONBLOCK));
    done.wait();
    for (const int fd : readers)
      if (fd >= 0) ::close(fd);
    return false;
  };
  for (const Stand stand : {Stand::Fifo, Stand::Folder}) {
    SCOPED_TRACE(stand == Stand::Fifo ? "fifo" : "folder");
    // At start: today's name (and tomorrow's, should the date turn meanwhile) is taken.
    {
      TempHome home;
      const fs::path dir = home.data_root() / "logs";
      fs::create_directories(dir);
      const auto now = spdlog::log_clock::now();
      std::vector<fs::path> taken;
      for (const auto when : {now, now + std::chrono::hours(24)}) {
        taken.push_back(dir / klog::DailyUtcFileSink::file_name_for("desktop.log", when));
        ASSERT_TRUE(plant(taken.back(), stand));
      }
      klog::Pipeline p;
      EXPECT_TRUE(ends_without_a_reader(taken, [&] {
        p = klog::build({"desktop", dir, std::nullopt, std::nullopt, "1"});
      }));
      EXPECT_FALSE(p.has_file);
      EXPECT_EQ(p.sinks.size(), 1u);
    }
    // At the turn of the day: that day's lines are lost, the next day's file takes lines again.
    {
      TempHome home;
      const fs::path dir = home.path() / "logs";
      fs::create_directories(dir);
      auto sink = std::make_shared<klog::DailyUtcFileSink>(dir, "desktop.log");
      sink->set_formatter(klog::text_formatter());
      const fs::path blocked = dir / "desktop.log.2026-12-16";
      ASSERT_TRUE(plant(blocked, stand));
      emit(sink, "orvalis", level_enum::info, "late", utc(2026, 12, 15, 23, 59, 59));
      EXPECT_TRUE(ends_without_a_reader({blocked}, [&] {
        emit(sink, "orvalis", level_enum::info, "lost", utc(2026, 12, 16, 0, 0, 1));
      }));
      emit(sink, "orvalis", level_enum::info, "next", utc(2026, 12, 17, 0, 0, 1));
      EXPECT_NE(TempHome::read(dir / "desktop.log.2026-12-15").find("late"), std::string::npos);
      const std::string next = TempHome::read(dir / "desktop.log.2026-12-17");
      EXPECT_NE(next.find("next"), std::string::npos);
      EXPECT_EQ(next.find("lost"), std::string::npos);
    }
  }
}

// Messages carry outside bytes (file names, engine text) that need not be UTF-8; a JSON line
// holding them raw is no JSON, and a reader of the file stops at it.
TEST(Log, json_lines_stay_utf8_whatever_bytes_an_event_carries) {
  TempHome home;
  const auto p = klog::build({"desktop", home.data_root() / "logs", std::nullopt, "1", "1"});
  ASSERT_TRUE(p.has_file);
  const auto when = utc(2026, 12, 15, 17, 13, 8);
  emit(p.sinks[1], "vestral_desktop::config", level_enum::warn,
       "saved as /home/u/\xff\xfe.toml, cut \xe4\xb8", when);
  const std::string text = TempHome::read(home.data_root() / "logs/desktop.log.2026-12-15");
  EXPECT_TRUE(dessaro_core::text::valid_utf8(text)) << text;
  EXPECT_NE(text.find("\"message\":\"saved as /home/u/\xef\xbf\xbd\xef\xbf\xbd.toml, cut "
                      "\xef\xbf\xbd\"}"),
            std::string::npos)
      << text;
}
