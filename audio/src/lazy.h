// FFmpeg and SDL are opened on first use (ff_lazy.cpp, sdl_lazy.cpp). The decoder's and the
// player's opens ask first; nothing else calls into either before one of those succeeded.
#pragma once

#include <expected>
#include <string>

namespace audio::ff_lazy {
// Opens FFmpeg's libraries if they are not open yet; the loader's message when they cannot be.
// A failure is not kept: the next open tries again.
std::expected<void, std::string> open();
}  // namespace audio::ff_lazy

namespace audio::sdl_lazy {
// The same for SDL.
std::expected<void, std::string> open();
}  // namespace audio::sdl_lazy
