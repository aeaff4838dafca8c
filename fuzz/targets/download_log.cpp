// The download job's log: its progress view and its error text.
#include "fuzz.h"
#include "serve/download_events.h"

FUZZ_TARGET(download_log) {
  (void)download_events::parse_text(bytes);
  if (const auto error = download_events::error_from_text(bytes))
    fuzz::expect(error->size() <= bytes.size(), "the error text comes from the log");
  (void)download_events::envelope_code(bytes);
  (void)download_events::envelope_message(bytes);
}
