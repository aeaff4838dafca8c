// One fuzz target: FUZZ_TARGET(name) { ...bytes... } in a file of its own under targets/.
// Built by scripts/fuzz with clang, each file is a libFuzzer program; in the regular build they
// all join one program that replays the regression corpus (fuzz/corpus/<name>/) in the suite.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// Splits fuzz input at its first NUL into two texts (two logs of one job, say); without a NUL the
// second is empty.
inline std::pair<std::string_view, std::string_view> split_nul(std::string_view bytes) {
  const size_t nul = std::min(bytes.find('\0'), bytes.size());
  return {bytes.substr(0, nul), bytes.substr(std::min(nul + 1, bytes.size()))};
}

// Large inputs from small ones, for readers whose cost may grow faster than their input: a first
// byte 0xF0 + n repeats the rest 2^n times (up to 512 KiB in all, which the sanitizers still read
// within the time limit), so a pattern of a few bytes (an unended line, many records) reaches
// sizes where a quadratic scan shows. Any other first byte leaves the rest as it is, so most runs
// stay small and fast.
inline std::string amplified(std::string_view bytes) {
  constexpr size_t LIMIT = 512u << 10;
  const auto [first, rest] = take_byte(bytes);
  if (rest.empty()) return {};
  const unsigned n = first >= 0xF0 ? first - 0xF0 : 0;
  const size_t times = std::min<size_t>(size_t{1} << n, LIMIT / rest.size() + 1);
  std::string out;
  out.reserve(times * rest.size());
  for (size_t i = 0; i < times; ++i) out.append(rest);
  return out;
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

// For readers that take an open file: writes `bytes` to a temporary file, opens it for reading,
// runs `read(fd)` (the reader owns the descriptor) and removes the file.
template <typename Read>
void with_fd(std::string_view bytes, Read read) {
  with_file(bytes, ".txt", [&](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) read(fd);
  });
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
