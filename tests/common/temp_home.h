// A private temporary HOME for one test: created fresh, set as HOME (XDG_DESKTOP_DIR cleared),
// removed with everything below it at the end.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

class TempHome {
 public:
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvalis-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    save("HOME", old_home_);
    save("XDG_DESKTOP_DIR", old_desktop_);
    ::setenv("HOME", path_.c_str(), 1);
    ::unsetenv("XDG_DESKTOP_DIR");
  }
  ~TempHome() {
    restore("HOME", old_home_);
    restore("XDG_DESKTOP_DIR", old_desktop_);
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so they can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path data_root() const { return path_ / ".orvalis"; }

  // Writes `text` to `rel` below HOME, creating the folders on the way.
  std::filesystem::path write(const std::filesystem::path& rel, const std::string& text) const {
    const auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p;
  }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::filesystem::path path_;
  std::optional<std::string> old_home_, old_desktop_;
};
