// Private temporary files: a per-user folder below the system temporary directory (created
// 0700, checked to be ours and not a link) holding files created exclusively with mode 0600.
// Used by the m4a path for its temporary WAV; meant to move to the shared support library.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "support/unique_fd.h"

namespace kelvarn_audio::detail {

// The caller's private folder, created when missing. Fails when the path is a link, not a
// folder, or owned by another user.
std::expected<std::filesystem::path, std::error_code> private_temp_dir();

struct PrivateFile {
  std::filesystem::path path;
  dessaro_core::UniqueFd fd;  // open read-write
};

// A new file "<prefix><random><suffix>" in the private folder, O_CREAT|O_EXCL|O_NOFOLLOW, 0600.
std::expected<PrivateFile, std::error_code> create_private_file(std::string_view prefix,
                                                                std::string_view suffix);

}  // namespace kelvarn_audio::detail
