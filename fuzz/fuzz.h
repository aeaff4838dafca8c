// One fuzz target: FUZZ_TARGET(name) { ...bytes... } in a file of its own under targets/.
// Built by scripts/fuzz with clang, each file is a libFuzzer program; in the regular build they
// all join one program that replays the regression corpus (fuzz/corpus/<name>/) in the suite.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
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

// For readers that take a path: writes `bytes` to a fresh temporary file named with `suffix`
// (".wav"), runs `read(path)` and removes the file.
template <typename Read>
void with_file(std::string_view bytes, const std::string& suffix, Read read) {
  std::string path = "/tmp/fuzz-input-XXXXXX" + suffix;
  const int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return;
  ::close(fd);
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  read(path);
  std::remove(path.c_str());
}

}  // namespace fuzz

#ifdef ORVALIS_LIBFUZZER
#define FUZZ_ENTRY(name)                                                              \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    fuzz_body_##name(std::string_view(reinterpret_cast<const char*>(data), size));    \
    return 0;                                                                         \
  }
#else
#define FUZZ_ENTRY(name) \
  static const fuzz::Registration fuzz_registered_##name(#name, fuzz_body_##name);
#endif

#define FUZZ_TARGET(name)                               \
  static void fuzz_body_##name(std::string_view bytes); \
  FUZZ_ENTRY(name)                                      \
  static void fuzz_body_##name(std::string_view bytes)
