#include "app/duplex/ops.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/selection/ops.h"
#include "common/log.h"
#include "common/profile.h"
#include "serve/jobs.h"
#include "support/fd_io.h"
#include "support/private_temp.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace {

const data::engine_defaults::SlotPick* duplex_slot(const Desktop& d) {
  return d.get<DefaultsOps>().state().table.ability("duplex");
}

std::function<void(const std::vector<std::string>&)>& launcher() {
  static std::function<void(const std::vector<std::string>&)> f;
  return f;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

void DuplexOps::set_launcher_for_tests(std::function<void(const std::vector<std::string>&)> f) {
  launcher() = std::move(f);
}

void DuplexOps::open_sound_settings() {
  static const std::vector<std::vector<std::string>> CANDIDATES = {
      {"gnome-control-center", "sound"}, {"systemsettings", "kcm_pulseaudio"}};
  for (const auto& argv : CANDIDATES) {
    if (launcher()) {
      launcher()(argv);
      return;
    }
    if (!on_path(argv.front())) continue;
    dessaro_core::process::Command command(argv.front());
    command.args({argv.begin() + 1, argv.end()})
        .stdin_mode(dessaro_core::process::Stdio::Null)
        .stdout_mode(dessaro_core::process::Stdio::Null)
        .stderr_mode(dessaro_core::process::Stdio::Null);
    if (auto child = dessaro_core::process::spawn(command)) child->detach();
    return;
  }
}

// A started job on its way to the slot; whatever is not adopted is killed and its logs deleted,
// also when the result never reaches the UI thread.
struct DuplexOps::Spawned {
  std::optional<dessaro_core::process::Child> child;
  std::filesystem::path out, err;
  ~Spawned() {
    if (!child) return;
    child->stdin_pipe().reset();
    child->kill();
    (void)child->wait();
    child.reset();
    duplex::remove_logs(out, err);
  }
};

DuplexOps::DuplexOps(Desktop& d)
    : FeatureOps(d), clock_([] { return std::chrono::steady_clock::now(); }) {}

DuplexOps::~DuplexOps() = default;

bool DuplexOps::available() const { return duplex_slot(d_) != nullptr; }

void DuplexOps::start() {
  if (s_.phase != DuplexPhase::Idle) return;
  const auto* slot = duplex_slot(d_);
  if (!slot || !slot->run_id) {
    DuplexState& s = edit();
    s.error = i18n::Message::tr("cap.duplex.no_model");
    s.mic_denied = false;
    return;
  }
  const std::string model = *slot->run_id;
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(data::domain::Domain::duplex)) return;

  DuplexState& s = edit();
  const uint64_t gen = ++s.generation;
  s.phase = DuplexPhase::Loading;
  s.transcript.clear();
  ++s.transcript_base;
  s.mic_level = s.model_level = 0;
  s.started = false;
  s.error.reset();
  s.mic_denied = false;
  s.end_requested_at.reset();
  auto claimed = dessaro_core::private_temp::claim_stem(
      "orvalis-duplex-", kelvarn_common::now_millis(), gen, ".out.log");
  if (!claimed) {
    // Never a guessable name in the shared folder instead: a link planted there would have the
    // job's output written over a file of the user's.
    kelvarn_common::log::logger("duplex")->warn("起全双工子进程失败 error=private temp folder: {}",
                                                claimed.error().message());
    spawn_failed(gen);
    return;
  }
  const std::string stem = claimed->string();
  s.logs =
      std::pair{std::filesystem::path(stem + ".out.log"), std::filesystem::path(stem + ".err.log")};
  const auto [out, err] = *s.logs;

  run_in_background(
      &d_,
      [model, out, err] {
        auto spawned = std::make_shared<Spawned>();
        spawned->out = out;
        spawned->err = err;
        auto child = serve::jobs::duplex_spawn(model, {out, err});
        if (child) {
          spawned->child = std::move(*child);
        } else {
          kelvarn_common::log::warn("duplex", "起全双工子进程失败",
                                    {{"error", child.error().message()}});
          duplex::remove_logs(out, err);
        }
        return spawned;
      },
      [gen](Desktop& d, std::shared_ptr<Spawned> spawned) {
        d.get<DuplexOps>().adopt(gen, spawned);
      },
      on_failure([gen, out, err](Desktop& d, const i18n::Message& why) {
        duplex::remove_logs(out, err);
        d.get<DuplexOps>().spawn_failed(gen, why);
      }));
}

void DuplexOps::adopt(uint64_t gen, const std::shared_ptr<Spawned>& spawned) {
  if (!spawned->child) {
    spawn_failed(gen);
    return;
  }
  if (gen != s_.generation) return;  // the Spawned kills and cleans up as it goes
  if (s_.phase != DuplexPhase::Loading) {
    // An end was asked while loading: the job goes at once, without an error.
    DuplexState& s = edit();
    s.phase = DuplexPhase::Idle;
    s.end_requested_at.reset();
    s.logs.reset();
    Taken taken{std::exchange(spawned->child, std::nullopt), {spawned->out, spawned->err}};
    taken.child->stdin_pipe().reset();
    reap_later(std::move(taken));
    return;
  }
  DuplexState& s = edit();
  s.input = std::move(spawned->child->stdin_pipe());
  const pid_t pid = spawned->child->pid();
  slot_.put(*std::exchange(spawned->child, std::nullopt));
  watch(gen, pid);
}

