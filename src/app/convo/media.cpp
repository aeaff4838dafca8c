#include "app/convo/media.h"

#include <string>

namespace vestral_desktop::app::convo {

namespace {

std::uint64_t sum_of(std::span<const std::uint64_t> sizes) {
  std::uint64_t sum = 0;
  for (std::uint64_t n : sizes) sum += n;
  return sum;
}

i18n::Message too_big(std::uint64_t sum) {
  const std::uint64_t mib = sum / (1024 * 1024) + (sum % (1024 * 1024) ? 1 : 0);
  return i18n::Message::trf("cap.vision.too_big", {{"total", std::to_string(mib)}, {"max", "18"}});
}

}  // namespace

std::optional<i18n::Message> check_total(std::span<const std::uint64_t> sizes) {
  const std::uint64_t sum = sum_of(sizes);
  if (sum > MEDIA_MAX_BYTES) return too_big(sum);
  return std::nullopt;
}

std::optional<i18n::Message> check_body(std::span<const std::uint64_t> sizes,
                                        std::uint64_t text_len) {
  if (auto note = check_total(sizes)) return note;
  std::uint64_t encoded = 0;
  for (std::uint64_t n : sizes) encoded += (n + 2) / 3 * 4;
  if (encoded + 2 * text_len + BODY_FIXED_BYTES <= BODY_MAX_BYTES) return std::nullopt;
  if (text_len > 0 && encoded + BODY_FIXED_BYTES <= BODY_MAX_BYTES)
    return i18n::Message::tr("cap.vision.convo_too_long");
  return too_big(sum_of(sizes));
}

}  // namespace vestral_desktop::app::convo
