// The per-user private folder for temporary files (job logs, decoded audio …): below the system
// temporary directory, created 0700, checked to be a real folder owned by us before every use.
// Files in it are created exclusively (never through a link) with mode 0600. Every writer, reader
// and sweeper of such files goes through here.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "support/unique_fd.h"

namespace dessaro_core::private_temp {

// The folder, created when missing; fails when the path is a link, not a folder, or not ours.
std::expected<std::filesystem::path, std::error_code> dir();

struct PrivateFile {
  std::filesystem::path path;
  UniqueFd fd;  // open read-write
};

// A new file "<prefix><16 random hex digits><suffix>".
std::expected<PrivateFile, std::error_code> create_unique(std::string_view prefix,
                                                          std::string_view suffix);

// A stem "<prefix><millis>-<counter>" no other run holds: the file stem + claim_suffix is created
// exclusively as the claim. When it exists (another window or process started a run in the same
// millisecond with the same counter), the next millisecond is tried. Returns the folder / stem.
std::expected<std::filesystem::path, std::error_code> claim_stem(std::string_view prefix,
                                                                 uint64_t millis, uint64_t counter,
                                                                 std::string_view claim_suffix);

// The file with exactly this name, replacing an earlier one (removed first, then created anew).
std::expected<PrivateFile, std::error_code> create_named(std::string_view name);

}  // namespace dessaro_core::private_temp
