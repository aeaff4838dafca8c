// The batch transcription job's start: the output folder beside the export folder, the argument
// list of `--json batch`, the hotword file and the job log, and the tied child writing its
// JSON-lines progress into that log. Blocking; the batch feature calls `launch` from a background
// task and keeps the child in its slot.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace serve::batch {

// A picked path with whether it names an existing folder.
using Entry = std::pair<std::filesystem::path, bool>;

// The name of the output folder: the one picked folder's name, else the last component of the
// longest common folder of the picks; none when that is empty, the root or not UTF-8.
std::optional<std::string> folder_name(const std::vector<Entry>& entries);

// `export_dir` / name (the fallback text without a name); `suffix` appended to the name when that
// folder is one of the picked folders.
std::filesystem::path output_folder(const std::filesystem::path& export_dir,
                                    const std::optional<std::string>& name,
                                    const std::vector<Entry>& entries, const std::string& fallback,
                                    const std::string& suffix);

std::vector<std::string> batch_args(const std::string& model,
                                    const std::vector<std::filesystem::path>& paths,
                                    const std::filesystem::path& out_dir, bool words, bool speakers,
                                    const std::optional<std::filesystem::path>& hotword_file);

struct Request {
  std::vector<std::filesystem::path> paths;
  std::string model;
  std::optional<std::string> hotwords;  // trimmed; none when blank
  uint64_t gen = 0;
  bool words = false;
  bool speakers = false;
};

struct Launched {
  dessaro_core::process::Child child;
  std::filesystem::path log;
  std::filesystem::path out_dir;
};

// Export folder, output folder, hotword file (owner only), log, then the tied child with standard
// input from the null device. A failure leaves no file behind and answers the error's text.
std::expected<Launched, std::string> launch(const Request& request);

}  // namespace serve::batch
