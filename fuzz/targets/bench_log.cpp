// The GPU backend download's log, polled from disk for its progress and its last error, read whole
// and followed a few bytes a tick as the download's poll does; grown by repetition to the sizes a
// long download writes.
#include <string>

#include "fuzz.h"
#include "serve/bench_calls.h"

FUZZ_TARGET(bench_log) {
  const std::string log = fuzz::amplified(bytes);
  const auto progress = serve::cuda::parse_progress(log);
  const auto error = serve::cuda::parse_error(log);
  fuzz::with_file(log, ".log", [&](const std::string& path) {
    fuzz::expect(serve::cuda::read_progress(path) == progress, "the log file reads as its text");
    fuzz::expect(serve::cuda::read_error(path) == error, "the log file reads as its text");
    const size_t budget = 1 + log.size() % 4093;
    dessaro_core::LogFollow follow(path, "\n", budget);
    std::string seen;
    do seen += follow.read_new(true);
    while (!follow.at_end());
    // (A line past the follower's cap is dropped, so only a log within it comes out whole.)
    if (log.size() <= dessaro_core::LogFollow::LINE_CAP)
      fuzz::expect(seen == log, "the followed log comes out whole and in order");
    serve::cuda::LogWatch watch(path, budget);
    watch.read(false);
    watch.read(true);
    if (log.size() <= dessaro_core::LogFollow::LINE_CAP)
      fuzz::expect(watch.error == error, "the followed log's last error is the log's");
  });
}
