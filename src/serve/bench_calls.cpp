/*
 * Runs a model benchmark through the engine's command line and reads back what it wrote, then does
 * the same kind of log reading for a CUDA download. A benchmark starts in `bench_spawn`, which
 * ties the child's output to two fresh temporary files; `bench_read` later turns the result file
 * into a `BenchView`, and the export calls ask the engine again by record id. The CUDA half scans
 * JSON lines for the latest progress and error, either over a whole log or piece by piece through
 * `LogWatch`, which keeps the last values it found.
 */
#include "serve/bench_calls.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

#include "common/tied_child.h"
#include "data/json_read.h"
#include "serve/argv.h"
#include "serve/jobs.h"
#include "serve/runners.h"
#include "support/read_file.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace serve::bench {

using nlohmann::json;

namespace {

// Integers and fractions both come back as double; a missing key, null, a string or a boolean
// gives none, so an absent measurement stays distinct from a measured 0.
std::optional<double> number(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

struct TaskKey {
  std::string_view task;
  std::string_view label_key;
};
constexpr std::array<TaskKey, 12> TASKS{{
    {"chat", "bench.task.chat"},
    {"translate", "bench.task.translate"},
    {"ocr", "bench.task.ocr"},
    {"asr", "bench.task.asr"},
    {"tts", "bench.task.tts"},
    {"duplex", "bench.task.duplex"},
    {"decision", "bench.task.decision"},
    {"life_science", "bench.task.life_science"},
    {"music", "bench.task.music"},
    {"embed", "bench.task.embed"},
    {"image", "bench.task.image"},
    {"video", "bench.task.video"},
}};

}  // namespace

// A task missing from the table is shown under its raw name, so a new engine task still gets a
// label.
std::string task_label(std::string_view task) {
  for (const TaskKey& known : TASKS)
    if (known.task == task) return std::string(i18n::tr(known.label_key));
  return std::string(task);
}

// The process id keeps two running programs apart and `gen` keeps runs within one program apart:
// pid 41 with gen 3 gives orvalis-bench-41-3.json and orvalis-bench-41-3.log. The caller must
// therefore not reuse a `gen` while an earlier run's files matter.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::error_code> run_files(
    uint64_t gen) {
  const std::string tag = "orvalis-bench-" + std::to_string(::getpid()) + "-" + std::to_string(gen);
  auto result = jobs::temp_path(tag + ".json");
  if (!result) return std::unexpected(result.error());
  auto log = jobs::temp_path(tag + ".log");
  if (!log) return std::unexpected(log.error());
  return std::pair{*result, *log};
}

std::expected<BenchJob, std::error_code> bench_spawn(const std::string& model, uint64_t gen,
                                                     const std::vector<std::string>& consent) {
  // The model is checked before a file exists, so a refusal needs no cleanup. From here on, each
  // failing step removes the files made before it.
  if (auto refused = engine::refused_value_code({model})) return std::unexpected(*refused);
  auto files = run_files(gen);
  if (!files) return std::unexpected(files.error());
  const auto& [result_path, log_path] = *files;
  auto out = jobs::create_fresh(result_path);
  if (!out) return std::unexpected(out.error());
  auto err = jobs::create_fresh(log_path);
  if (!err) {
    jobs::remove_quietly({result_path});
    return std::unexpected(err.error());
  }
  // The consent arguments go in unchanged after the model; unlike the model, they are not checked
  // here.
  std::vector<std::string> args{"--json", "bench", model};
  args.insert(args.end(), consent.begin(), consent.end());
  auto command = jobs::job_command(args, true);
  // Standard output holds the JSON result and standard error the log, in separate files, so log
  // lines cannot break the parse in `bench_read`. With the null device as input, the child reads
  // end of file instead of waiting for an answer.
  command.stdin_mode(dessaro_core::process::Stdio::Null)
      .stdout_file(std::move(*out))
      .stderr_file(std::move(*err));
  auto child = vestral_desktop::tied_child::spawn_tied(command);
  if (!child) {
    jobs::remove_quietly({result_path, log_path});
    return std::unexpected(child.error());
  }
  return BenchJob{std::move(*child), result_path, log_path};
}

