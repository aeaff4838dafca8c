// A Host that records every operation the tray asks of it, in order, and answers reads from
// fields the test sets.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tray/actions.h"
#include "tray/host.h"

namespace tray_test {

// Operations and questions with a side effect go into one log, whose order the tests compare
// exactly. Plain reads such as engine_up or awaiting_model stay out of it, so the expected lists
// need not change when the tray reads state more or less often.
class FakeHost : public tray::Host {
 public:
  tray::Snapshot snap;
  bool up = false;
  tray::UpdatePhase phase = tray::UpdatePhase::Idle;
  bool about = false;
  bool window = true;
  std::optional<std::string> ft, imported;
  std::string default_model = "default-model";
  // Decides the answer of open_capability_landing: true means the landing page opened, false sends
  // the tray to plain navigation.
  bool has_landing = false;
  // The answer of ensure_model_or_prompt. False stands for a model that is missing; the test must
  // set awaiting itself, since the fake does not do so.
  bool model_ready = true;
  std::optional<std::uint8_t> awaiting;
  bool downloading = false;
  // Atomic because the test clears it on its own thread while a stop command polls it on a worker.
  std::atomic<bool> hold_stop{false};  // the stop commands block while set

  // Returns a copy made under the lock, so the caller can compare it while a background stop is
  // still adding entries.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

  tray::Snapshot snapshot() const override {
    // Unlike the other reads this one is logged, which lets a test see when a snapshot was taken.
    log("snapshot");
    return snap;
  }
  bool engine_up() const override { return up; }
  tray::UpdatePhase update_phase() const override { return phase; }
  bool settings_tab_is_about() const override { return about; }
  bool has_main_window() const override { return window; }
  void show_main_window() override { log("show"); }
  void close_to_tray() override { log("close_to_tray"); }
  void navigate(std::uint8_t page) override { log("navigate " + std::to_string(page)); }
  void select_about_tab() override { log("about_tab"); }
  void restart_for_update() override { log("restart_for_update"); }
  void install_update() override { log("install_update"); }
  void download_update() override { log("download_update"); }
  void check_update() override { log("check_update"); }
  void start_engine() override { log("start_engine"); }
  void stop_engine() override { log("stop_engine"); }
  void unload_all_residents() override { log("unload_all"); }
  void poll_engine() override { log("poll_engine"); }
  // The capability number is ignored, so one path answers for all capabilities; the same holds for
  // the imported path and the default model.
  std::optional<std::string> selected_ft_path(std::uint8_t) const override { return ft; }
  std::optional<std::string> selected_imported_path(std::uint8_t) const override {
    return imported;
  }
  std::string domain_model(std::uint8_t) const override { return default_model; }
  bool open_capability_landing(std::uint8_t d, const std::string& model) override {
    // The question is logged before the answer is known, with the chosen model in it. That is how
    // tests see which model was picked even when no landing opens.
    log("landing? " + std::to_string(d) + " " + model);
    if (has_landing) log("open_capability " + std::to_string(d));
    return has_landing;
  }
  bool ensure_model_or_prompt(std::uint8_t d) override {
    log("ensure " + std::to_string(d));
    return model_ready;
  }
  std::optional<std::uint8_t> awaiting_model() const override { return awaiting; }
  bool download_running() const override { return downloading; }
  void confirm_model_download() override { log("confirm_download"); }
  void set_engine_user_stopped(bool stopped) override {
    log(stopped ? "user_stopped true" : "user_stopped false");
  }
  void stop_engine_when_idle() override {
    // Logged before blocking, so a test can wait for this entry and know that the stop is under
    // way but has not returned. It sleeps in 1 ms steps until released and therefore must not be
    // run held on the thread that is to release it.
    log("serve stop --when-idle");
    while (hold_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop_engine_now() override {
    log("serve stop");
    while (hold_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void quit_application() override { log("quit"); }

 private:
  void log(std::string what) const {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(what));
  }
  // The lock and the log are mutable because snapshot is const and still has to record its call.
  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
};

// Keeps background work and timers until the test runs them.
class FakeScheduler : public tray::Scheduler {
 public:
  // The two halves are stored apart and nothing ties them together: the test has to run work
  // before then, as a real scheduler would.
  struct Task {
    std::function<void()> work, then;
  };
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> then;
  };
  std::vector<Task> tasks;
  std::vector<Timer> timers;

  // Returns at once without running anything, so whatever the log holds right after a call was
  // done by the tray itself and not by its background work.
  void background(std::function<void()> work, std::function<void()> then) override {
    tasks.push_back({std::move(work), std::move(then)});
  }
  void after(std::chrono::milliseconds delay, std::function<void()> then) override {
    timers.push_back({delay, std::move(then)});
  }
};

}  // namespace tray_test
