// The size limits of a vision request's media: the raw total of the attached files and the
// estimated size of the whole request body with the conversation's text. Pure; the notes are
// text keys with their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "texts/message.h"

namespace vestral_desktop::app::convo {

inline constexpr std::uint64_t MEDIA_MAX_BYTES = 18ull * 1024 * 1024;
inline constexpr std::uint64_t BODY_MAX_BYTES = 25ull * 1024 * 1024;
inline constexpr std::uint64_t BODY_FIXED_BYTES = 64ull * 1024;

// The too-big note when the sizes add up to more than the media limit.
std::optional<i18n::Message> check_total(std::span<const std::uint64_t> sizes);
// The note that forbids sending media of these sizes with `text_len` bytes of text.
std::optional<i18n::Message> check_body(std::span<const std::uint64_t> sizes,
                                        std::uint64_t text_len);

}  // namespace vestral_desktop::app::convo

// ---- Loading attachments ----
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/convo/state.h"

namespace vestral_desktop::app::convo {

// One refused file: the words shown for it alone and the cause that groups it in a summary.
struct Skipped {
  i18n::Message note;
  std::string_view reason;  // a text key, or "image_after_video"
};

using Loaded = std::variant<VisionImage, Skipped>;

// mp4, mov or m4v after ASCII lower-casing.
bool is_video_file(const std::filesystem::path& path);
// Reads, hashes and encodes one file; refuses unknown types, unreadable and oversized files
// (an oversized one from its size alone, without reading it). Blocking.
Loaded load(const std::filesystem::path& path, bool can_video);
// A medium of a stored message whose bytes are not at hand: shown, never sent.
VisionImage unsaved(std::string name, std::string sha256);

// Loads the items in order and keeps at most one video: a later video is refused with
// `second_video` without being read.
std::vector<std::pair<std::size_t, Loaded>> load_in_order(
    std::vector<std::pair<std::size_t, std::filesystem::path>> items, std::string_view second_video,
    const std::function<bool(const std::filesystem::path&)>& is_video,
    const std::function<Loaded(const std::filesystem::path&)>& loader);

// The note reporting refusals: one file's own note, or a summary of up to three causes.
std::optional<i18n::Message> skipped_note(const std::vector<Skipped>& list);
// The same after ordering the refusals by their position in the user's selection.
std::optional<i18n::Message> skipped_note_in_order(
    std::vector<std::pair<std::size_t, Skipped>> list);

}  // namespace vestral_desktop::app::convo
