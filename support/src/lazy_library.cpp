#include "support/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace dessaro_core::lazy::detail {

namespace {

[[noreturn]] void missing(const char* what, const char* detail) {
  std::fprintf(stderr, "orvalis: cannot load %s: %s\n", what, detail);
  std::abort();
}

}  // namespace

void open_all(const char* what, const char* const* sonames, void** handles, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    handles[i] = dlopen(sonames[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) missing(what, dlerror());
  }
}

void* find(const char* what, void* handle, const char* name) {
  void* fn = dlsym(handle, name);
  if (!fn) missing(what, name);
  return fn;
}

}  // namespace dessaro_core::lazy::detail
