// SDL is opened when the player first starts rather than linked: it brings some fifty libraries
// (sound servers, sound file codecs, windowing) that every start of the client would otherwise map
// before its first frame, though most starts never play a sound. Each function the player calls is
// defined here with SDL's own prototype and forwards to the library's symbol, looked up once.
#include <SDL.h>

#include "lazy.h"
#include "support/lazy_library.h"

namespace audio::sdl_lazy {
namespace {

constinit dessaro_core::lazy::Libraries<1> sdl("SDL", "libSDL2-2.0.so.0");

}  // namespace

std::expected<void, std::string> open() { return sdl.open(); }

}  // namespace audio::sdl_lazy

#define ORVALIS_SDL(ret, name, params, args) \
  ORVALIS_LAZY_FN(audio::sdl_lazy::sdl, 0, ret, name, params, args)

ORVALIS_SDL(SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value))
ORVALIS_SDL(int, SDL_InitSubSystem, (Uint32 flags), (flags))
ORVALIS_SDL(void, SDL_QuitSubSystem, (Uint32 flags), (flags))
ORVALIS_SDL(SDL_AudioDeviceID, SDL_OpenAudioDevice,
            (const char* device, int iscapture, const SDL_AudioSpec* desired,
             SDL_AudioSpec* obtained, int allowed_changes),
            (device, iscapture, desired, obtained, allowed_changes))
ORVALIS_SDL(SDL_AudioStatus, SDL_GetAudioDeviceStatus, (SDL_AudioDeviceID dev), (dev))
ORVALIS_SDL(void, SDL_PauseAudioDevice, (SDL_AudioDeviceID dev, int pause_on), (dev, pause_on))
ORVALIS_SDL(void, SDL_CloseAudioDevice, (SDL_AudioDeviceID dev), (dev))
