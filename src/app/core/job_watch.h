// Following an engine job to its end. The job's child sits in a `JobSlot`; a timer on the UI
// thread checks, without blocking, that the slot still holds the child it started and whether it
// has ended. A stop takes the child out of the slot instead and hands it, with the run's files, to
// a reaper on the work pool, so the UI thread never waits for a process.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "app/core/background.h"
#include "app/core/job_slot.h"

namespace vestral_desktop::app {

// What a stop hands over for clean-up: the child (if it was still held) and the run's files.
struct Taken {
  std::optional<dessaro_core::process::Child> child;
  std::vector<std::filesystem::path> files;

  // Kills and waits for the child, then deletes the files; every failure is ignored.
  void reap() {
    if (child) {
      child->kill();
      (void)child->wait();
      child.reset();
    }
    for (const auto& file : files) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
    files.clear();
  }
};

// Reaps on the work pool; for stops made while the window runs.
inline void reap_later(Taken taken) {
  if (!taken.child && taken.files.empty()) return;
  work_pool().start([taken = std::make_shared<Taken>(std::move(taken))] { taken->reap(); });
}

// How a watched job ended: its exit status, none when it could not be read.
using JobEnd = std::optional<dessaro_core::process::ExitStatus>;

// Checks `slot` every `every` until the child started as `pid` ends, then calls
// `on_end(context, status)`. `on_tick(context)` runs after each check that found it running
// (reading progress, say). The watch stops quietly once `current()` is false (the run was
// stopped or replaced) or the slot no longer holds that child. Timers belong to `context`, so none
// fires after it is gone; `slot` must live as long as `context`.
inline void watch_job(QObject* context, JobSlot& slot, pid_t pid, std::chrono::milliseconds every,
                      std::function<bool()> current, std::function<void(JobEnd)> on_end,
                      std::function<void()> on_tick = {}) {
  QTimer::singleShot(every, context,
                     [context, &slot, pid, every, current = std::move(current),
                      on_end = std::move(on_end), on_tick = std::move(on_tick)]() mutable {
                       if (!current()) return;
                       auto check = slot.check_ended(pid);
                       switch (check.kind) {
                         case JobSlot::Check::Kind::Gone:
                           return;
                         case JobSlot::Check::Kind::Ended:
                           return on_end(std::move(check.status));
                         case JobSlot::Check::Kind::Running:
                           break;
                       }
                       if (on_tick) on_tick();
                       if (!current()) return;
                       watch_job(context, slot, pid, every, std::move(current), std::move(on_end),
                                 std::move(on_tick));
                     });
}

}  // namespace vestral_desktop::app
