// Shared set-up of the Desktop state tests: one QApplication, a private HOME with the engine
// double first on PATH and its invocation log, and small helpers to wait for background results.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "state_access.h"

namespace app_test {

std::filesystem::path home();
std::filesystem::path double_log();
// The argv of every double invocation logged so far, space-joined.
std::vector<std::string> double_calls();
void clear_double_log();

// Processes events until `done` holds or `ms` pass; returns `done()`. The default limit is far
// above what any wait takes alone: on a loaded two-core machine, with the sanitizers, a double's
// answer can take seconds, and a wait returns as soon as its condition holds.
bool wait_until(const std::function<bool()>& done, int ms = 60000);
// Lets queued renders and background results run.
void settle();
// Waits until no background task runs and the results of those that ran have been applied, so
// nothing more can follow from work already started (a timer still pending aside). The event a
// "nothing else happens" check waits on, in place of a fixed window a late answer could miss.
bool wait_quiet(int ms = 60000);
// The same, with `idle` holding throughout too: no timer the code counts is pending (a poll's
// pause, say), so nothing can start again once the pool is quiet.
bool wait_quiet(const std::function<bool()>& idle, int ms = 60000);

}  // namespace app_test
