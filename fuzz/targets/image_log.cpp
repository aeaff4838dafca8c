// The image generation job's events file: the text reader, and the file reader that takes it in
// chunks (lines across chunks, lines past the length bound), which must give the same view.
#include "fuzz.h"
#include "serve/image_events.h"

FUZZ_TARGET(image_log) {
  const auto view = image_events::parse_text(bytes);
  fuzz::with_file(bytes, ".log", [&](const std::string& path) {
    fuzz::expect(image_events::parse_file(path) == view, "the file reads as the text does");
  });
}
