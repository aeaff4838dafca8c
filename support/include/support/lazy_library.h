// Shared libraries opened on first use rather than linked. A library the client links is mapped
// and relocated, with everything it needs, before the first frame of every start, whether or not
// that start ever decodes a file, plays a sound or makes a request; opened here, it costs nothing
// until the first call. The audio library (FFmpeg, SDL) and the engine client (libcurl) define the
// functions they call with the libraries' own prototypes (ORVALIS_LAZY_FN) and forward to the
// symbols looked up here.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

namespace dessaro_core::lazy {

namespace detail {
// Opens each of `sonames` into `handles`, in order; ends the program naming `what` and the missing
// library, as the dynamic linker would have refused to start without it.
void open_all(const char* what, const char* const* sonames, void** handles, size_t count);
// The symbol `name` of `handle`; ends the program naming it when it is missing.
void* find(const char* what, void* handle, const char* name);
}  // namespace detail

// A set of libraries opened together (in the order given: one may need another's symbols) by the
// first lookup of any of their functions. The sonames carry the major versions the headers were
// built against, as the linker would have recorded them.
template <size_t N>
class Libraries {
 public:
  template <typename... Sonames>
  constexpr explicit Libraries(const char* what, Sonames... sonames)
      : what_(what), sonames_{sonames...} {}

  void* symbol(size_t library, const char* name) {
    std::call_once(opened_,
                   [this] { detail::open_all(what_, sonames_.data(), handles_.data(), N); });
    return detail::find(what_, handles_[library], name);
  }

 private:
  const char* what_;
  std::array<const char*, N> sonames_;
  std::array<void*, N> handles_{};
  std::once_flag opened_;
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