// Accepts one result object or an array of them, of which the first counts. Without a `summary`
// object there is no view at all; any other missing member just leaves its field at the default.
std::optional<BenchView> parse_result(std::string_view text) {
  json doc = data::json_read::parse_value(text);
  if (doc.is_discarded()) return std::nullopt;
  if (doc.is_array()) {
    if (doc.empty()) return std::nullopt;
    // The library's assignment takes its argument by value, so the first element is copied before
    // the array holding it goes away.
    doc = doc.front();
  }
  if (!doc.is_object()) return std::nullopt;
  const auto summary_it = doc.find("summary");
  if (summary_it == doc.end() || !summary_it->is_object()) return std::nullopt;
  // This refers into `doc`, which must not be reassigned from here on.
  const json& s = *summary_it;

  BenchView v;
  if (const auto it = doc.find("task"); it != doc.end() && it->is_string())
    v.task = it->get<std::string>();
  v.task_label = task_label(v.task);
  if (const auto m = doc.find("model"); m != doc.end() && m->is_object())
    if (const auto id = m->find("id"); id != m->end() && id->is_string())
      v.model = id->get<std::string>();
  // Milliseconds to seconds: 2500 becomes 2.5.
  if (auto ms = number(doc, "loadMs")) v.load_s = *ms / 1000.0;
  v.ttft_ms = number(s, "ttftMs");
  v.decode_tok_per_s = number(s, "decodeTokPerS");
  v.ms_per_page = number(s, "msPerPage");
  v.output_tok_per_s = number(s, "outputTokPerS");
  v.ms_per_item = number(s, "msPerItem");
  v.items_per_s = number(s, "itemsPerS");
  v.realtime_factor = number(s, "realtimeFactor");
  v.ms_per_audio_min = number(s, "msPerAudioMin");
  v.seconds_per_image = number(s, "secondsPerImage");
  v.images_per_min = number(s, "imagesPerMin");
  v.seconds_per_clip_second = number(s, "secondsPerClipSecond");
  v.total_seconds = number(s, "totalSeconds");
  v.first_chunk_ms = number(s, "firstChunkMs");
  v.decisions_per_s = number(s, "decisionsPerS");
  v.ms_per_decision = number(s, "msPerDecision");
  v.bases_per_s = number(s, "basesPerS");
  // Bytes to binary gigabytes: 3221225472 becomes 3.0.
  if (auto bytes = number(doc, "peakRssBytes")) v.peak_gb = *bytes / 1024.0 / 1024.0 / 1024.0;
  if (const auto it = doc.find("recordId"); it != doc.end() && it->is_string())
    v.record_id = it->get<std::string>();
  // Presence is what counts: any value but null sets the flag, even false or an empty string.
  if (const auto it = doc.find("endpoint"); it != doc.end() && !it->is_null()) v.endpoint = true;
  return v;
}

std::optional<BenchView> bench_read(const std::filesystem::path& result) {
  const auto text = dessaro_core::read_private(result);
  if (!text) return std::nullopt;
  return parse_result(*text);
}

// Matches by prefix after leading white space, case included. The cast to unsigned char is needed
// because `isspace` is undefined for negative values, which bytes of UTF-8 text can be.
bool is_engine_internal(std::string_view line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
    line.remove_prefix(1);
  for (std::string_view prefix : {"[Vulkan", "ggml_", "llama_", "GGML_ASSERT", "CUDA error"})
    if (line.starts_with(prefix)) return true;
  return false;
}

std::string bench_failure_message(std::string_view line) {
  if (is_engine_internal(line)) return std::string(i18n::tr("bench.failed_engine"));
  return std::string(line);
}

namespace {
// Compares the first five characters without regard to case: "  Warn: low memory" matches,
// "warning: low memory" does not, as its fifth character is no colon.
bool is_warn_line(std::string_view line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
    line.remove_prefix(1);
  if (line.size() < 5) return false;
  std::string head(line.substr(0, 5));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "warn:";
}
}  // namespace

// Drops the warning lines so the actual reason shows: "warn: slow disk" followed by "record not
// found" gives "record not found". Decoding comes first, so the answer is valid text whatever
// bytes the engine wrote.
std::string export_error(std::string_view stderr_bytes) {
  const std::string text = dessaro_core::text::utf8_lossy(stderr_bytes);
  std::string kept;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (!is_warn_line(line)) {
      if (!kept.empty()) kept += '\n';
      kept += line;
    }
    start = end + 1;
  }
  std::string_view reason = dessaro_core::text::trim(kept);
  // When warnings were all there was, they are better than no reason, so the whole text is used.
  if (reason.empty()) reason = dessaro_core::text::trim(text);
  if (reason.empty()) return "导出测速结果失败（引擎没说原因）";
  return std::string(reason);
}

std::expected<Exported, std::string> parse_export_reply(std::string_view stdout_bytes) {
  const auto parsed = data::json_read::parse(stdout_bytes);
  if (!parsed) return std::unexpected(std::string("读不懂引擎端出的导出结果：不是一份 JSON 文档"));
  const json& doc = *parsed;
  // A reply that is no object takes the end iterator, and the check below tests for that before
  // `text` is dereferenced.
  const auto text = doc.is_object() ? doc.find("text") : doc.end();
  if (!doc.is_object() || text == doc.end() || !text->is_string())
    return std::unexpected(std::string("引擎端出的导出结果里没有正文"));
  Exported out{text->get<std::string>(), std::nullopt};
  // The path is optional here, since an export without a file has none; `bench_export_file` is the
  // one that insists on it.
  if (const auto p = doc.find("path"); p != doc.end() && p->is_string())
    out.path = p->get<std::string>();
  return out;
}

