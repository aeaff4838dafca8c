#include "serve/runners.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include "common/log.h"
#include "serve/engine.h"
#include "data/json_read.h"
#include "support/text.h"
#include "serve/stderr_clean.h"
#include "texts/i18n.h"

namespace serve::engine {

using dessaro_core::process::Command;
using dessaro_core::process::Output;
using dessaro_core::process::Stdio;

namespace {

Command base_command(const std::vector<std::string>& args) {
  Command command = engine_cli_command();
  command.args(args).env_remove("KELVARN_PARENT_PID").stdin_mode(Stdio::Null);
  return command;
}

std::string unreachable_text() { return std::string(i18n::tr("serve.err.unreachable_plain")); }

// Reads a pipe to its end; a read error keeps what was read.
std::string read_all(dessaro_core::UniqueFd fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return out;
}

}  // namespace

std::string args_for_log(const std::vector<std::string>& args) {
  std::string s = "[";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", \"" : "\"") + args[i] + "\"";
  return s + "]";
}

Command engine_cmd(const std::vector<std::string>& args) {
  Command command = base_command(args);
  command.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  return command;
}

void start_detached(const std::vector<std::string>& args) {
  if (auto child = dessaro_core::process::spawn(engine_cmd(args))) child->detach();
}

void run_blocking(const std::vector<std::string>& args) {
  if (auto child = dessaro_core::process::spawn(engine_cmd(args))) (void)child->wait();
}

std::expected<Output, std::string> engine_output(const std::vector<std::string>& args) {
  auto out = dessaro_core::process::output(base_command(args));
  if (!out) return std::unexpected(unreachable_text());
  return std::move(*out);
}

std::expected<std::string, std::string> engine_run(const std::vector<std::string>& args) {
  auto out = engine_output(args);
  if (!out) return std::unexpected(out.error());
  if (!out->status.success()) return std::unexpected(cli_stderr_error(out->stderr_bytes));
  return std::string(dessaro_core::text::trim(dessaro_core::text::utf8_lossy(out->stdout_bytes)));
}

std::optional<std::string> engine_cmd_capture_within(const std::vector<std::string>& args,
                                                     std::chrono::milliseconds limit) {
  Command command = base_command(args);
  command.stdout_mode(Stdio::Piped).stderr_mode(Stdio::Null);
  auto child = dessaro_core::process::spawn(command);
  if (!child) return std::nullopt;

  // The reader runs apart from the poll loop so a child that fills its pipe cannot stall it.
  // Detached: after a kill it ends by itself when the pipe closes.
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> read = promise->get_future();
  std::thread([fd = std::move(child->stdout_pipe()), promise]() mutable {
    promise->set_value(read_all(std::move(fd)));
  }).detach();

  const auto log = kelvarn_common::log::logger("serve::engine");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto polled = child->try_wait();
    if (!polled) {
      child->kill();
      log->warn("等引擎命令 {} 结束时出错，已终止: {}", args_for_log(args), polled.error().message());
      return std::nullopt;
    }
    if (const auto& status = *polled) {
      std::string bytes = read.get();
      if (!status->success()) return std::nullopt;
      return bytes;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child->kill();
      log->warn("引擎命令 {} 超过 {} 未返回，已终止", args_for_log(args),
                fmt::format("{}s", std::chrono::duration<double>(limit).count()));
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace serve::engine
