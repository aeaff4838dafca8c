// The speed test's engine calls: the tied `bench` run with its result and log files, the reader of
// the result file, the wording of an engine-internal failure and the `bench export` command; plus
// the CUDA backend offer's calls (its download log reader and the dismissal). Blocking and
// stateless; the bench and cuda features call them from background work and own the files.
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

#include "serve/jobs.h"
#include "support/process.h"

namespace serve::bench {

// One finished run as the engine's result file tells it.
struct BenchView {
  std::string task = "chat";
  std::string task_label;
  std::string model;
  std::optional<double> load_s;
  std::optional<double> ttft_ms;
  std::optional<double> decode_tok_per_s;
  std::optional<double> ms_per_page;
  std::optional<double> output_tok_per_s;
  std::optional<double> ms_per_item;
  std::optional<double> items_per_s;
  std::optional<double> realtime_factor;
  std::optional<double> ms_per_audio_min;
  std::optional<double> seconds_per_image;
  std::optional<double> images_per_min;
  std::optional<double> seconds_per_clip_second;
  std::optional<double> total_seconds;
  std::optional<double> first_chunk_ms;
  std::optional<double> decisions_per_s;
  std::optional<double> ms_per_decision;
  std::optional<double> bases_per_s;
  std::optional<double> peak_gb;
  std::optional<std::string> record_id;
  bool endpoint = false;
  bool operator==(const BenchView&) const = default;
};

// A started run: the child and its two files (the caller removes both when the run ends).
struct BenchJob {
  dessaro_core::process::Child child;
  std::filesystem::path result;
  std::filesystem::path log;
};

// "orvalis-bench-<pid>-<gen>" in the private temporary folder, ".json" and ".log".
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::error_code> run_files(
    uint64_t gen);

// Starts `--json bench <model> <consent…>` tied, with KELVARN_NOTICE_CLIENT=desktop, standard
// input null, standard output to the result file and standard error to the log. Both files are
// created exclusively with mode 0600; every failure removes whichever of them was made.
std::expected<BenchJob, std::error_code> bench_spawn(const std::string& model, uint64_t gen,
                                                     const std::vector<std::string>& consent);

// The result document (an object, or an array whose first element is one); nothing when it is not
// JSON, an empty array or has no "summary" object.
std::optional<BenchView> parse_result(std::string_view text);
std::optional<BenchView> bench_read(const std::filesystem::path& result);

// The label of a task key in the current language; an unknown key is its own label.
std::string task_label(std::string_view task);

// Whether an error line comes from the engine's own inference code (after leading blanks).
bool is_engine_internal(std::string_view line);
// The user's text for the last error line of a failed run: engine-internal lines become the
// "failed_engine" text, anything else is shown as it is.
std::string bench_failure_message(std::string_view line);

struct Exported {
  std::string text;
  std::optional<std::string> path;
  bool operator==(const Exported&) const = default;
};
// The error of a failed export from its standard error: "warn:" lines never count as the reason.
std::string export_error(std::string_view stderr_bytes);
std::expected<Exported, std::string> parse_export_reply(std::string_view stdout_bytes);

// `--json bench export <record> [--out]`, run to completion.
std::expected<Exported, std::string> export_json(const std::string& record_id, bool to_file);
std::expected<std::string, std::string> bench_export_file(const std::string& record_id);

}  // namespace serve::bench

namespace serve::cuda {

// (percent, MB/s) of the newest download progress line of a backend download log.
using Progress = std::pair<std::string, std::string>;
std::optional<Progress> parse_progress(std::string_view log_text);
// The last error of the log: a line's "error"."message" or the "message" of an "error" line.
std::optional<std::string> parse_error(std::string_view log_text);

std::optional<Progress> read_progress(const std::filesystem::path& log);
std::optional<std::string> read_error(const std::filesystem::path& log);

// The download log as its poll reads it: at each read only what was appended since the last, the
// newest progress and the last error kept, so a poll's work and memory do not grow with the log.
// Every line is parsed, so a read takes at most BUDGET bytes (a few milliseconds of parsing);
// progress lines come far slower than that.
struct LogWatch {
  static constexpr size_t BUDGET = 256u << 10;
  explicit LogWatch(std::filesystem::path path, size_t budget = BUDGET)
      : log(std::move(path), "\n", budget) {}
  // Reads what is new; `finished`: the download has exited, so up to the end, every line.
  void read(bool finished);

  dessaro_core::LogFollow log;
  std::optional<Progress> progress;
  std::optional<std::string> error;
};

// `__dismiss-cuda-prompt`: the engine stops recommending the backend; the outcome is not reported.
void dismiss_prompt();

}  // namespace serve::cuda
