// Following a job's child through its slot: the end is seen once, a stop or a newer run silences
// the watch, and a stop's reaper kills the child and deletes the run's files.
#include "app/core/job_watch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QObject>
#include <filesystem>
#include <fstream>

#include "app/core/run_clock.h"
#include "app_env.h"
#include "support/process.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
namespace proc = dessaro_core::process;
using namespace std::chrono_literals;

// The child gets none of the test's standard streams: a sleep left behind by a killed shell would
// otherwise hold the test runner's output pipe open, and the runner waits for it to close.
proc::Child start(const std::string& script) {
  auto child = proc::spawn(proc::Command("/bin/sh")
                               .arg("-c")
                               .arg(script)
                               .stdin_mode(proc::Stdio::Null)
                               .stdout_mode(proc::Stdio::Null)
                               .stderr_mode(proc::Stdio::Null));
  EXPECT_TRUE(child.has_value());
  return std::move(*child);
}

struct Watched {
  QObject context;
  app::JobSlot slot;
  std::vector<app::JobEnd> ends;
  int ticks = 0;
  bool current = true;

  pid_t watch(proc::Child child) {
    const pid_t pid = child.pid();
    slot.put(std::move(child));
    app::watch_job(
        &context, slot, pid, 20ms, [this] { return current; },
        [this](app::JobEnd end) { ends.push_back(std::move(end)); }, [this] { ++ticks; });
    return pid;
  }
};

// Lets every watch started so far take its next check: a second watch with the same period,
// started now, ticks twice, and each earlier watch's timer is due before its own. The event a
// "the watch stays quiet" check waits on, in place of a fixed window.
void wait_watch_checks() {
  Watched clock;
  clock.watch(start("sleep 30"));
  EXPECT_TRUE(app_test::wait_until([&] { return clock.ticks >= 2; }));
  clock.slot.kill_and_reap();
}

TEST(JobWatch, ReportsTheExitStatusOnceAndEmptiesTheSlot) {
  struct Case {
    std::string script;
    std::optional<int> code;
    std::optional<int> signal;
  };
  const Case cases[] = {{"sleep 0.1; exit 3", 3, std::nullopt},
                        {"sleep 0.1", 0, std::nullopt},
                        {"sleep 0.1; kill -TERM $$", std::nullopt, SIGTERM}};
  for (const auto& c : cases) {
    Watched w;
    w.watch(start(c.script));
    ASSERT_TRUE(app_test::wait_until([&] { return !w.ends.empty(); })) << c.script;
    wait_watch_checks();
    ASSERT_EQ(w.ends.size(), 1u) << c.script;
    ASSERT_TRUE(w.ends[0].has_value());
    EXPECT_EQ(w.ends[0]->code, c.code) << c.script;
    EXPECT_EQ(w.ends[0]->signal, c.signal) << c.script;
    EXPECT_GT(w.ticks, 0) << "the tick runs while the job is alive";
    EXPECT_FALSE(w.slot.occupied());
  }
}

// A tear-down's end asks first: a child that ends on SIGTERM gets to finish its work, one that
// ignores it is killed once the grace has passed; the slot is empty and the child reaped either
// way.
TEST(JobWatch, EndWithinAsksTheChildToEndBeforeKillingIt) {
  struct Case {
    const char* name;
    const char* on_term;  // the shell's trap action
    bool ends_gracefully;
  };
  const Case cases[] = {{"graceful", "echo bye > \"$0.end\"; exit 0", true}, {"deaf", "", false}};
  for (const auto& c : cases) {
    const auto base = app_test::home() / (std::string("end-within-") + c.name);
    const std::string script = std::string("trap '") + c.on_term +
                               "' TERM; : > \"$0.ready\"; while :; do sleep 0.05; done";
    auto child = proc::spawn(proc::Command("/bin/sh").arg("-c").arg(script).arg(base.string()));
    ASSERT_TRUE(child) << c.name;
    const pid_t pid = child->pid();
    app::JobSlot slot;
    slot.put(std::move(*child));
    ASSERT_TRUE(app_test::wait_until([&] {
      return std::filesystem::exists(base.string() + ".ready");
    })) << c.name;
    slot.end_within(300ms);
    EXPECT_FALSE(slot.occupied()) << c.name;
    EXPECT_EQ(std::filesystem::exists(base.string() + ".end"), c.ends_gracefully) << c.name;
    EXPECT_EQ(::kill(pid, 0), -1) << c.name << ": the child was left unreaped";
  }
}

TEST(JobWatch, AStoppedOrReplacedRunIsNeverReported) {
  {  // the stop takes the child out: the watch finds the slot without it and goes quiet
    Watched w;
    w.watch(start("sleep 30"));
    auto taken = w.slot.take();
    ASSERT_TRUE(taken);
    app::Taken{std::move(taken), {}}.reap();
    wait_watch_checks();
    EXPECT_TRUE(w.ends.empty());
  }
  {  // a newer run in the same slot is not the watched child
    Watched w;
    w.watch(start("sleep 0.05"));
    w.slot.put(start("sleep 30"));
    wait_watch_checks();
    EXPECT_TRUE(w.ends.empty());
    EXPECT_TRUE(w.slot.occupied()) << "the newer child stays for its own watch";
    w.slot.kill_and_reap();
  }
  {  // the run counter moved on: the ended child stays for whoever stopped the run
    Watched w;
    w.watch(start("exit 0"));
    w.current = false;
    // The child has ended by now and the watch has looked again since.
    ASSERT_TRUE(app_test::wait_until([&] { return w.slot.poll() != app::JobSlot::Poll::Running; }));
    wait_watch_checks();
    EXPECT_TRUE(w.ends.empty());
    EXPECT_TRUE(w.slot.occupied());
  }
}

TEST(JobWatch, TheReaperKillsTheChildAndDeletesTheFilesOffTheUiThread) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("job-watch-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto log = dir / "run.out.log";
  std::ofstream(log) << "{}\n";
  auto child = start("trap '' TERM; exec sleep 30");
  const pid_t pid = child.pid();
  app::reap_later(app::Taken{std::move(child), {log, dir / "never-made.wav"}});
  EXPECT_TRUE(app_test::wait_until([&] { return !std::filesystem::exists(log); }));
  EXPECT_TRUE(app_test::wait_until([&] { return ::kill(pid, 0) != 0; }))
      << "the child was killed and reaped, not left as a zombie";
  std::filesystem::remove_all(dir);
}

}  // namespace

TEST(RunClock, BusyLinesCountWholeSecondsFromTheFirstFullOne) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  const struct {
    std::chrono::milliseconds after;
    int64_t secs;
    const char* suffix;
  } cases[] = {{0ms, 0, ""}, {999ms, 0, ""}, {1000ms, 1, " · 1s"}, {61500ms, 61, " · 61s"}};
  i18n::EN = true;
  for (const auto& c : cases) {
    EXPECT_EQ(app::whole_seconds(t0, t0 + c.after), c.secs) << c.after.count();
    EXPECT_EQ(app::elapsed_suffix(t0, t0 + c.after), c.suffix) << c.after.count();
  }
  EXPECT_EQ(app::whole_seconds(std::nullopt, t0), 0) << "no start known yet";
  EXPECT_EQ(app::elapsed_suffix(std::nullopt, t0), "");
  i18n::EN = false;
}
