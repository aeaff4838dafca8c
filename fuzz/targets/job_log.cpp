// The one log follower over any bytes a job may write: the file grows in two pieces cut anywhere
// (first byte: where; second: the budget of a read; third: the line breaks, "\n" or "\r\n"), and
// what comes out is the complete lines as written, in order, each byte read once; over-long lines
// are dropped, or stand as their heads in their place when heads are kept.
#include <fstream>
#include <string>
#include <vector>

#include "fuzz.h"
#include "support/log_follow.h"

namespace {

// The lines of `text` split at any of `breaks`, each with its break; the last only if it has one
// or `whole`. Lines longer than `cap` are replaced by "<head>" marks when `heads`, else dropped.
std::vector<std::string> lines_of(std::string_view text, std::string_view breaks, size_t cap,
                                  bool heads) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of(breaks, start);
    const size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    const size_t length = (end == std::string_view::npos ? text.size() : end) - start;
    if (length <= cap)
      out.emplace_back(text.substr(start, stop - start));
    else if (heads)
      out.emplace_back("<head>" + std::string(text.substr(start, cap)));
    start = stop;
  }
  return out;
}

}  // namespace

FUZZ_TARGET(job_log) {
  const auto [cut_byte, rest] = fuzz::take_byte(bytes);
  const auto [budget_byte, rest2] = fuzz::take_byte(rest);
  const auto [form, log] = fuzz::take_byte(rest2);
  const std::string breaks = form & 1 ? "\r\n" : "\n";
  const bool heads = form & 2;
  const size_t budget = 1 + budget_byte * 64;
  const size_t cut = log.empty() ? 0 : cut_byte * log.size() / 256;
  constexpr size_t CAP = dessaro_core::LogFollow::LINE_CAP;
  fuzz::with_file({}, ".log", [&](const std::string& path) {
    dessaro_core::LogFollow follow(path, breaks, budget, heads);
    std::string got;
    const auto read = [&](bool finished) {
      do {
        follow.read_into(got, finished);
        if (auto h = follow.take_long_head()) got += "<head>" + *h;
      } while (!follow.at_end());
    };
    for (const std::string_view piece : {log.substr(0, cut), log.substr(cut)}) {
      std::ofstream(path, std::ios::binary | std::ios::app)
          .write(piece.data(), static_cast<std::streamsize>(piece.size()));
      read(false);
    }
    read(true);
    fuzz::expect(follow.offset() == log.size(), "each byte is read once");
    std::string want;
    for (const auto& line : lines_of(log, breaks, CAP, heads)) want += line;
    fuzz::expect(got == want, "the followed lines are the log's lines, in order");
  });
}
