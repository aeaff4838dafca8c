// The image generation job's events file.
#include "fuzz.h"
#include "serve/image_events.h"

FUZZ_TARGET(image_log) { (void)image_events::parse_text(bytes); }
