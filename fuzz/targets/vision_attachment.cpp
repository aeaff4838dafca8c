// A vision attachment the user picks, read, hashed and encoded as an image (the first byte picks
// PNG, JPEG or WebP) or as a video.
#include "app/convo/media.h"
#include "fuzz.h"

FUZZ_TARGET(vision_attachment) {
  namespace convo = vestral_desktop::app::convo;
  static const char* const suffixes[] = {".png", ".jpg", ".webp", ".mp4"};
  const auto [pick, file] = fuzz::take_byte(bytes);
  fuzz::with_file(file, suffixes[pick % 4], [&](const std::string& path) {
    const auto loaded = convo::load(path, pick & 4);
    if (const auto* image = std::get_if<vestral_desktop::app::VisionImage>(&loaded)) {
      fuzz::expect(image->sha256.size() == 64, "an attachment's hash has 64 digits");
      fuzz::expect(image->bytes == file.size(), "an attachment's size is its file's");
    }
  });
}
