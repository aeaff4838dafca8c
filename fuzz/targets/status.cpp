// The status, installed-models and residents replies.
#include "serve/status.h"

#include "fuzz.h"
#include "serve/residents.h"

FUZZ_TARGET(status) {
  (void)serve::parse_engine_status(bytes);
  (void)serve::parse_installed_models(bytes);
  (void)serve::parse_restart_reason(bytes);
  (void)serve::residents::parse_residency(bytes);
}
