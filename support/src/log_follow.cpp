#include "support/log_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace dessaro_core {

namespace {

// The log, read-only, never through a link; a FIFO or anything but a plain file is refused
// without waiting for a writer.
UniqueFd open_log(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

// The first / last of `breaks` in `text`; one break (nearly every log) is searched as a byte.
size_t first_break(std::string_view text, std::string_view breaks) {
  return breaks.size() == 1 ? text.find(breaks[0]) : text.find_first_of(breaks);
}
size_t last_break(std::string_view text, std::string_view breaks) {
  return breaks.size() == 1 ? text.rfind(breaks[0]) : text.find_last_of(breaks);
}

}  // namespace

LogFollow::LogFollow(std::filesystem::path path, std::string breaks, size_t budget, bool keep_heads)
    : path_(std::move(path)),
      breaks_(std::move(breaks)),
      budget_(std::max<size_t>(budget, 1)),
      keep_heads_(keep_heads) {}

std::string LogFollow::read_new(bool finished) {
  std::string out;
  read_into(out, finished);
  return out;
}

void LogFollow::read_into(std::string& out, bool finished) {
  at_end_ = false;
  if (!file_.valid()) {
    file_ = open_log(path_);
    if (!file_.valid()) {
      at_end_ = true;
      return;
    }
  }
  char buf[65536];
  for (size_t taken = 0; taken < budget_;) {
    const ssize_t n = ::pread(file_.get(), buf, std::min(sizeof buf, budget_ - taken),
                              static_cast<off_t>(offset_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      at_end_ = true;
      break;
    }
    taken += static_cast<size_t>(n);
    offset_ += static_cast<uint64_t>(n);
    std::string_view got(buf, static_cast<size_t>(n));
    if (skipping_) {
      const size_t end = first_break(got, breaks_);
      if (end == std::string_view::npos) continue;
      got.remove_prefix(end + 1);
      skipping_ = false;
    }
    const size_t first = first_break(got, breaks_);
    if (first != std::string_view::npos) {
      // The held line ends here: handed out whole, or dropped when it grew past the cap.
      if (pending_.size() + first <= LINE_CAP) {
        out += pending_;
        out += got.substr(0, first + 1);
      } else if (keep_heads_) {
        pending_ += got.substr(0, LINE_CAP - std::min(LINE_CAP, pending_.size()));
        pending_.resize(std::min(pending_.size(), LINE_CAP));
        long_head_ = std::exchange(pending_, {});
        // What follows the line is read by the next call, after its head is taken.
        offset_ -= got.size() - (first + 1);
        return;
      }
      pending_.clear();
      got.remove_prefix(first + 1);
      const size_t last = last_break(got, breaks_);
      if (last != std::string_view::npos) {
        out += got.substr(0, last + 1);
        got.remove_prefix(last + 1);
      }
    }
    pending_ += got;
    if (pending_.size() > LINE_CAP) {
      skipping_ = true;
      if (keep_heads_) {
        pending_.resize(LINE_CAP);
        long_head_ = std::exchange(pending_, {});
        return;
      }
      pending_.clear();
    }
  }
  if (finished && at_end_ && !skipping_) out += std::exchange(pending_, {});
}

}  // namespace dessaro_core
