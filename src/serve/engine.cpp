#include "serve/engine.h"

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using dessaro_core::process::Command;

namespace serve::engine {

namespace {

// Folders above the executable searched for a development build of the tool.
constexpr int DEV_WALK_FOLDERS = 6;

std::optional<fs::path> self_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// An existing regular file (links followed) that is not the running client itself.
bool passes(const fs::path& candidate, const fs::path& self_exe,
            const std::optional<fs::path>& self_canonical) {
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec)) return false;
  const auto cand_canonical = canonical_of(candidate);
  if (cand_canonical && self_canonical) return *cand_canonical != *self_canonical;
  return !same_components(candidate, self_exe);
}

bool trusted_entry(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
  return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// Build folders may sit below a shared temporary mount where anyone could plant a tool: take one
// only when neither it nor its folder can be written by others and both belong to us or root.
bool trusted_dev_candidate(const fs::path& candidate) {
  if (!trusted_entry(candidate) || !trusted_entry(candidate.parent_path())) return false;
  if (const auto real = canonical_of(candidate))
    if (!trusted_entry(real->parent_path())) return false;
  return true;
}

}  // namespace

std::optional<fs::path> resolve_engine_from(const fs::path& self_exe) {
  const fs::path folder = self_exe.parent_path();
  if (folder.empty()) return std::nullopt;
  const auto self_canonical = canonical_of(self_exe);

  for (const fs::path& c : {folder / TOOL_NAME, folder / "../Resources" / TOOL_NAME})
    if (passes(c, self_exe, self_canonical)) return c;

  fs::path f = folder;
  for (int i = 0; i < DEV_WALK_FOLDERS; ++i) {
    for (const char* kind : {"release", "debug"}) {
      const fs::path c = f / "src/target" / kind / TOOL_NAME;
      if (passes(c, self_exe, self_canonical) && trusted_dev_candidate(c)) return c;
    }
    const fs::path parent = f.parent_path();
    if (parent.empty() || parent == f) break;
    f = parent;
  }
  return std::nullopt;
}

Command engine_cli_command() {
  std::optional<fs::path> tool;
  if (const auto self = self_executable()) tool = resolve_engine_from(*self);
  return Command(tool ? tool->string() : std::string(TOOL_NAME));
}

}  // namespace serve::engine
