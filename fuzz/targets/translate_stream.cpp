// The streamed translation reply.
#include "serve/translate_calls.h"
#include "stream_check.h"

FUZZ_TARGET(translate_stream) { fuzz::check_stream<serve::translate::TranslateReader>(bytes); }
