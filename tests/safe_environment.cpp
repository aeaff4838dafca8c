// setenv and unsetenv for the test programs, in place of the C library's.
//
// Tests switch the engine double's behaviour through variables while the client's worker threads
// run, and those threads read the environment too: the home folder, the temporary folder, a
// child's variables. The C library grows its variable table with realloc when a variable is added
// and shifts entries in place when one is removed, so a reader on another thread can walk a table
// that was just freed or rewritten. Here every change publishes a fresh table and the old tables
// and strings are kept for the life of the program: whatever table a reader holds stays as it was.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Deques: adding to one never moves what it already holds.
struct Kept {
  std::mutex mu;
  std::deque<std::vector<char*>> tables;
  std::deque<std::string> entries;
};

// Never destroyed: a worker thread may still read the environment while statics go away.
Kept& kept() {
  static Kept* const k = new Kept;
  return *k;
}

bool valid_name(const char* name) {
  return name != nullptr && *name != '\0' && std::strchr(name, '=') == nullptr;
}

bool names(const char* entry, std::string_view name) {
  return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

// Publishes the current table without `name`, plus name=value at its end when a value is given.
// The lock is held.
void publish(Kept& k, std::string_view name, const char* value) {
  std::vector<char*> next;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (!names(*e, name)) next.push_back(*e);
  if (value != nullptr)
    next.push_back(k.entries.emplace_back(std::string(name) + '=' + value).data());
  next.push_back(nullptr);
  environ = k.tables.emplace_back(std::move(next)).data();
}

}  // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite) noexcept {
  if (!valid_name(name)) {
    errno = EINVAL;
    return -1;
  }
  Kept& k = kept();
  std::lock_guard lock(k.mu);
  if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
  publish(k, name, value);
  return 0;
}

extern "C" int unsetenv(const char* name) noexcept {
  if (!valid_name(name)) {
    errno = EINVAL;
    return -1;
  }
  Kept& k = kept();
  std::lock_guard lock(k.mu);
  publish(k, name, nullptr);
  return 0;
}
