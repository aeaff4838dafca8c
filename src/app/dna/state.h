// The life-science page: the chosen FASTA file, the mode and the more-parameters flag, the
// running job's bookkeeping (run counter, start time, the paths of its files) and the last result
// (with the model that produced it) or error. Changed only by DnaOps.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/dna/rules.h"

namespace vestral_desktop::app {

enum class DnaMode : uint8_t { Generate = 0, Score = 1 };

// The files of one run, in "tmp/dna" under the data root: "orvalis-dna-<ms>-<run>" followed by
// ".out.log", ".err.log" and, for a typed sequence, ".fa".
struct DnaRound {
  std::filesystem::path out;
  std::filesystem::path err;
  std::optional<std::filesystem::path> fasta;
  bool operator==(const DnaRound&) const = default;
};

struct DnaState {
  std::optional<std::pair<std::string, std::filesystem::path>> file;  // (display name, path)
  std::optional<std::pair<std::string, dna::DnaResult>> result;       // (model id, result)
  std::optional<i18n::Message> error;                                 // worded when shown
  std::optional<DnaRound> run_files;
  std::optional<std::chrono::steady_clock::time_point> started;
  uint64_t counter = 0;  // raised by every start and every stop
  bool running = false;
  DnaMode mode = DnaMode::Generate;
  bool more = false;
};

}  // namespace vestral_desktop::app