// Blocks until the engine exits. Three failures answer differently: a command that cannot be
// started gives the system's message, an unsuccessful exit gives the filtered standard error, and
// an unreadable reply gives the parser's text.
std::expected<Exported, std::string> export_json(const std::string& record_id, bool to_file) {
  if (auto refused = engine::refused_values({record_id}))
    return std::unexpected(refused->to_text());
  std::vector<std::string> args{"--json", "bench", "export", record_id};
  if (to_file) args.emplace_back("--out");
  auto out = dessaro_core::process::output(serve::engine::engine_cmd(args));
  if (!out) return std::unexpected("调不起引擎命令行：" + out.error().message());
  if (!out->status.success()) return std::unexpected(export_error(out->stderr_bytes));
  return parse_export_reply(out->stdout_bytes);
}

std::expected<std::string, std::string> bench_export_file(const std::string& record_id) {
  auto reply = export_json(record_id, true);
  if (!reply) return std::unexpected(reply.error());
  if (!reply->path) return std::unexpected(std::string("引擎没说文件落在哪"));
  return *reply->path;
}

}  // namespace serve::bench

namespace serve::cuda {

using nlohmann::json;

namespace {
// Calls `f` for each line that is a complete JSON object and passes over the rest, including a
// last line still being written, which does not parse yet.
template <typename F>
void each_object_line(std::string_view text, F f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = dessaro_core::text::trim(text.substr(start, end - start));
    // Advanced before the skips below, otherwise a skipped line would be read forever.
    start = end + 1;
    if (!line.starts_with('{')) continue;
    const json j = data::json_read::parse_value(line);
    if (j.is_object()) f(j);
  }
}

std::optional<uint64_t> whole(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}
}  // namespace

// The last matching line alone decides: if its counts are missing or its total is 0, the answer is
// none, even when an earlier line was usable. Example: done 512, total 2048 and bytes_per_sec
// 12340000 give "25" and "12.3".
std::optional<Progress> parse_progress(std::string_view log_text) {
  const json* latest = nullptr;
  json keep;
  each_object_line(log_text, [&](const json& j) {
    if (data::json_read::str_or(j, "type") != "progress") return;
    const std::string phase = data::json_read::str_or(j, "phase");
    if (phase != "download" && phase != "copy" && phase != "hash") return;
    // Copied because the parsed line ends with the callback; `latest` then only tells that
    // something was found.
    keep = j;
    latest = &keep;
  });
  if (!latest) return std::nullopt;
  const auto done = whole(keep, "done");
  const auto total = whole(keep, "total");
  if (!done || !total || *total == 0) return std::nullopt;
  // A count past the total is held at 100, and the division rounds down, so 100 appears only once
  // everything is done.
  const uint64_t pct = std::min(*done, *total) * 100 / *total;
  double speed = 0;
  if (const auto it = keep.find("bytes_per_sec"); it != keep.end() && it->is_number())
    speed = it->get<double>() / 1'000'000.0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", speed);
  return Progress{std::to_string(pct), buf};
}

// The last message wins. An `error` object without a string message does not end the check: the
// line can still count through its "type".
std::optional<std::string> parse_error(std::string_view log_text) {
  std::optional<std::string> last;
  each_object_line(log_text, [&](const json& j) {
    if (const auto e = j.find("error"); e != j.end() && e->is_object()) {
      if (const auto m = e->find("message"); m != e->end() && m->is_string()) {
        last = m->get<std::string>();
        return;
      }
    }
    if (data::json_read::str_or(j, "type") == "error") {
      if (const auto m = j.find("message"); m != j.end() && m->is_string())
        last = m->get<std::string>();
    }
  });
  return last;
}

std::optional<Progress> read_progress(const std::filesystem::path& log) {
  const auto text = dessaro_core::read_private(log);
  return text ? parse_progress(*text) : std::nullopt;
}

std::optional<std::string> read_error(const std::filesystem::path& log) {
  const auto text = dessaro_core::read_private(log);
  return text ? parse_error(*text) : std::nullopt;
}

// A piece without progress or an error leaves the earlier value in place. While the job runs, one
// read per call is enough; once finished, the loop goes on to the end of the log so a closing
// error is not missed.
void LogWatch::read(bool finished) {
  do {
    const std::string fresh = log.read_new(finished);
    if (auto p = parse_progress(fresh)) progress = std::move(p);
    if (auto e = parse_error(fresh)) error = std::move(e);
  } while (finished && !log.at_end());
}

void dismiss_prompt() { (void)serve::engine::engine_run({"__dismiss-cuda-prompt"}); }

}  // namespace serve::cuda
