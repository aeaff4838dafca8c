// Real file-system conditions for the history tests, which run as root: a folder made read-only
// for every user, root included (a read-only bind mount of itself), and a small disk that can be
// filled to the last byte (a tmpfs of a few hundred KiB). Each undoes itself when it goes; `ok()`
// is false when it could not be set up (not root, no mount rights), and the test skips.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace history_test {

// While it lives, nothing in `dir` can be created, changed or removed; reads work as before.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (::geteuid() != 0) return;
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    bound_ = true;
    ok_ = ::mount(nullptr, dir_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  ~ReadOnlyFolder() { lift(); }

  bool ok() const { return ok_; }
  // The folder is writable again.
  void lift() {
    if (bound_) ::umount2(dir_.c_str(), MNT_DETACH);
    bound_ = ok_ = false;
  }

 private:
  std::filesystem::path dir_;
  bool bound_ = false;
  bool ok_ = false;
};

// A tmpfs of `room` bytes mounted over `dir`, holding copies of what `dir` held (its own files
// come back unchanged when the disk goes). `fill()` takes every byte left; `free_room()` gives
// them back.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path dir, std::uintmax_t room) : dir_(std::move(dir)) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) return;
    std::error_code ec;
    fs::create_directories(dir_, ec);
    std::string tmpl = (fs::temp_directory_path() / "small-disk-XXXXXX").native();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    keep_ = tmpl;
    std::uintmax_t held = 0;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      if (!e.is_regular_file(ec)) continue;
      held += e.file_size(ec);
      fs::copy_file(e.path(), keep_ / e.path().filename(), ec);
    }
    const std::string size = "size=" + std::to_string(held + room);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, size.c_str()) != 0) return;
    mounted_ = true;
    for (const auto& e : fs::directory_iterator(keep_, ec))
      fs::copy_file(e.path(), dir_ / e.path().filename(), ec);
    ok_ = true;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    if (!keep_.empty()) std::filesystem::remove_all(keep_, ec);
  }

  bool ok() const { return ok_; }

  // Writes until the disk refuses another byte; true when it did (ENOSPC).
  bool fill() {
    const std::string path = (dir_ / ".fill").native();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 'f');
    int err = 0;
    for (std::size_t size = block.size(); size > 0;) {
      const ssize_t n = ::write(fd, block.data(), size);
      if (n >= 0) continue;
      err = errno;
      if (err != ENOSPC) break;
      size /= 2;  // the last pages may take less than a block
    }
    ::close(fd);
    return err == ENOSPC;
  }
  void free_room() {
    std::error_code ec;
    std::filesystem::remove(dir_ / ".fill", ec);
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path keep_;
  bool mounted_ = false;
  bool ok_ = false;
};

}  // namespace history_test
