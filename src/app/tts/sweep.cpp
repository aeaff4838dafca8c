#include "app/tts/sweep.h"

#include <spdlog/spdlog.h>

#include <QString>
#include <chrono>
#include <string_view>
#include <system_error>

#include "common/log.h"
#include "support/private_temp.h"

namespace vestral_desktop::app::tts {

namespace {

bool swept_name(std::string_view n) {
  const auto ends = [&](std::string_view s) { return n.ends_with(s); };
  if (n.starts_with("orvalis-tts-")) return ends(".wav") || ends(".out.log") || ends(".err.log");
  if (n.starts_with("orvalis-duplex-")) return ends(".out.log") || ends(".err.log");
  if (n.starts_with("orvalis-music-")) return ends(".in.txt");
  return false;
}

bool valid_utf8(const std::string& s) {
  const QByteArray bytes(s.data(), qsizetype(s.size()));
  return QString::fromUtf8(bytes).toUtf8() == bytes;
}

}  // namespace

size_t sweep_dir(const std::filesystem::path& dir, std::filesystem::file_time_type now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return 0;
  size_t deleted = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!valid_utf8(name) || !swept_name(name)) continue;
    std::error_code e;
    const auto status = std::filesystem::symlink_status(it->path(), e);
    if (e || !std::filesystem::is_regular_file(status)) continue;
    const auto modified = std::filesystem::last_write_time(it->path(), e);
    if (e || modified > now) continue;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
    if (age <= 86399) continue;
    if (std::filesystem::remove(it->path(), e) && !e) ++deleted;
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
