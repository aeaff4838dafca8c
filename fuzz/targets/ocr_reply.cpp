// The OCR reply as the endpoint's JSON body.
#include "data/json_read.h"
#include "fuzz.h"
#include "serve/ocr_calls.h"

FUZZ_TARGET(ocr_reply) {
  const nlohmann::json reply = data::json_read::parse_value(bytes);
  if (reply.is_discarded()) return;
  (void)serve_ocr::parse_reply(reply);
}
