/*
 * Writes the page in small system calls, each of which can end the call with an error, and builds
 * the URL only once the file is complete and closed.
 */
#include "app/write/slide_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vestral_desktop::app::write {

namespace {

std::string os_error(int err) { return std::strerror(err); }

}  // namespace

std::expected<std::string, std::string> write_slide_preview(const std::filesystem::path& folder,
                                                            std::string_view html) {
  const std::filesystem::path dir = folder / "orvalis-slides";
  // Tested before the disk is touched, so a relative folder fails without leaving a directory
  // behind.
  if (!dir.is_absolute()) return std::unexpected("无法把 " + dir.string() + " 转成文件 URL");
  // EEXIST is the normal case from the second preview on; a missing parent is an error, since
  // mkdir creates one level only.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  // The folder must be a real folder of ours, not a link planted in its place.
  struct stat st {};
  // lstat describes a link itself; stat would follow it, and a link to a folder would pass the
  // S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::unexpected(os_error(ENOTDIR));

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long ms =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  const std::filesystem::path file = dir / ("slide-" + std::to_string(ms) + ".html");
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
  // O_EXCL makes the open fail if the name was taken again after the unlink.
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return std::unexpected(os_error(errno));
  size_t done = 0;
  while (done < html.size()) {
    // A write may take fewer bytes than asked, so the loop resumes at `done`.
    const ssize_t n = ::write(fd, html.data() + done, html.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    done += size_t(n);
  }
  if (::close(fd) != 0) return std::unexpected(os_error(errno));

  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  return url.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace vestral_desktop::app::write
