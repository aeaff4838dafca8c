/*
 * Opens a group of shared libraries at run time and looks up their functions, after a table has
 * had the chance to redirect each library name. A failed load comes back as text with nothing left
 * open, while a missing function aborts the process. A substitution affects only later opens.
 */
#include "support/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace dessaro_core::lazy {

namespace {

std::mutex substitutes_mutex;
std::map<std::string, std::string, std::less<>>& substitutes() {
  // Never deleted, so it stays usable while static destructors run.
  static auto* const map = new std::map<std::string, std::string, std::less<>>();
  return *map;
}

// A key matches the whole name or a prefix followed by a dot: "libx.so" covers "libx.so.1" but not
// "libx.sock".
std::string soname_to_open(const char* soname) {
  const std::string_view name(soname);
  std::lock_guard lock(substitutes_mutex);
  for (const auto& [key, replacement] : substitutes())
    if (name == key || (name.starts_with(key) && name[key.size()] == '.')) return replacement;
  return std::string(name);
}

}  // namespace

void substitute(std::string_view soname, std::string_view replacement) {
  std::lock_guard lock(substitutes_mutex);
  if (replacement.empty())
    substitutes().erase(std::string(soname));
  else
    substitutes().insert_or_assign(std::string(soname), std::string(replacement));
}

namespace detail {

std::expected<void, std::string> open_all(const char* what, const char* const* sonames,
                                          void** handles, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::string soname = soname_to_open(sonames[i]);
    handles[i] = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handles[i]) continue;
    // Read before the dlclose calls below, which could replace the error text.
    const char* const why = dlerror();
    std::string message = std::string("cannot load ") + what + ": " + (why ? why : soname.c_str());
    // With i = 2 this closes 1, then 0; handles[i] is already null.
    for (size_t j = i; j-- > 0;) {
      dlclose(handles[j]);
      handles[j] = nullptr;
    }
    return std::unexpected(std::move(message));
  }
  return {};
}

void unopened(const char* what, const std::string& why) {
  std::fprintf(stderr, "orvalis: %s called without its feature asking first: %s\n", what,
               why.c_str());
  std::abort();
}

void* find(const char* what, void* handle, const char* name) {
  void* fn = dlsym(handle, name);
  if (!fn) {
    std::fprintf(stderr, "orvalis: cannot load %s: %s\n", what, name);
    std::abort();
  }
  return fn;
}

}  // namespace detail
}  // namespace dessaro_core::lazy