namespace {
// The job's output as the watch reads it: on the work pool, one read at a time. `reading` and
// `ended` belong to the UI thread; the lock guards the tail against the read that runs meanwhile.
struct OutputReader {
  explicit OutputReader(std::filesystem::path out) : tail(std::move(out)) {}
  std::mutex mu;
  duplex::Tail tail;
  bool reading = false;
  std::optional<JobEnd> ended;  // the job ended while a read ran: the last read follows it
};
}  // namespace

void DuplexOps::watch(uint64_t gen, pid_t pid) {
  auto reader = std::make_shared<OutputReader>(s_.logs->first);
  const auto logs = *s_.logs;
  // The lines written just before the exit are shown before the outcome.
  auto finish_after_last_read = [this, gen, reader, logs](JobEnd status) {
    const bool clean = status && status->success();
    run_in_background(
        &d_,
        [reader, logs, clean] {
          duplex::Batch batch;
          {
            std::lock_guard lock(reader->mu);
            batch = duplex::read_lines(reader->tail.read_new());
          }
          return std::pair{std::move(batch), duplex::outcome_note(logs.first, logs.second, clean)};
        },
        [gen, clean](Desktop& d, std::pair<duplex::Batch, duplex::Outcome> last) {
          DuplexOps& ops = d.get<DuplexOps>();
          (void)ops.apply(gen, last.first);
          ops.finish(gen, clean, std::move(last.second));
        },
        on_failure([gen, logs](Desktop& d, const i18n::Message& why) {
          duplex::remove_logs(logs.first, logs.second);
          d.get<DuplexOps>().finish(gen, false, duplex::Outcome{.error = why});
        }));
  };
  const auto read = [this, gen, reader, finish_after_last_read] {
    if (reader->reading) return;
    reader->reading = true;
    const auto on_batch = [gen, reader, finish_after_last_read](Desktop& d, duplex::Batch batch) {
      reader->reading = false;
      DuplexOps& ops = d.get<DuplexOps>();
      if (const auto applied = ops.apply(gen, batch)) {
        if (!duplex_slot(d) && ops.request_end()) d.notify();
        if (applied->overdue) ops.slot_.signal(SIGKILL);
      }
      if (auto ended = std::exchange(reader->ended, std::nullopt))
        finish_after_last_read(std::move(*ended));
    };
    run_in_background(
        &d_,
        [reader] {
          std::lock_guard lock(reader->mu);
          // Parsed here, off the UI thread, which then only applies what the lines said.
          return duplex::read_lines(reader->tail.read_new());
        },
        on_batch,
        // Output that could not be read this time is read again on the next tick; the session's
        // end comes from the job's exit either way.
        on_failure([on_batch](Desktop& d, const i18n::Message&) { on_batch(d, duplex::Batch{}); }));
  };
  watch_job(
      &d_, slot_, pid, POLL, [this, gen] { return s_.generation == gen; },
      [reader, finish_after_last_read](JobEnd status) {
        if (reader->reading) {
          reader->ended = std::move(status);
          return;
        }
        finish_after_last_read(std::move(status));
      },
      read);
}

bool DuplexOps::spawn_failed(uint64_t gen, std::optional<i18n::Message> why) {
  if (gen != s_.generation) return false;
  DuplexState& s = edit();
  const bool ending = std::exchange(s.end_requested_at, std::nullopt).has_value();
  s.phase = DuplexPhase::Idle;
  s.logs.reset();
  s.mic_denied = false;
  if (!ending) s.error = why ? std::move(*why) : i18n::Message::tr("cap.duplex.failed");
  return true;
}

std::optional<duplex::Applied> DuplexOps::apply(uint64_t gen, const duplex::Batch& batch) {
  if (gen != s_.generation) return std::nullopt;
  // Levels change on almost every pass; only what the page shows is worth a redraw.
  const auto applied = duplex::apply_batch(s_, batch, clock_());
  if (applied.changed) edit();
  return applied;
}

bool DuplexOps::request_end() {
  if (s_.phase != DuplexPhase::Loading && s_.phase != DuplexPhase::Live) return false;
  DuplexState& s = edit();
  if (s.input.valid()) {
    (void)dessaro_core::fd_io::write_all(s.input.get(), "end\n");
    s.input.reset();
  }
  s.phase = DuplexPhase::Ending;
  s.end_requested_at = clock_();
  return true;
}

bool DuplexOps::finish(uint64_t gen, bool clean, duplex::Outcome outcome) {
  if (gen != s_.generation) return false;
  DuplexState& s = edit();
  const bool ending = std::exchange(s.end_requested_at, std::nullopt).has_value();
  s.phase = DuplexPhase::Idle;
  s.input.reset();
  s.logs.reset();
  // A failed exit after the user asked to end (the 8 s kill, say) is no error.
  s.error = clean || !ending ? std::move(outcome.error) : std::nullopt;
  s.mic_denied = outcome.mic_denied && s.error.has_value();
  return true;
}

void DuplexOps::clear() {
  request_end();
  DuplexState& s = edit();
  s.transcript.clear();
  ++s.transcript_base;
  s.mic_level = s.model_level = 0;
  s.started = false;
  s.error.reset();
  s.mic_denied = false;
}

void DuplexOps::shutdown() {
  DuplexState& s = edit();
  ++s.generation;
  s.phase = DuplexPhase::Idle;
  s.input.reset();
  if (auto child = slot_.take()) {
    const auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - since < std::chrono::seconds(2)) {
      const auto status = child->try_wait();
      if (status && *status) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    child->kill();
    (void)child->wait();
  }
  if (auto logs = std::exchange(s.logs, std::nullopt))
    duplex::remove_logs(logs->first, logs->second);
}

}  // namespace vestral_desktop::app
