#include "serve/gen_jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/tied_child.h"
#include "serve/engine.h"
#include "serve/runners.h"
#include "support/fd_io.h"
#include "texts/i18n.h"

namespace serve::jobs_gen {

using dessaro_core::UniqueFd;
using dessaro_core::process::Stdio;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

std::expected<void, std::error_code> write_private(const std::filesystem::path& path,
                                                   std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(last_error());
  auto wrote = dessaro_core::fd_io::write_all(fd.get(), bytes);
  std::error_code failure = wrote ? std::error_code() : wrote.error();
  if (!failure && ::fsync(fd.get()) != 0) failure = last_error();
  if (!failure && ::close(fd.release()) != 0) failure = last_error();
  if (failure) {
    fd.reset();
    ::unlink(path.c_str());
    return std::unexpected(failure);
  }
  return {};
}

std::filesystem::path input_path_of(const std::filesystem::path& log) {
  std::filesystem::path p = log;
  p.replace_extension("in.txt");
  return p;
}

void remove_round_files(const std::filesystem::path& log) {
  jobs::remove_quietly({input_path_of(log), log});
}

std::expected<PlanCheck, std::error_code> plan_check_spawn(const std::vector<std::string>& consent,
                                                           uint64_t seq) {
  const std::string stem = "orvalis-video-check-" + std::to_string(now_ms()) + "-" +
                           std::to_string(seq) + jobs::process_tag();
  auto out = jobs::temp_path(stem + ".out.log");
  if (!out) return std::unexpected(out.error());
  auto err = jobs::temp_path(stem + ".err.log");
  if (!err) return std::unexpected(err.error());
  jobs::LogPair logs{*out, *err};
  auto out_fd = jobs::create_fresh(logs.out);
  if (!out_fd) return std::unexpected(out_fd.error());
  auto err_fd = jobs::create_fresh(logs.err);
  if (!err_fd) {
    jobs::remove_quietly({logs.out});
    return std::unexpected(err_fd.error());
  }
  std::vector<std::string> argv{"--json"};
  argv.insert(argv.end(), consent.begin(), consent.end());
  argv.insert(argv.end(), {"video", "--plan"});
  auto command = serve::engine::engine_cli_command();
  command.args(argv)
      .env_remove("KELVARN_PARENT_PID")
      .env("KELVARN_NOTICE_CLIENT", "desktop")
      .stdin_mode(Stdio::Null)
      .stdout_file(std::move(*out_fd))
      .stderr_file(std::move(*err_fd));
  auto child = dessaro_core::process::spawn(command);
  if (!child) {
    jobs::remove_quietly({logs.out, logs.err});
    return std::unexpected(child.error());
  }
  return PlanCheck{std::move(*child), std::move(logs)};
}

std::expected<jobs::JobWithLog, std::error_code> gen_spawn(
    const std::string& kind, const std::vector<std::string>& args,
    const std::optional<std::string>& input, uint64_t seq, const std::vector<std::string>& consent,
    const std::optional<PrivateInput>& private_input) {
  // The kind only ever names a subcommand; reduced like an id, it can never leave the folder. The
  // private folder is the user's, not the process's: two clients (or two test processes) counting
  // rounds from 1 in the same millisecond would otherwise replace and remove each other's log.
  auto log = jobs::temp_path("orvalis-" + jobs::safe_name(kind) + "-" + std::to_string(now_ms()) +
                             "-" + std::to_string(seq) + jobs::process_tag() + ".log");
  if (!log) return std::unexpected(log.error());

  std::vector<std::string> argv{"--json", kind};
  if (input) argv.emplace_back("-");
  argv.insert(argv.end(), args.begin(), args.end());

  auto handles = jobs::ndjson_log(*log);
  if (!handles) {
    remove_round_files(*log);
    return std::unexpected(handles.error());
  }
  if (private_input) {
    const auto in_path = input_path_of(*log);
    if (auto wrote = write_private(in_path, private_input->text); !wrote) {
      remove_round_files(*log);
      return std::unexpected(wrote.error());
    }
    argv.insert(argv.end(), {private_input->option, in_path.string()});
  }
  argv.insert(argv.end(), consent.begin(), consent.end());

  auto command = jobs::job_command(argv, true);
  command.stdin_mode(input ? Stdio::Piped : Stdio::Null)
      .stdout_file(std::move(handles->out))
      .stderr_file(std::move(handles->err));
  auto child = vestral_desktop::tied_child::spawn_tied(command);
  if (!child) {
    remove_round_files(*log);
    return std::unexpected(child.error());
  }
  if (input && child->stdin_pipe().valid()) {
    UniqueFd stream = std::move(child->stdin_pipe());
    (void)dessaro_core::fd_io::write_all(stream.get(), *input);
  }
  return jobs::JobWithLog{std::move(*child), std::move(*log)};
}

}  // namespace serve::jobs_gen

namespace serve::jobs {

std::expected<CapturedRun, std::string> plan_run(std::string_view kind,
                                                 serve::engine::TimeLimit limit) {
  auto command = serve::engine::engine_cli_command();
  command.args({"--json", std::string(kind), "--plan"})
      .env_remove("KELVARN_PARENT_PID")
      .stdin_mode(dessaro_core::process::Stdio::Null)
      .stdout_mode(dessaro_core::process::Stdio::Piped)
      .stderr_mode(dessaro_core::process::Stdio::Piped);
  auto out = serve::engine::run_command(command, limit);
  if (!out && out.error().kind == serve::engine::RunFailure::Kind::TimedOut)
    return std::unexpected(std::string(i18n::tr("serve.err.timed_out")));
  if (!out) return std::unexpected(out.error().text());
  return CapturedRun{out->status.success(), std::move(out->stdout_bytes),
                     std::move(out->stderr_bytes)};
}

}  // namespace serve::jobs
