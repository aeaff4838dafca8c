/*
 * Carries events from the loggers to standard error and a daily file. Every logger from logger()
 * writes into one shared fan-out sink, which is empty until init() fills it with the sinks build()
 * made. init() also stores the filter and resets the levels of loggers handed out earlier, so
 * modules may fetch theirs at any time. warn() parks its fields in a thread-local for the length
 * of one call, where the formatters pick them up. The daily sink chooses its file from each
 * event's own time.
 */
#include "common/log.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <span>

#include "common/config.h"
#include "common/export_dir.h"
#include "common/log_detail.h"
#include "common/profile.h"
#include "support/fd_io.h"
#include "support/note.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace kelvarn_common::log {

namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view word) {
  std::string lower(word);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  using L = spdlog::level::level_enum;
  static const std::pair<std::string_view, L> names[] = {
      {"trace", L::trace},  {"debug", L::debug}, {"info", L::info}, {"warn", L::warn},
      {"warning", L::warn}, {"error", L::err},   {"off", L::off}};
  for (const auto& [n, l] : names)
    if (lower == n) return l;
  return std::nullopt;
}

// Spaces are not allowed and nothing is trimmed, so "info, warn" fails as a whole because of its
// second part.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (const char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string_view level_word(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::err:
      return "ERROR";
    // Critical has no word of its own in the output and shows as ERROR.
    case spdlog::level::critical:
      return "ERROR";
    default:
      return "OFF";
  }
}

// gmtime_r fills a local struct; plain gmtime shares one buffer between threads.
std::tm utc_of(spdlog::log_clock::time_point when) {
  const time_t t = spdlog::log_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

std::string utc_stamp(spdlog::log_clock::time_point when) {
  const auto tm = utc_of(when);
  // The remainder is the part below a second: 5123456 microseconds give 5 seconds and 123456.
  // Times before 1970 can leave a negative remainder, which is written as 0.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count() %
      1000000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros < 0 ? 0 : micros);
}

// JSON is UTF-8: bytes of outside text that are not (a file name, an engine's message) become
// U+FFFD, so every line stays one JSON object a reader can take.
void json_escape(std::string& out, std::string_view raw) {
  // `lossy` stays empty when `raw` is valid, and that emptiness selects `raw` below. It is
  // declared out here because the view may point into it throughout the loop.
  std::string lossy;
  if (!dessaro_core::text::valid_utf8(raw)) lossy = dessaro_core::text::utf8_lossy(raw);
  const std::string_view s = lossy.empty() ? raw : std::string_view(lossy);
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
}

// The fields of the event being logged on this thread: the loggers are synchronous, so the
// formatters run on the thread that set them, within the one call.
thread_local std::span<const Field> event_fields;

// Clearing on destruction matters: the span points into the caller's list, and the next plain
// event on this thread would otherwise print fields that no longer exist. It clears and does not
// restore, so two must not be nested on a thread.
class FieldsOfEvent {
 public:
  explicit FieldsOfEvent(std::span<const Field> fields) { event_fields = fields; }
  ~FieldsOfEvent() { event_fields = {}; }
  FieldsOfEvent(const FieldsOfEvent&) = delete;
  FieldsOfEvent& operator=(const FieldsOfEvent&) = delete;
};

// Level and target words of the text line: "2026-12-15T17:13:08.123456Z  WARN target: message".
class TextFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string head = utc_stamp(msg.time) + " ";
    dest.append(head.data(), head.data() + head.size());
    // The colour sink paints the bytes between these two offsets into `dest`, so each must be
    // taken exactly before and after the level is appended.
    msg.color_range_start = dest.size();
    // Padding to five places lines up " WARN" with "ERROR".
    const std::string level = fmt::format("{:>5}", level_word(msg.level));
    dest.append(level.data(), level.data() + level.size());
    msg.color_range_end = dest.size();
    std::string tail = fmt::format(" {}: {}", msg.logger_name, msg.payload);
    for (const Field& f : event_fields) {
      tail += fmt::format(" {}=\"", f.name);
      json_escape(tail, f.value);
      tail += '"';
    }
    tail += '\n';
    dest.append(tail.data(), tail.data() + tail.size());
  }
  // The formatter holds no state, so a new one equals a copy.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<TextFormatter>();
  }
};

class JsonFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string line = "{\"timestamp\":\"" + utc_stamp(msg.time) + "\",\"level\":\"";
    line += level_word(msg.level);
    line += "\",\"fields\":{\"message\":\"";
    json_escape(line, std::string_view(msg.payload.data(), msg.payload.size()));
    line += '"';
    for (const Field& f : event_fields) {
      line += ",\"";
      json_escape(line, f.name);
      line += "\":\"";
      json_escape(line, f.value);
      line += '"';
    }
    line += "},\"target\":\"";
    json_escape(line, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    line += "\"}\n";
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<JsonFormatter>();
  }
};

// Process-wide state: every logger writes into one fan-out sink that init() fills, so loggers
// made before init() start writing once it has run.
struct State {
  // Guards `loggers` and `filter`; the fan-out sink has a lock of its own.
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  // std::less<> allows lookup by string_view without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  // Dereferenced unchecked, here and in from_env and build: DEFAULT_FILTER must always parse.
  Filter filter = *Filter::parse(DEFAULT_FILTER);
  std::atomic<bool> initialised{false};
};

State& state() {
  static State* s = new State();  // lives until the process ends; threads may log during exit
  return *s;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

// One malformed directive rejects the whole text, so a filter is never half applied. Empty parts
// are skipped, but text with no directive at all is rejected too.
std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter f;
  bool any = false;
  size_t start = 0;
  for (;;) {
    const size_t comma = directives.find(',', start);
    const std::string_view part = directives.substr(start, comma - start);
    if (!part.empty()) {
      const size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        // A bare word is a level if it can be, otherwise a target recorded from trace up: `info`
        // sets the default level, `orvalis` opens everything whose target begins with it.
        if (auto l = parse_level(part)) {
          f.directives_.push_back({"", *l});
        } else if (valid_target(part)) {
          f.directives_.push_back({std::string(part), spdlog::level::trace});
        } else {
          return std::nullopt;
        }
      } else {
        const auto target = part.substr(0, eq);
        const auto l = parse_level(part.substr(eq + 1));
        if (!l || !valid_target(target)) return std::nullopt;
        f.directives_.push_back({std::string(target), *l});
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!any) return std::nullopt;
  return f;
}

Filter Filter::from_env() {
  if (auto var = env("SPDLOG_LEVEL"))
    if (auto f = parse(*var)) return *f;
  return *parse(DEFAULT_FILTER);
}

// With "orvalis=info,warn", `orvalis::db` matches the seven-character prefix and gets info, while
// `vestral_desktop::clipboard` gets warn. Matching is by plain text, so `orvalis2` matches as
// well.
spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  // Without a bare level only the named targets are recorded.
  spdlog::level::level_enum level = spdlog::level::off;
  size_t best = 0;
  for (const auto& d : directives_) {
    if (d.target.empty()) {
      // The bare level applies only while no named target has matched, so its place in the list
      // does not matter.
      if (best == 0) level = d.level;
      continue;
    }
    // `>=` lets the later of two equal targets win.
    if (target.substr(0, d.target.size()) == d.target && d.target.size() >= best) {
      best = d.target.size();
      level = d.level;
    }
  }
  return level;
}

std::unique_ptr<spdlog::formatter> text_formatter() { return std::make_unique<TextFormatter>(); }
std::unique_ptr<spdlog::formatter> json_formatter() { return std::make_unique<JsonFormatter>(); }

DailyUtcFileSink::DailyUtcFileSink(fs::path dir, std::string prefix)
    : dir_(std::move(dir)), prefix_(std::move(prefix)) {
  // Opening right away lets build() ask opened() before it adopts the sink.
  open_for(spdlog::log_clock::now());
}

