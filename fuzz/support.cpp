/*
 * Keeps the table of fuzz targets and aborts on a failed check.
 */
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz.h"

namespace fuzz {

// Built on first use, because registrations in other files run before main in no fixed order.
std::map<std::string, Body>& table() {
  static std::map<std::string, Body> targets;
  return targets;
}

Registration::Registration(const char* name, Body body) { table().emplace(name, body); }

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace fuzz
