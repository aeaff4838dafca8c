// The download job's log: its progress view and its error text, and the log followed from disk
// as a running job's is, in two reads: it gives the view of its whole lines.
#include <string>

#include "fuzz.h"
#include "serve/download_events.h"
#include "support/text.h"

FUZZ_TARGET(download_log) {
  (void)download_events::parse_text(bytes);
  if (const auto error = download_events::error_from_text(bytes))
    fuzz::expect(error->size() <= bytes.size(), "the error text comes from the log");
  (void)download_events::envelope_code(bytes);
  (void)download_events::envelope_message(bytes);
  fuzz::with_file(bytes, ".log", [&](const std::string& path) {
    download_events::Follow follow(path);
    (void)follow.read();
    const std::string_view whole = bytes.substr(0, bytes.rfind('\n') + 1);
    const download_events::DownloadView want = dessaro_core::text::valid_utf8(whole)
                                                   ? download_events::parse_text(whole)
                                                   : download_events::DownloadView{};
    fuzz::expect(follow.read() == want, "a followed log reads as its whole lines");
  });
}