std::string DailyUtcFileSink::file_name_for(std::string_view prefix,
                                            spdlog::log_clock::time_point when) {
  const auto tm = utc_of(when);
  return fmt::format("{}.{:04}-{:02}-{:02}", prefix, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void DailyUtcFileSink::open_for(spdlog::log_clock::time_point when) {
  const std::string name = file_name_for(prefix_, when);
  // The usual case, one comparison per event. After a failed open the descriptor is invalid, so
  // the next event tries again.
  if (name == current_name_ && fd_.valid()) return;
  current_name_ = name;
  // A FIFO under the day's name would hold the logging thread in its open (at start the whole
  // client, before any window): only a regular file takes the lines.
  auto opened = dessaro_core::fd_io::open_regular_for_writing(
      dir_ / name, O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
  // On failure the old descriptor is dropped too, so lines of the new day do not end up in
  // yesterday's file.
  fd_ = opened ? std::move(*opened) : dessaro_core::UniqueFd();
  struct stat st {};
  // A day's file an older build made 0644 is the user's alone from now on.
  if (fd_.valid() && ::fstat(fd_.get(), &st) == 0 && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0)
    (void)::fchmod(fd_.get(), 0600);
}

// base_sink holds its mutex around this call, so the name and descriptor need no further lock.
void DailyUtcFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  open_for(msg.time);
  if (!fd_.valid()) return;
  spdlog::memory_buf_t buf;
  formatter_->format(msg, buf);
  (void)!::write(fd_.get(), buf.data(), buf.size());  // a lost line is all a full disk costs
}

Settings settings_from_env(std::string_view name) {
  // The values are matched to the struct by position: a member added to Settings in the middle
  // needs its value at the same place here.
  return Settings{std::string(name),       logs_dir(),      env("SPDLOG_LEVEL"),
                  env("KELVARN_LOG_JSON"), env("NO_COLOR"), ::isatty(STDERR_FILENO) == 1};
}

Pipeline build(const Settings& s) {
  Pipeline p;
  p.filter = *Filter::parse(DEFAULT_FILTER);
  if (s.filter_var)
    if (auto f = Filter::parse(*s.filter_var)) p.filter = *f;
  // Exact matches only: "TRUE" or "yes" keep text lines.
  const bool json = s.json_var && (*s.json_var == "true" || *s.json_var == "1");
  const bool colour = s.stderr_is_terminal && !(s.no_color && !s.no_color->empty());

  auto terminal = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(
      colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  terminal->set_formatter(text_formatter());
  // The loggers have already filtered, so the sink lets every level through.
  terminal->set_level(spdlog::level::trace);
  p.sinks.push_back(terminal);

  std::error_code ec;
  (void)dessaro_log::diag::make_logs_dir(s.logs_dir);
  // The folder's presence decides, not the result of creating it. Without a folder or an open file
  // the pipeline has standard error alone.
  if (fs::is_directory(s.logs_dir, ec)) {
    auto file = std::make_shared<DailyUtcFileSink>(s.logs_dir, s.name + ".log");
    if (file->opened()) {
      // JSON concerns the file only; standard error keeps the text form.
      file->set_formatter(json ? json_formatter() : text_formatter());
      p.sinks.push_back(file);
      p.has_file = true;
    }
  }
  return p;
}

void init(std::string_view name) {
  State& st = state();
  // The first caller alone goes on. A second thread returns at once, possibly before the sinks are
  // in place.
  if (st.initialised.exchange(true)) return;
  // Built before the lock is taken, so file system work does not hold up threads calling logger().
  Pipeline p = build(settings_from_env(name));
  std::lock_guard lock(st.mutex);
  st.filter = p.filter;
  st.fan_out->set_sinks(p.sinks);
  // These loggers got their levels from the default filter.
  for (auto& [target, lg] : st.loggers) lg->set_level(st.filter.level_for(target));
  // Code that logs through spdlog's own free functions lands in the same outputs, under the
  // program's name as its target.
  auto fallback = std::make_shared<spdlog::logger>(std::string(name), st.fan_out);
  fallback->set_level(st.filter.level_for(name));
  spdlog::set_default_logger(fallback);
}

// The same target yields the same logger, and the map keeps it for the life of the process. Lookup
// and creation share one lock, so two threads cannot create a target twice.
std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  State& st = state();
  std::lock_guard lock(st.mutex);
  if (auto it = st.loggers.find(target); it != st.loggers.end()) return it->second;
  auto lg = std::make_shared<spdlog::logger>(std::string(target), st.fan_out);
  lg->set_level(st.filter.level_for(target));
  st.loggers.emplace(std::string(target), lg);
  return lg;
}

void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  const auto lg = logger(target);
  // The guard needs a name: a temporary would be destroyed at the end of this statement and clear
  // the fields before the event is written.
  const FieldsOfEvent held(std::span<const Field>(fields.begin(), fields.size()));
  // Passing the message as an argument keeps braces in it from being read as format placeholders.
  lg->warn("{}", message);
}

fs::path logs_dir() { return profile::root() / "logs"; }

// Only forms the path, creating nothing; a config that fails to load or a missing export folder is
// passed on as the error.
std::expected<fs::path, Error> default_export_dest(uint64_t millis) {
  auto cfg = config::Config::load();
  if (!cfg) return std::unexpected(cfg.error());
  auto folder = export_dir::resolve_for_write(*cfg);
  if (!folder) return std::unexpected(folder.error());
  return *folder / fmt::format("orvalis-logs-{}.zip", millis);
}

}  // namespace kelvarn_common::log
