// The import replies: the scan for model files on the machine and the list of imported models.
#include "fuzz.h"
#include "serve/import_calls.h"

FUZZ_TARGET(import_reply) {
  (void)serve::finetune::parse_scan(bytes);
  (void)serve::finetune::parse_imported(bytes);
}
