// The image generation job's events file: the text reader, the file reader that takes it in
// pieces (lines across pieces, lines past the length bound), and the file followed as a running
// round's is, in two reads, which must all give the same view.
#include "fuzz.h"
#include "serve/image_events.h"

FUZZ_TARGET(image_log) {
  const auto view = image_events::parse_text(bytes);
  fuzz::with_file(bytes, ".log", [&](const std::string& path) {
    fuzz::expect(image_events::parse_file(path) == view, "the file reads as the text does");
    image_events::Follow follow(path);
    (void)follow.read();
    fuzz::expect(follow.read(true) == view, "the followed file reads as the text does");
  });
}
