// Shared libraries opened on first use rather than linked. A library the client links is mapped
// and relocated, with everything it needs, before the first frame of every start, whether or not
// that start ever decodes a file, plays a sound or makes a request; opened here, it costs nothing
// until the first call. The audio library (FFmpeg, SDL) and the engine client (libcurl) define the
// functions they call with the libraries' own prototypes (ORVALIS_LAZY_FN) and forward to the
// symbols looked up here.
//
// Linked, a missing library stopped the start; opened late, the open can fail for reasons of the
// moment (no descriptor or memory left), and that must not end the program. So each feature that
// calls into such a library asks `open()` first, at its entry point, and returns its own error
// with the loader's message when the library is not there; a failed open is not remembered, and
// the next use tries again.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace dessaro_core::lazy {

namespace detail {
// Opens each of `sonames` into `handles`, in order; on a failure closes those it opened and
// returns the loader's message, naming `what`.
std::expected<void, std::string> open_all(const char* what, const char* const* sonames,
                                          void** handles, size_t count);
// The symbol `name` of `handle`. A missing one (a library older than the headers) is a fault of
// the build and ends the program naming it.
void* find(const char* what, void* handle, const char* name);
// Ends the program: a function of `what` was called though the library could not be opened,
// because the caller did not ask `open()` first.
[[noreturn]] void unopened(const char* what, const std::string& why);
}  // namespace detail

// From the next open on, `replacement` is opened wherever `soname` is asked for, or a soname
// that goes on from it with a version ("libavutil.so" stands for "libavutil.so.59"); an empty
// replacement ends that. A seam for tests, which point a library at one that does not exist to
// see a feature bear the failed open.
void substitute(std::string_view soname, std::string_view replacement);

// A set of libraries opened together (in the order given: one may need another's symbols) by the
// first `open()`. The sonames carry the major versions the headers were built against, as the
// linker would have recorded them.
template <size_t N>
class Libraries {
 public:
  template <typename... Sonames>
  constexpr explicit Libraries(const char* what, Sonames... sonames)
      : what_(what), sonames_{sonames...} {}

  // Opens the set if it is not open yet. The loader's message when it cannot be opened; the
  // failure is not kept, so a later call tries again.
  std::expected<void, std::string> open() {
    if (opened_.load(std::memory_order_acquire)) return {};
    std::lock_guard lock(mutex_);
    if (opened_.load(std::memory_order_relaxed)) return {};
    auto ok = detail::open_all(what_, sonames_.data(), handles_.data(), N);
    if (ok) opened_.store(true, std::memory_order_release);
    return ok;
  }

  bool is_open() const { return opened_.load(std::memory_order_acquire); }

  // A function reached without its feature asking `open()` (a test calling the library's own
  // interface) still opens the set; only one that could not be opened ends the program.
  void* symbol(size_t library, const char* name) {
    if (auto ok = open(); !ok) detail::unopened(what_, ok.error());
    return detail::find(what_, handles_[library], name);
  }

 private:
  const char* what_;
  std::array<const char*, N> sonames_;
  std::array<void*, N> handles_{};
  std::atomic<bool> opened_{false};
  std::mutex mutex_;
};

}  // namespace dessaro_core::lazy

#define ORVALIS_LAZY_STR2(x) #x
// A soname's version from a header's macro: ORVALIS_LAZY_STR(LIBAVUTIL_VERSION_MAJOR) -> "59".
#define ORVALIS_LAZY_STR(x) ORVALIS_LAZY_STR2(x)

// Defines `name` with its library's prototype `params`, forwarding `args` to the library's own
// function, which is looked up once. The name is parenthesised so that a header's same-named
// checking macro does not expand here.
#define ORVALIS_LAZY_FN(libraries, library, ret, name, params, args)             \
  extern "C" ret(name) params {                                                  \
    static auto* const fn =                                                      \
        reinterpret_cast<decltype(&::name)>((libraries).symbol(library, #name)); \
    return fn args;                                                              \
  }
