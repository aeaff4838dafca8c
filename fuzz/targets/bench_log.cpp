// The GPU backend download's log, polled from disk for its progress and its last error; grown by
// repetition to the sizes a long download writes.
#include "fuzz.h"
#include "serve/bench_calls.h"

FUZZ_TARGET(bench_log) {
  const std::string log = fuzz::amplified(bytes);
  const auto progress = serve::cuda::parse_progress(log);
  const auto error = serve::cuda::parse_error(log);
  fuzz::with_file(log, ".log", [&](const std::string& path) {
    fuzz::expect(serve::cuda::read_progress(path) == progress, "the log file reads as its text");
    fuzz::expect(serve::cuda::read_error(path) == error, "the log file reads as its text");
  });
}
