// One fuzz target: FUZZ_TARGET(name) { ...bytes... } in a file of its own under targets/.
// Built by scripts/fuzz with clang, each file is a libFuzzer program; in the regular build they
// all join one program that replays the regression corpus (fuzz/corpus/<name>/) in the suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace fuzz {

using Body = void (*)(std::string_view bytes);

// Adds a target to the replay program's table.
struct Registration {
  Registration(const char* name, Body body);
};

// Stops the run with `what` when `ok` fails: libFuzzer keeps the input as a finding, the replay
// fails its test.
void expect(bool ok, const char* what);

// Splits fuzz input into a small number (first byte) and the rest, for targets that need both.
inline std::pair<unsigned, std::string_view> take_byte(std::string_view bytes) {
  if (bytes.empty()) return {0, bytes};
  return {static_cast<unsigned char>(bytes[0]), bytes.substr(1)};
}

}  // namespace fuzz

#ifdef ORVALIS_LIBFUZZER
#define FUZZ_ENTRY(name)                                                            \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    fuzz_body_##name(std::string_view(reinterpret_cast<const char*>(data), size));   \
    return 0;                                                                        \
  }
#else
#define FUZZ_ENTRY(name) static const fuzz::Registration fuzz_registered_##name(#name, fuzz_body_##name);
#endif

#define FUZZ_TARGET(name)                                 \
  static void fuzz_body_##name(std::string_view bytes);   \
  FUZZ_ENTRY(name)                                        \
  static void fuzz_body_##name(std::string_view bytes)
