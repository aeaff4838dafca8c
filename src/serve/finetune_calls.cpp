/*
 * Wraps the engine tool's fine-tuning commands, follows a tuned model's download and merges data
 * files for upload. A call that takes caller values first passes them through a check that can
 * refuse them, then runs the tool; replies that carry data must be JSON before a data::finetune
 * parser turns them into a typed result. The download instead runs as a child process whose
 * standard error goes to a log, from which DownloadWatch or read_ft_download_pct takes the
 * percentage. Merging checks and joins everything in memory before it creates the upload file.
 */
#include "serve/finetune_calls.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/tied_child.h"
#include "serve/argv.h"
#include "serve/engine.h"
#include "serve/jobs.h"
#include "serve/runners.h"
#include "support/fd_io.h"
#include "support/read_file.h"
#include "support/text.h"

namespace serve::finetune {

using dessaro_core::UniqueFd;
using dessaro_core::process::Stdio;

namespace {

// The reply as one JSON document, or the reader's own description of the fault.
std::expected<std::string, i18n::Message> json_reply(const std::vector<std::string>& args) {
  auto out = engine::engine_run(args);
  if (!out) return std::unexpected(out.error());
  return as_json_reply(dessaro_core::text::utf8_lossy(*out));
}

// The result is inverted compared with json_reply: a value is the error and nothing means success.
// The tool's output is dropped.
std::optional<i18n::Message> plain(const std::vector<std::string>& args) {
  auto done = engine::engine_run(args);
  if (done) return std::nullopt;
  return done.error();
}

uint64_t now_ns() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A system clock set before 1970 gives a negative count, which the cast would turn into a huge
  // number; it becomes 0 instead.
  return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

// The form of a data file: JSON lines when its first content line begins with '{'.
bool is_json_lines(std::string_view text) {
  size_t start = 0;
  // For "#a\n{}" the first line ends at 2 and is skipped, and the second, from 3, starts with '{'
  // and gives true. A last line without a line feed ends at size(), so start becomes size() + 1
  // and the loop stops.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = dessaro_core::text::trim(text.substr(start, nl - start));
    start = nl + 1;
    if (line.empty() || line.front() == '#') continue;
    return line.front() == '{';
  }
  // A file with only blank or '#' lines, or an empty one, counts as a table, so merged_text
  // refuses it next to JSON lines files.
  return false;
}

std::optional<std::string> read_file(const std::string& path, std::string* error) {
  auto text = dessaro_core::read_bytes(path);
  if (!text) {
    *error = text.error().message();
    return std::nullopt;
  }
  // Each file is checked whole, so joining several of them in merged_text cannot produce a broken
  // sequence.
  if (!dessaro_core::text::valid_utf8(*text)) {
    *error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return std::move(*text);
}

}  // namespace

std::vector<std::string> recipes_args() { return {"--json", "finetune", "recipes"}; }
std::vector<std::string> models_args() { return {"--json", "finetune", "models"}; }
std::vector<std::string> validate_args(const std::string& recipe, const std::string& file) {
  return {"--json", "finetune", "validate", recipe, file};
}
// Unlike the query commands this one has no --json: finetune_submit takes the trimmed output
// itself as the job id.
std::vector<std::string> submit_args(const std::string& recipe, const std::string& file,
                                     const std::string& request_id, uint64_t confirmed_mc) {
  std::vector<std::string> args{"finetune",     "create",   recipe, file,
                                "--request-id", request_id, "-y",   "--accept-cross-border"};
  // Zero leaves the option out entirely, while 250 appends "--confirmed-mc" and "250" as two
  // separate arguments.
  if (confirmed_mc != 0) {
    args.emplace_back("--confirmed-mc");
    args.push_back(std::to_string(confirmed_mc));
  }
  return args;
}
std::vector<std::string> status_args(const std::string& job) {
  return {"--json", "finetune", "status", job};
}

std::expected<std::vector<FtRecipe>, i18n::Message> finetune_recipes() {
  auto text = json_reply(recipes_args());
  if (!text) return std::unexpected(text.error());
  return data::finetune::parse_recipes(*text);
}

std::expected<std::vector<FtModel>, i18n::Message> finetune_models() {
  auto text = json_reply(models_args());
  if (!text) return std::unexpected(text.error());
  return data::finetune::parse_models(*text);
}

std::expected<FtValidation, i18n::Message> finetune_validate(const std::string& recipe,
                                                             const std::string& file) {
  // Checked before the tool is started, so a refused value comes back as the message and no
  // process runs.
  if (auto refused = engine::refused_values({recipe, file})) return std::unexpected(*refused);
  auto text = json_reply(validate_args(recipe, file));
  if (!text) return std::unexpected(text.error());
  return data::finetune::parse_validation(*text);
}

std::expected<std::string, i18n::Message> finetune_submit(const std::string& recipe,
                                                          const std::string& file,
                                                          const std::string& request_id,
                                                          uint64_t confirmed_mc) {
  if (auto refused = engine::refused_values({recipe, file, request_id}))
    return std::unexpected(*refused);
  auto out = engine::engine_run(submit_args(recipe, file, request_id, confirmed_mc));
  if (!out) return std::unexpected(out.error());
  std::string id(dessaro_core::text::trim(*out));
  // The tool exiting well is not enough. finetune_download_spawn applies the same test, so an id
  // accepted here is not turned away there.
  if (!data::finetune::is_safe_id(id))
    return std::unexpected(i18n::Message::tr("finetune.err.bad_job_id"));
  return id;
}

std::expected<FtJob, i18n::Message> finetune_status(const std::string& job) {
  if (auto refused = engine::refused_values({job})) return std::unexpected(*refused);
  auto text = json_reply(status_args(job));
  if (!text) return std::unexpected(text.error());
  return data::finetune::parse_job(*text);
}

std::optional<i18n::Message> finetune_cancel(const std::string& job) {
  // The refusal is already an optional message, the same shape as this function's error, so it is
  // returned as it is.
  if (auto refused = engine::refused_values({job})) return refused;
  return plain({"finetune", "cancel", job});
}
std::optional<i18n::Message> finetune_rm(const std::string& id) {
  if (auto refused = engine::refused_values({id})) return refused;
  return plain({"finetune", "rm", id});
}
std::optional<i18n::Message> serve_load(const std::string& model) {
  if (auto refused = engine::refused_values({model})) return refused;
  return plain({"serve", "load", model});
}

// The parsed document is thrown away and the text returned unchanged; the data::finetune parsers
// read it again. Parsing here gives a malformed reply one common message whichever command
// produced it.
std::expected<std::string, i18n::Message> as_json_reply(std::string text) {
  // Read as the replies' readers read it.
  if (!data::json_read::parse(text))
    return std::unexpected(i18n::Message::tr("serve.err.bad_response"));
  return text;
}

// The process id separates clients running at the same time, the clock separates calls within one.
// Each call reads the clock afresh, so a retry must pass the string it already has instead of
// calling this again.
std::string new_request_id() { return fmt::format("desk-{}-{}", ::getpid(), now_ns()); }

std::expected<FtDownload, std::error_code> finetune_download_spawn(const std::string& job) {
  // The id becomes both an argument of the tool and part of the log's name, so it is tested before
  // either is built.
  if (!data::finetune::is_safe_id(job))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // The engine's id may be long, or in any script: the name keeps its start and stays bounded.
  auto log =
      jobs::temp_path("orvalis-ft-download-" + jobs::id_stem(job) + jobs::process_tag() + ".log");
  if (!log) return std::unexpected(log.error());
  auto fd = jobs::create_fresh(*log);
  if (!fd) return std::unexpected(fd.error());
  auto command = engine::engine_cli_command();
  command.args({"finetune", "download", job})
      .stdin_mode(Stdio::Null)
      .stdout_mode(Stdio::Null)
      .stderr_file(std::move(*fd));
  auto child = vestral_desktop::tied_child::spawn_tied(command);
  if (!child) {
    // The log already exists at this point, and the caller learns its path only from a successful
    // result, so nobody else could remove it.
    jobs::remove_quietly({*log});
    return std::unexpected(child.error());
  }
  return FtDownload{std::move(*child), std::move(*log)};
}

std::optional<uint8_t> read_ft_download_pct(const std::filesystem::path& log) {
  // Reads the log anew on each call, where DownloadWatch keeps its position between calls.
  const auto text = dessaro_core::read_private(log);
  if (!text || !dessaro_core::text::valid_utf8(*text)) return std::nullopt;
  return data::finetune::download_pct(*text);
}

// While the download runs, one call does a single read; with `finished` it repeats until the log's
// end. A read without a figure leaves pct as it was. If the last whole line says 41% and the
// unended one 42%, pct ends at 42, because the pending text is looked at last.
void DownloadWatch::read(bool finished) {
  do {
    const std::string fresh = log.read_new(finished);
    // Reads end at a line's end, and a line break is never part of a UTF-8 sequence, so each
    // read's text is checked on its own.
    if (dessaro_core::text::valid_utf8(fresh))
      if (const auto p = data::finetune::download_pct(fresh)) pct = p;
  } while (finished && !log.at_end());
  // A progress bar rewrites its line after a CR: the figure it shows now has no end yet. Looked
  // at once per call, after every whole line: the unended line may be long, and reading it again
  // after each budget's worth would make the final read grow with the square of the log.
  if (const std::string_view now = log.pending(); dessaro_core::text::valid_utf8(now))
    if (const auto p = data::finetune::download_pct(now)) pct = p;
}

std::expected<std::string, std::string> merged_text(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unexpected("未添加数据文件");
  uint64_t total = 0;
  std::optional<bool> form;
  std::string merged;
  for (const std::string& path : paths) {
    struct stat info {};
    // The size is added before the file is read, so the file that crosses the limit is not loaded:
    // with two files of 9 MiB, the second brings the total to 18 MiB and is refused. A failed stat
    // adds nothing, and read_file then reports the problem.
    if (::stat(path.c_str(), &info) == 0) total += static_cast<uint64_t>(info.st_size);
    if (total > MERGE_LIMIT)
      return std::unexpected(
          fmt::format("数据文件合计过大（上限 {} 字节）——微调样例无需这么大", MERGE_LIMIT));
    std::string error;
    auto text = read_file(path, &error);
    if (!text) return std::unexpected(fmt::format("读数据文件 {} 失败：{}", path, error));
    const bool json_lines = is_json_lines(*text);
    // The first file sets the form and each later one must match it. The recipe's input kind plays
    // no part in this comparison.
    if (form && *form != json_lines)
      return std::unexpected(
          "这些文件格式不一致（有的是每行一条 "
          "JSON，有的是两列表格）——请分开提交，一次只用一种格式");
    form = json_lines;
    // Trailing breaks of either style go, so "a\r\n\r\n" becomes "a" and gets a single line feed
    // below. Breaks inside the file stay as they are.
    size_t end = text->size();
    while (end > 0 && ((*text)[end - 1] == '\n' || (*text)[end - 1] == '\r')) --end;
    text->resize(end);
    // The first file becomes the merged text without a copy.
    if (merged.empty())
      merged = std::move(*text);
    else
      merged += *text;
    // Keeps the last row of one file apart from the first row of the next. It also leaves merged
    // non-empty even after an empty file, so only the first file takes the move branch above.
    merged += '\n';
  }
  return merged;
}

std::expected<std::string, std::string> merge_data_files(const std::vector<std::string>& paths,
                                                         std::string_view input_kind) {
  // All checks finish before anything is created, so a refused selection leaves no file behind.
  auto text = merged_text(paths);
  if (!text) return std::unexpected(text.error());
  const std::string name = fmt::format("orvalis-finetune-data-{}-{}.{}", ::getpid(), now_ns(),
                                       input_kind == "chat_samples" ? "jsonl" : "tsv");
  auto path = jobs::temp_path(name);
  if (!path) return std::unexpected(fmt::format("写合并数据文件失败：{}", path.error().message()));
  auto fd = jobs::create_fresh(*path);
  if (!fd) return std::unexpected(fmt::format("写合并数据文件失败：{}", fd.error().message()));
  // A failed write can leave part of the data on disk, so the file is removed before the error is
  // returned. After a success nothing here deletes it; the caller gets the path.
  if (auto w = dessaro_core::fd_io::write_all(fd->get(), *text); !w) {
    jobs::remove_quietly({*path});
    return std::unexpected(fmt::format("写合并数据文件失败：{}", w.error().message()));
  }
  return dessaro_core::text::utf8_lossy(path->string());
}

}  // namespace serve::finetune
