// The artifact media store: a media file of a recorded turn is either copied into
// "artifacts/<blake3 hex>/<name>" below the store's root (through a private staging file and a
// rename, so a reader never sees half a copy) or referenced by its canonical absolute path.
// Called by Store::resolve_artifacts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "history/error.h"

namespace kelvarn_history::media {

struct StoredMedia {
  std::string uri;          // "artifacts/<hex>/<name>" (relative to the root) or an absolute path
  std::uint64_t bytes = 0;  // the source's size
};

std::expected<StoredMedia, HistoryError> store_media_at(const std::filesystem::path& root,
                                                        const std::filesystem::path& source,
                                                        std::uint64_t max_copy_bytes,
                                                        bool copy_input);

// The source's last path component when it is valid UTF-8 and a real name, else "file".
std::string safe_file_name(const std::filesystem::path& path);

// The process-wide staging counter: 0 first, one more on every call.
std::uint64_t next_stage_seq();

}  // namespace kelvarn_history::media
