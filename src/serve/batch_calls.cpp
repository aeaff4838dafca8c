/*
 * Starts one engine batch job over a set of picked files and folders and chooses the folder its
 * results go to. launch drives the rest: it makes the picks absolute, has folder_name derive a
 * name from what they share, and lets output_folder place that name under the export folder. It
 * then writes the hotwords, if there are some, beside the job's log and spawns the command built
 * by batch_args. Failures come back as text, and those after the hotword step first remove the
 * round's files.
 */
#include "serve/batch_calls.h"

#include <random>

#include "common/export_dir.h"
#include "common/profile.h"
#include "serve/argv.h"
#include "serve/gen_jobs.h"
#include "serve/jobs.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace serve::batch {

namespace fs = std::filesystem;

namespace {

std::string text_of(std::string_view key) { return std::string(i18n::tr(key)); }

// The folders of the picks in order: a folder itself, a file's parent (a file without one is
// left out).
std::vector<fs::path> folders_of(const std::vector<Entry>& entries) {
  std::vector<fs::path> out;
  for (const auto& [path, is_dir] : entries) {
    if (is_dir)
      out.push_back(path);
    else if (path.has_parent_path())
      out.push_back(path.parent_path());
  }
  return out;
}

// Compares whole components, so /a/bc and /a/bd share /a, not /a/b. Paths with nothing in common
// give an empty path.
fs::path common_prefix(const fs::path& a, const fs::path& b) {
  fs::path out;
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end() && *ia == *ib; ++ia, ++ib) out /= *ia;
  return out;
}

// The last component that names something (a trailing separator gives an empty one).
std::string last_name(const fs::path& p) {
  std::string name;
  for (const auto& part : p) {
    const std::string s = part.native();
    if (!s.empty() && s != "/") name = s;
  }
  return name;
}

// Component by component; a trailing separator adds no component.
bool same_folder(const fs::path& a, const fs::path& b) {
  // The comparison is textual: /a/./b/ equals /a/b, but symbolic links are not resolved.
  const auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& c : p.lexically_normal())
      if (!c.empty()) out.push_back(c);
    return out;
  };
  return parts(a) == parts(b);
}

// One generator per thread, so no lock is needed; the buffer holds 16 hex digits and the
// terminating zero.
std::string unique_token(uint64_t gen) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng() ^ gen));
  return buf;
}

}  // namespace

std::optional<std::string> folder_name(const std::vector<Entry>& entries) {
  std::string name;
  if (entries.size() == 1 && entries[0].second) {
    name = last_name(entries[0].first);
  } else {
    const auto folders = folders_of(entries);
    if (folders.empty()) return std::nullopt;
    fs::path common = folders[0];
    // For the file /a/x/1.wav and the folder /a/x/y the folders are /a/x and /a/x/y, so common
    // ends as /a/x and the name is "x".
    for (size_t i = 1; i < folders.size(); ++i) common = common_prefix(common, folders[i]);
    name = last_name(common);
  }
  // Picks that share only the root have no name; the caller's fallback is used then.
  if (name.empty() || !dessaro_core::text::valid_utf8(name)) return std::nullopt;
  return name;
}

fs::path output_folder(const fs::path& export_dir, const std::optional<std::string>& name,
                       const std::vector<Entry>& entries, const std::string& fallback,
                       const std::string& suffix) {
  const std::string base = name.value_or(fallback);
  const fs::path plain = export_dir / base;
  // Keeps results out of a folder being transcribed: if /e/talks is picked and the export folder
  // is /e, the suffix is added to "talks". Picked files are not compared.
  for (const auto& [path, is_dir] : entries)
    if (is_dir && same_folder(path, plain)) return export_dir / (base + suffix);
  return plain;
}

std::vector<std::string> batch_args(const std::string& model, const std::vector<fs::path>& paths,
                                    const fs::path& out_dir, bool words, bool speakers,
                                    const std::optional<fs::path>& hotword_file) {
  std::vector<std::string> args = {"--json", "batch", model};
  for (const auto& p : paths) args.push_back(p.native());
  args.insert(args.end(), {"-o", out_dir.native(), "--progress", "ndjson"});
  // Speakers need word timestamps too, even when the caller did not ask for words.
  if (words || speakers) args.insert(args.end(), {"--timestamps", "word"});
  if (speakers) args.push_back("--speakers");
  if (hotword_file) args.insert(args.end(), {"--hotwords", "@" + hotword_file->native()});
  return args;
}

std::expected<Launched, std::string> launch(const Request& request) {
  if (auto refused = engine::refused_values({request.model}))
    return std::unexpected(refused->to_text());
  // Absolute paths: a picked name that starts with "-" can never read as an option.
  std::vector<fs::path> paths;
  std::vector<Entry> entries;
  for (const auto& p : request.paths) {
    // The error_code overloads keep a file system error from throwing: a path that cannot be made
    // absolute is used as picked, and one that cannot be examined counts as a file.
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    entries.emplace_back(abs, fs::is_directory(abs, ec));
    paths.push_back(std::move(abs));
  }
  auto export_dir = kelvarn_common::export_dir::current_for_write();
  if (!export_dir) return std::unexpected(export_dir.error().message());
  const fs::path out_dir =
      output_folder(*export_dir, folder_name(entries), entries,
                    text_of("cap.batch.folder_fallback"), text_of("cap.batch.folder_suffix"));

  // Time, random token and generation together keep the log names of separate launches apart.
  const std::string log_name = "orvalis-batch-" + std::to_string(kelvarn_common::now_millis()) +
                               "-" + unique_token(request.gen) + "-" + std::to_string(request.gen) +
                               ".log";
  auto log = jobs::temp_path(log_name);
  if (!log) return std::unexpected(log.error().message());
  std::optional<fs::path> hotword_file;
  if (request.hotwords) {
    // The path is derived from the log's, and remove_round_files is given that log path too. The
    // file must be written before the spawn, since the command line refers to it.
    hotword_file = jobs_gen::input_path_of(*log);
    if (auto written = jobs_gen::write_private(*hotword_file, *request.hotwords); !written) {
      jobs_gen::remove_round_files(*log);
      return std::unexpected(written.error().message());
    }
  }
  auto job = jobs::spawn_logged(
      log_name,
      batch_args(request.model, paths, out_dir, request.words, request.speakers, hotword_file),
      false);
  if (!job) {
    jobs_gen::remove_round_files(*log);
    return std::unexpected(job.error().message());
  }
  // Nothing is removed on success, as the running job still needs its files.
  return Launched{std::move(job->child), std::move(job->log), out_dir};
}

}  // namespace serve::batch
