// The runners every engine call goes through: the null-stream command for detached or waited
// starts, full output, trimmed text with a cleaned error, and the captures of engine.h. All remove
// KELVARN_PARENT_PID and give the tool an empty standard input. All block; run them off the UI
// thread.
//
// Every one-shot command (all but the detached start) runs within a time limit, and while it runs
// it is listed process-wide, so that quitting can kill and reap whatever is still running and a
// background task waiting on a hung tool returns at once (shut_down_commands).
//
// A command that only reads (joinable_read) and is asked while an identical one runs (the same
// arguments, environment and streams) joins that run instead of starting the tool again: one
// process, and each caller takes its outcome, in the order they asked, within its own limit and
// cancel flag. A read never joins a run that began before some other command started, since that
// command may have changed the answer; a read asked once the run has ended runs the tool again.
// This holds for answers that nothing but commands run here can change: a job ending (a download,
// an index, an import) changes lists without one, and only a later read sees that.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "serve/engine.h"
#include "support/cancel.h"
#include "support/process.h"
#include "texts/message.h"

namespace serve::engine {

// The located tool with `args`; all three streams null; not started.
dessaro_core::process::Command engine_cmd(const std::vector<std::string>& args);

// Starts and forgets (a reaper collects the child); failures are ignored. The child is not
// listed: this is how the engine server starts, and it outlives the client.
void start_detached(const std::vector<std::string>& args);
// Sets (or, without a value, removes) a variable of this process's environment at a moment when
// no command is being started: starting one copies the environment, and a change at the same time
// could free what the copy reads. For callers that switch the environment while background work
// runs.
void set_env_var(const std::string& name, const std::optional<std::string>& value);
// Starts and waits for the end or `limit`; status and failures are ignored.
void run_blocking(const std::vector<std::string>& args, TimeLimit limit);

// Both streams and the status. A start failure or a refused start (quitting) give the
// "unreachable" message, a tool still running at `limit` the "did not answer in time" one.
// A raised `cancel` ends the command like a start failure.
std::expected<dessaro_core::process::Output, i18n::Message> engine_output(
    const std::vector<std::string>& args, TimeLimit limit = QUICK_LIMIT,
    const dessaro_core::cancel::Cancel* cancel = nullptr);

// Trimmed standard output on status 0, else the cleaned standard error (verbatim).
std::expected<std::string, i18n::Message> engine_run(
    const std::vector<std::string>& args, TimeLimit limit = QUICK_LIMIT,
    const dessaro_core::cancel::Cancel* cancel = nullptr);

// Standard output on status 0. Otherwise why not, in the user's words: the engine cannot be
// reached, with the reason where there is one (the system's, when the tool could not be started;
// the tool's cleaned standard error, when it failed), or it did not answer within `limit`.
std::expected<std::string, i18n::Message> engine_capture(const std::vector<std::string>& args,
                                                         TimeLimit limit = QUICK_LIMIT);

// The engine commands that only read, the ones whose identical runs are joined: settings, lists,
// status and abilities. Never one that changes anything (set, load, unload, download, delete …) or
// that refreshes what the engine keeps (`list --json --refresh`).
bool joinable_read(const std::vector<std::string>& args);

// engine_cmd_capture of a read (which joins an identical run like every runner does).
std::optional<std::string> engine_read(const std::vector<std::string>& args,
                                       TimeLimit limit = QUICK_LIMIT);
// Once a reply of at least LARGE_REPLY_BYTES and what was parsed from it are freed, hands the
// heap's free pages back to the system. glibc keeps a worker thread's arena at its peak otherwise,
// so one large reply would stay resident for the rest of the session.
inline constexpr size_t LARGE_REPLY_BYTES = size_t(1) << 20;
void give_back_after_large_reply(size_t reply_bytes);
// How many callers are waiting right now on a read that another caller started.
size_t shared_read_waiters();

// Standard output on status 0 within `limit`; standard error goes to null.
std::optional<std::string> engine_cmd_capture_within(const std::vector<std::string>& args,
                                                     std::chrono::milliseconds limit);

// Why run_command gave no output.
struct RunFailure {
  enum class Kind {
    NotStarted,  // the tool could not be started, or the client is quitting
    TimedOut,    // still running at the limit: killed and reaped
    WaitFailed,  // its end could not be observed: killed and reaped
    Cancelled,   // its caller raised the cancel flag: killed and reaped
  };
  Kind kind;
  std::error_code error;  // why it did not start or could not be waited for; none for a time-out
  // The system's description of `error`, or "timed out".
  std::string text() const;
};

// Starts `command`, reads whichever of its standard output and error are piped as the data comes,
// and gives both with the exit status once it has ended. A child still running at `limit`, or
// when `cancel` is raised, is killed and reaped; a joined read only once every caller waiting for
// it has given up (each of them returns at its own limit or cancel). The child is listed for
// shut_down_commands while it runs. Warnings name the command's arguments, never its environment.
std::expected<dessaro_core::process::Output, RunFailure> run_command(
    const dessaro_core::process::Command& command, TimeLimit limit,
    const dessaro_core::cancel::Cancel* cancel = nullptr);

// The client is quitting: kills every listed command, waits briefly until their runners have
// reaped them, and refuses every later start (NotStarted), so a background task blocked on a hung
// tool returns promptly and starts nothing new. Detached starts and tied jobs are not affected.
void shut_down_commands();

// "[\"a\", \"b\"]": an argument list as the warnings print it.
std::string args_for_log(const std::vector<std::string>& args);

}  // namespace serve::engine
