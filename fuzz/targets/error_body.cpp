// The engine's error texts: an HTTP error body (its status from the first byte) and an engine
// tool's standard error as the user sees it cleaned.
#include "fuzz.h"
#include "serve/endpoint.h"
#include "serve/stderr_clean.h"

FUZZ_TARGET(error_body) {
  const auto [status_byte, body] = fuzz::take_byte(bytes);
  const auto error = serve::error_body(static_cast<uint16_t>(400 + status_byte), std::string(body));
  (void)error.message.to_text();
  namespace engine = serve::engine;
  (void)engine::panic_message(bytes);
  (void)engine::clean_stderr_error(bytes);
  fuzz::expect(!engine::cli_stderr_error(bytes).empty(), "a failed command has a message");
  (void)engine::strip_terminal_escapes(bytes);
}
