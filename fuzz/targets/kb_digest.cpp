// The knowledge-base digest: the list the viewer reads (with the counts it shows), the progress
// and result lines of a digest run and the failure text of its standard error (after the first
// NUL).
#include "app/kb/chat_kb.h"
#include "fuzz.h"
#include "support/text.h"

FUZZ_TARGET(kb_digest) {
  namespace kb = vestral_desktop::app::kb;
  const auto [out, err] = fuzz::split_nul(bytes);
  if (const auto list = kb::digest_list_of(out)) (void)kb::digest_counts(*list);
  for (const auto line : dessaro_core::text::split_cr_lf(out)) {
    const auto read = kb::read_gen_line(line);
    if (read.progress)
      (void)kb::gen_progress_text(read.progress->files_done, read.progress->files_total, 0, 1);
  }
  (void)kb::error_of(err).to_text();
}
