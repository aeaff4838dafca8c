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
