// The streamed chat reply (server-sent events).
#include "stream_check.h"

FUZZ_TARGET(chat_stream) { fuzz::check_stream<serve::chat::SseReader>(bytes); }
