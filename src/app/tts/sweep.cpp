#include "app/tts/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "common/log.h"
#include "support/private_temp.h"
#include "support/text.h"

namespace vestral_desktop::app::tts {

namespace {

bool swept_name(std::string_view n) {
  const auto ends = [&](std::string_view s) { return n.ends_with(s); };
  if (n.starts_with("orvalis-tts-")) return ends(".wav") || ends(".out.log") || ends(".err.log");
  if (n.starts_with("orvalis-duplex-")) return ends(".out.log") || ends(".err.log");
  if (n.starts_with("orvalis-music-")) return ends(".in.txt");
  return false;
}

}  // namespace

size_t sweep_dir(const std::filesystem::path& dir, std::filesystem::file_time_type now) {
  // Read with the system's own calls: the folder is shared by every job of every run and may hold
  // hundreds of names, and the library's iterator builds a whole path for each of them while
  // the window is opening. Only the names the sweep matches are looked at further.
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
  if (!listing) return 0;
  const int at = ::dirfd(listing.get());
  size_t deleted = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name(entry->d_name);
    if (!swept_name(name) || !dessaro_core::text::valid_utf8(name)) continue;
    struct stat st {};
    if (::fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    const auto modified = std::chrono::file_clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec)) +
        std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (modified > now) continue;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
    if (age <= 86399) continue;
    if (::unlinkat(at, entry->d_name, 0) == 0) ++deleted;
  }
  return deleted;
}

void sweep_leftovers_at_startup() {
  const auto dir = dessaro_core::private_temp::dir();
  if (!dir) return;
  const size_t n = sweep_dir(*dir, std::filesystem::file_time_type::clock::now());
  if (n > 0)
    kelvarn_common::log::logger("vestral_desktop::tts_ops")
        ->info("清掉了 {} 个上次留下的语音合成临时文件", n);
}

}  // namespace vestral_desktop::app::tts
