// simdjson is opened on first use rather than linked: the catalog and the events files are first
// read on workers after the first frame, and linked, the library (with the symbols it binds and
// the parsers it builds at load) was mapped, relocated and started before the first frame of every
// start. The parsers' code is in the header; of the library the readers call only the two
// functions below, defined here with its own prototypes and forwarding to its symbols, looked up
// once by their C++ names.
#include "data/simdjson_lazy.h"

#include <simdjson.h>

#include "support/lazy_library.h"

namespace simdjson_lazy {
namespace {

constinit dessaro_core::lazy::Libraries<1> simdjson_library("libsimdjson", ORVALIS_SIMDJSON_SONAME);

template <typename Fn>
Fn* lookup(const char* name) {
  return reinterpret_cast<Fn*>(simdjson_library.symbol(0, name));
}

}  // namespace

std::expected<void, std::string> open() { return simdjson_library.open(); }

}  // namespace simdjson_lazy

namespace simdjson {

internal::atomic_ptr<const implementation>& get_active_implementation() {
  using Fn = internal::atomic_ptr<const implementation>&();
  static Fn* const fn = simdjson_lazy::lookup<Fn>("_ZN8simdjson25get_active_implementationEv");
  return fn();
}

bool validate_utf8(const char* buf, size_t len) noexcept {
  using Fn = bool(const char*, size_t) noexcept;
  static Fn* const fn = simdjson_lazy::lookup<Fn>("_ZN8simdjson13validate_utf8EPKcm");
  return fn(buf, len);
}

}  // namespace simdjson
