// Generation rounds and media plans: the tied job of one local image round (one log that both
// output streams append to, plus an optional private input file beside it), the private-file
// writer, the clean-up of a round's files, and the music and video plan queries. The media
// generation and batch transcription features call the round functions; the music and video
// pages call the plan queries. All block; call them from background tasks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "serve/engine.h"
#include "serve/jobs.h"

namespace serve::jobs_gen {

// A file the job reads by path instead of standard input: written beside the round's log as
// "<log stem>.in.txt" and passed as `option` followed by that path after the caller's arguments.
struct PrivateInput {
  std::string option;
  std::string text;
};

// Starts the round "orvalis-<kind>-<ms>-<seq>-<pid>.log": arguments "--json", kind, "-" when
// `input` is given (the text is then written to the child's input before this returns), the
// caller's arguments, the private input's option and path, then `consent`. A round that cannot be
// started leaves no file behind.
std::expected<jobs::JobWithLog, std::error_code> gen_spawn(
    const std::string& kind, const std::vector<std::string>& args,
    const std::optional<std::string>& input, uint64_t seq, const std::vector<std::string>& consent,
    const std::optional<PrivateInput>& private_input = std::nullopt);

// Creates `path` exclusively (an existing file is an error and stays untouched), mode 0600, writes
// all bytes and flushes them to disk; a failed write or flush leaves no file behind.
std::expected<void, std::error_code> write_private(const std::filesystem::path& path,
                                                   std::string_view bytes);

// The video pre-check before a submission: "--json", the consent arguments, "video", "--plan",
// with KELVARN_NOTICE_CLIENT=desktop, no KELVARN_PARENT_PID and an empty input. Its two outputs go
// to new private files "orvalis-video-check-<ms>-<seq>-<pid>.{out,err}.log", which the caller reads
// and removes once the child has ended.
struct PlanCheck {
  dessaro_core::process::Child child;
  jobs::LogPair logs;
};
std::expected<PlanCheck, std::error_code> plan_check_spawn(const std::vector<std::string>& consent,
                                                           uint64_t seq);

// The round's input file: the log path with the extension "in.txt".
std::filesystem::path input_path_of(const std::filesystem::path& log);
// Deletes the round's input file, then its log; never fails.
void remove_round_files(const std::filesystem::path& log);

}  // namespace serve::jobs_gen

namespace serve::jobs {

// Both outputs of "--json <music|video> --plan", whatever its exit status; a tool that cannot be
// started gives the system's error text, one that does not answer within `limit` the "did not
// answer in time" text in the interface language.
std::expected<CapturedRun, std::string> plan_run(
    std::string_view kind, serve::engine::TimeLimit limit = serve::engine::WORK_LIMIT);

// The plan made by the feature's reader (`parse_plan`: standard output, standard error -> a plan
// or an error text), or the start error.
template <class ParsePlan>
auto music_plan(ParsePlan&& parse_plan)
    -> decltype(parse_plan(std::string_view{}, std::string_view{})) {
  auto run = plan_run("music");
  if (!run) return std::unexpected(run.error());
  return parse_plan(std::string_view(run->out), std::string_view(run->err));
}

template <class ParsePlan>
auto video_plan(ParsePlan&& parse_plan)
    -> decltype(parse_plan(std::string_view{}, std::string_view{})) {
  auto run = plan_run("video");
  if (!run) return std::unexpected(run.error());
  return parse_plan(std::string_view(run->out), std::string_view(run->err));
}

}  // namespace serve::jobs
