/*
 * Describes the machine the program runs on and shows a path in the desktop's file manager.
 * hardware() combines the host name with a summary line built from the processor name, the memory
 * size and the size of the disk holding the home folder, which disk_of() picks from the mounts
 * that list_disks() reads. The facts come from /proc and system calls, and one that cannot be read
 * is left out or makes the whole answer empty. The only shared state is the test override, guarded
 * by HARDWARE_LOCK.
 */
#include "common/os.h"

#include <fmt/format.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "support/process.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace vestral_desktop::os {

namespace {

std::optional<std::string> home_dir() {
  for (const char* name : {"HOME", "USERPROFILE"})
    if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

std::string cpu_brand() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon != std::string::npos)
      return std::string(dessaro_core::text::trim(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

// Real file systems only (a block device behind them), as a disk list shows them.
std::vector<Disk> list_disks() {
  std::vector<Disk> out;
  std::ifstream in("/proc/self/mounts");
  std::string device, mount, rest;
  while (in >> device >> mount && std::getline(in, rest)) {
    if (device.rfind("/dev/", 0) != 0) continue;
    // /proc/mounts escapes spaces and tabs as octal.
    std::string decoded;
    for (size_t i = 0; i < mount.size(); ++i) {
      auto octal = [&](size_t k) { return mount[k] >= '0' && mount[k] <= '7'; };
      if (mount[i] == '\\' && i + 3 < mount.size() && octal(i + 1) && octal(i + 2) &&
          octal(i + 3)) {
        // Three octal digits make one byte: \040 gives 0*64 + 4*8 + 0 = 32, a space. The loop's
        // own ++i steps over the backslash.
        decoded += static_cast<char>((mount[i + 1] - '0') * 64 + (mount[i + 2] - '0') * 8 +
                                     (mount[i + 3] - '0'));
        i += 3;
      } else {
        decoded += mount[i];
      }
    }
    struct statvfs st {};
    if (::statvfs(decoded.c_str(), &st) != 0) continue;
    // f_blocks counts units of f_frsize, not of f_bsize.
    out.push_back({decoded, static_cast<uint64_t>(st.f_blocks) * st.f_frsize});
  }
  return out;
}

}  // namespace

bool reveal_path(std::string_view text) {
  // A NUL would cut the path short once it is passed on as a C string.
  if (text.find('\0') != std::string_view::npos) return false;
  if (dessaro_core::text::has_control_char(text)) return false;
  // xdg-open also takes URLs, so text that looks like one is refused before it is treated as a
  // path.
  if (text.find("://") != std::string_view::npos) return false;
  fs::path path{std::string(text)};
  if (text.size() >= 2 && text.substr(0, 2) == "~/") {
    if (auto home = home_dir()) path = fs::path(*home) / std::string(text.substr(2));
  }
  std::error_code ec;
  // canonical() fails for a path that does not exist and resolves links, so the folder test below
  // sees the real target. Its result is absolute, so the argument cannot start with a dash and be
  // read as an option.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return false;
  // Only a folder goes to the opener: a file it would open with its program, and a launcher
  // entry or a script it would start. For anything else the folder holding it is shown.
  const fs::path folder = fs::is_directory(canonical, ec) ? canonical : canonical.parent_path();
  if (folder.empty()) return false;
  auto child =
      dessaro_core::process::spawn(dessaro_core::process::Command("xdg-open").arg(folder.string()));
  if (!child) return false;
  child->detach();
  // True means that xdg-open was started, not that a window appeared.
  return true;
}

// Divides by 2^30, so a disk sold as 512 GB (476.8 GiB) shows as "477G". The switch to T comes at
// 1000 GiB rather than 1024: 2 * 10^12 bytes are 1862.6 GiB and show as "1.8T".
std::string size_form(uint64_t bytes) {
  const double gib = static_cast<double>(bytes) / static_cast<double>(1ull << 30);
  if (gib >= 1000.0) return fmt::format("{:.1f}T", gib / 1024.0);
  return fmt::format("{}G", static_cast<uint64_t>(std::round(gib)));
}

std::optional<Disk> disk_of(const fs::path& home, const std::vector<Disk>& disks) {
  std::optional<Disk> best;
  size_t best_len = 0;
  for (const auto& d : disks) {
    // A path prefix compares whole components: /home matches /home/a, not /homework.
    auto h = home.begin();
    bool prefix = true;
    for (auto m = d.mount_point.begin(); m != d.mount_point.end(); ++m, ++h) {
      if (m->empty()) continue;  // trailing separator
      if (h == home.end() || *h != *m) {
        prefix = false;
        break;
      }
    }
    const size_t len = d.mount_point.native().size();
    // The longest matching mount point wins, so /home beats / for /home/a. On equal length the
    // later entry wins, as a later mount on the same point covers the earlier one.
    if (prefix && (!best || len >= best_len)) {
      best = d;
      best_len = len;
    }
  }
  return best;
}

namespace {

std::mutex HARDWARE_LOCK;
std::function<std::optional<Hardware>()>& hardware_override() {
  static std::function<std::optional<Hardware>()> reader;  // guarded by HARDWARE_LOCK
  return reader;
}

}  // namespace

void set_hardware_for_tests(std::function<std::optional<Hardware>()> reader) {
  std::lock_guard lock(HARDWARE_LOCK);
  hardware_override() = std::move(reader);
}

std::optional<Hardware> hardware() {
  {
    std::lock_guard lock(HARDWARE_LOCK);
    // The override runs with the lock held, so it must not call hardware() or
    // set_hardware_for_tests() itself.
    if (hardware_override()) return hardware_override()();
  }
  char host[256] = {};
  // The last byte stays zero because a truncated name may come back without a terminator.
  if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  const std::string host_name(dessaro_core::text::trim(host));
  if (host_name.empty()) return std::nullopt;
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  const uint64_t memory = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  if (memory == 0) return std::nullopt;
  std::string summary;
  if (const auto brand = cpu_brand(); !brand.empty()) summary = brand + " · ";
  summary += size_form(memory);
  if (auto home = home_dir()) {
    if (auto disk = disk_of(*home, list_disks()); disk && disk->total_bytes != 0)
      summary += " · " + size_form(disk->total_bytes);
  }
  return Hardware{host_name, summary};
}

}  // namespace vestral_desktop::os
