// Following a log a job appends to, a poll at a time: the one reader of the code for a file that
// grows while it is read (job logs, progress files). Opened without following a link and without
// blocking on a FIFO; each call reads on from where the last one stopped, at most `budget` bytes,
// and hands out the complete lines among them as they were written (each ended by one of
// `breaks`), keeping the unended last line for later. A line longer than LINE_CAP is nothing a
// job writes: it is dropped as it comes. So memory stays bounded however the log grows, and each
// byte is read once. A missing file is opened by a later call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/unique_fd.h"

namespace dessaro_core {

class LogFollow {
 public:
  static constexpr size_t LINE_CAP = 1u << 20;
  static constexpr size_t BUDGET = 1u << 20;

  // `keep_heads`: an over-long line is not dropped silently; its first LINE_CAP bytes are kept for
  // `take_long_head`, and the read that met it ends there, so the lines before it, its head and
  // the lines after it come in the order they were written.
  explicit LogFollow(std::filesystem::path path, std::string breaks = "\n", size_t budget = BUDGET,
                     bool keep_heads = false);

  // The complete lines read by this call, with their breaks. `finished`: the writer is gone, so
  // an unended last line is complete once the end is read.
  std::string read_new(bool finished = false);
  // The same, appended to `out` (which keeps its capacity from call to call).
  void read_into(std::string& out, bool finished = false);
  // The head of the over-long line the last read ended at (with `keep_heads`), once.
  std::optional<std::string> take_long_head() { return std::exchange(long_head_, std::nullopt); }
  // Calls `lines(text)` with each call's worth of complete lines until the end is read: the
  // whole of what is new, one budget at a time.
  template <typename Lines>
  void read_all_new(Lines&& lines, bool finished = false) {
    std::string text;
    do {
      text.clear();
      read_into(text, finished);
      if (!text.empty()) lines(std::string_view(text));
    } while (!at_end());
  }

  // The whole log has been read (as of the last call).
  bool at_end() const { return at_end_; }
  // The unended last line as read so far (empty while one past the cap is dropped).
  std::string_view pending() const { return pending_; }
  // Bytes of the file read so far.
  uint64_t offset() const { return offset_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string breaks_;
  size_t budget_;
  UniqueFd file_;
  uint64_t offset_ = 0;
  std::string pending_;    // the unended last line
  bool skipping_ = false;  // inside a line past LINE_CAP, up to its end
  bool at_end_ = false;
  bool keep_heads_ = false;
  std::optional<std::string> long_head_;
};

}  // namespace dessaro_core
