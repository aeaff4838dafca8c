// The speed test's outputs: the result file as the page reads it from disk, the export reply, and
// the failure texts of its standard error (after the first NUL), line by line as the page words
// the last one.
#include "fuzz.h"
#include "serve/bench_calls.h"
#include "support/text.h"

FUZZ_TARGET(bench_reply) {
  namespace bench = serve::bench;
  const auto [out, err] = fuzz::split_nul(bytes);
  const auto parsed = bench::parse_result(out);
  fuzz::with_file(out, ".json", [&](const std::string& path) {
    fuzz::expect(bench::bench_read(path) == parsed, "the result file reads as its text");
  });
  if (parsed) (void)bench::task_label(parsed->task);
  (void)bench::parse_export_reply(out);
  (void)bench::export_error(err);
  for (const auto line : dessaro_core::text::split_cr_lf(err))
    (void)bench::bench_failure_message(line);
}
