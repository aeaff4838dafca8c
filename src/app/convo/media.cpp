/*
 * Guards the size of a vision request and turns picked files into attachments or refusals. A path
 * goes through type, size and read checks in turn; what passes becomes a hash and a base64 data
 * URL, and what fails becomes a note plus a reason key. Batches keep each item's position in the
 * selection, so refusals made at different stages can be put back in order before they are grouped
 * by reason into one note. No state is kept between calls, but a reason is a view, so its text
 * must outlive the refusal that carries it.
 */
#include "app/convo/media.h"

#include <string>

#include "support/read_file.h"

namespace vestral_desktop::app::convo {

namespace {

std::uint64_t sum_of(std::span<const std::uint64_t> sizes) {
  std::uint64_t sum = 0;
  for (std::uint64_t n : sizes) sum += n;
  return sum;
}

i18n::Message too_big(std::uint64_t sum) {
  // Rounds up to whole MiB, so a total one byte over 18 MiB reads as 19 and not as 18 against a
  // maximum of 18.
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
  // The raw limit comes first, so from here on the media add up to 18 MiB at most.
  if (auto note = check_total(sizes)) return note;
  std::uint64_t encoded = 0;
  // Base64 turns each started group of 3 bytes into 4 characters, padded per file: 4 bytes give (4
  // + 2) / 3 * 4 = 8. Hence the rounding happens per file and not on the sum.
  for (std::uint64_t n : sizes) encoded += (n + 2) / 3 * 4;
  // Text counts double. One 18 MiB file encodes to 24 MiB, which with the fixed 64 KiB leaves 960
  // KiB, so up to 480 KiB of text still fits.
  if (encoded + 2 * text_len + BODY_FIXED_BYTES <= BODY_MAX_BYTES) return std::nullopt;
  // The conversation's length is blamed only when the media would fit without any text.
  if (text_len > 0 && encoded + BODY_FIXED_BYTES <= BODY_MAX_BYTES)
    return i18n::Message::tr("cap.vision.convo_too_long");
  return too_big(sum_of(sizes));
}

}  // namespace vestral_desktop::app::convo

// ---- Loading attachments ----

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/core/file_pick.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::convo {

namespace {

std::string lower_ext(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".mp4" gives nothing, while "a.b.MP4"
  // gives "mp4".
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

std::string display_name(const std::filesystem::path& path) {
  const auto name = path.filename();
  // A path ending in a separator has no file name, so the whole path is shown instead.
  return file_pick::lossy_text(name.empty() ? path : name);
}

Skipped read_failed(const std::string& name, const std::string& err) {
  return {i18n::Message::trf("cap.vision.read_failed",
                             {{"name", dessaro_core::text::isolate(name)}, {"e", err}}),
          "cap.vision.read_failed"};
}

// Maps a refusal's reason to the text that counts it in a summary. Both one-video reasons share a
// text, so they are counted together; an unlisted reason falls to the general one.
std::string_view summary_key(std::string_view reason) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> GROUPS{{
      {"cap.vision.not_image", "cap.vision.skip.not_image"},
      {"cap.vision.not_media", "cap.vision.skip.not_media"},
      {"cap.vision.read_failed", "cap.vision.skip.read_failed"},
      {"cap.vision.video_too_big", "cap.vision.skip.video_too_big"},
      {"cap.vision.too_big", "cap.vision.skip.too_big"},
      {"cap.vision.video_mac_only", "cap.vision.skip.video_mac_only"},
      {"cap.vision.video_needs_model", "cap.vision.skip.video_needs_model"},
      {"cap.vision.one_video", "cap.vision.skip.one_video"},
      {"cap.vision.one_video_sent", "cap.vision.skip.one_video"},
      {"image_after_video", "cap.vision.skip.image_after_video"},
  }};
  for (const auto& [r, k] : GROUPS)
    if (r == reason) return k;
  return "cap.vision.skip.other";
}

}  // namespace

bool is_video_file(const std::filesystem::path& path) {
  const std::string ext = lower_ext(path);
  return ext == "mp4" || ext == "mov" || ext == "m4v";
}

Loaded load(const std::filesystem::path& path, bool can_video) {
  const std::string name = display_name(path);
  const bool video = is_video_file(path);
  if (!video && !file_pick::is_image_file(path)) {
    const std::string_view key = can_video ? "cap.vision.not_media" : "cap.vision.not_image";
    return Skipped{
        i18n::Message::trf(std::string(key), {{"name", dessaro_core::text::isolate(name)}}), key};
  }
  const std::string ext = lower_ext(path);
  // The extension alone decides the type, not the content. Only names that differ from their MIME
  // subtype need a case: "jpg" becomes image/jpeg, while "png" passes through as image/png.
  std::string mime;
  if (video)
    mime = ext == "mov" ? "video/quicktime" : "video/mp4";
  else if (ext == "jpg" || ext == "jpeg")
    mime = "image/jpeg";
  else if (ext == "tif" || ext == "tiff")
    mime = "image/tiff";
  else
    mime = "image/" + ext;

  std::error_code ec;
  const std::uint64_t len = std::filesystem::file_size(path, ec);
  if (ec) return read_failed(name, ec.message());
  // Tested before the general limit, so an oversized video gets its own note and reason.
  if (video && len > MEDIA_MAX_BYTES)
    return Skipped{i18n::Message::trf("cap.vision.video_too_big", {{"max", "18"}}),
                   "cap.vision.video_too_big"};
  const std::array<std::uint64_t, 1> one{len};
  if (auto note = check_total(one)) return Skipped{std::move(*note), "cap.vision.too_big"};

  // A read error comes back as a result: a stream iterator would throw it out of the task.
  const auto read = dessaro_core::read_bytes(path);
  if (!read) return read_failed(name, read.error().message());
  const QByteArray bytes = QByteArray::fromStdString(*read);
  VisionImage img;
  img.name = name;
  img.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
  img.is_video = video;
  // Counted from the bytes read, the same buffer that is hashed and encoded, not from the earlier
  // size query.
  img.bytes = std::uint64_t(bytes.size());
  // Held by shared pointer, so copies of the image share one string, about 24 MiB for an 18 MiB
  // file.
  img.data_url = std::make_shared<const std::string>("data:" + mime + ";base64," +
                                                     bytes.toBase64().toStdString());
  img.path = path;
  return img;
}

// Leaves `data_url` null, which is how the sending code tells a medium it must leave out of the
// size check and the request.
VisionImage unsaved(std::string name, std::string sha256) {
  VisionImage img;
  img.name = std::move(name);
  img.sha256 = std::move(sha256);
  return img;
}

// Gives one result per item under the index it came with. `second_video` is kept as a view in the
// refusals, so it must outlive them.
std::vector<std::pair<std::size_t, Loaded>> load_in_order(
    std::vector<std::pair<std::size_t, std::filesystem::path>> items, std::string_view second_video,
    const std::function<bool(const std::filesystem::path&)>& is_video,
    const std::function<Loaded(const std::filesystem::path&)>& loader) {
  std::vector<std::pair<std::size_t, Loaded>> out;
  out.reserve(items.size());
  bool video_seen = false;
  for (auto& [index, path] : items) {
    if (!is_video(path)) {
      out.emplace_back(index, loader(path));
    } else if (video_seen) {
      out.emplace_back(index, Skipped{i18n::Message::tr(std::string(second_video)), second_video});
    } else {
      Loaded r = loader(path);
      // Only a video that loaded takes the single place: if the first cannot be read, the next one
      // is still tried.
      if (std::holds_alternative<VisionImage>(r)) video_seen = true;
      out.emplace_back(index, std::move(r));
    }
  }
  return out;
}

std::optional<i18n::Message> skipped_note(const std::vector<Skipped>& list) {
  if (list.empty()) return std::nullopt;
  if (list.size() == 1) return list.front().note;
  std::vector<std::pair<std::string_view, std::size_t>> groups;
  for (const auto& s : list) {
    const std::string_view key = summary_key(s.reason);
    // A linear search keeps the groups in the order their causes first appear, which decides the
    // three that are named.
    auto it = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.first == key; });
    if (it == groups.end())
      groups.emplace_back(key, 1);
    else
      ++it->second;
  }
  // The summary is put into words now: its parts are texts of their own.
  std::string why;
  std::size_t rest = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i >= 3) {
      // Adds up files, not causes: with groups of 3, 2, 1, 1 and 1 files, the first three are
      // named and `rest` is 2, out of 8 in all.
      rest += groups[i].second;
      continue;
    }
    if (i > 0) why += i18n::tr("cap.vision.skip.sep");
    why += i18n::trf(std::string(groups[i].first),
                     {{"n", std::to_string(groups[i].second)}, {"max", "18"}});
  }
  std::string note =
      i18n::trf("cap.vision.skip.many", {{"n", std::to_string(list.size())}, {"why", why}});
  if (rest > 0) note += i18n::trf("cap.vision.skip.rest", {{"n", std::to_string(rest)}});
  return i18n::Message::verbatim(std::move(note));
}

std::optional<i18n::Message> skipped_note_in_order(
    std::vector<std::pair<std::size_t, Skipped>> list) {
  // Refusals by name are collected before those from loading, so index 3 may precede index 0.
  // Without the sort, the summary would name causes by stage and not by selection.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Skipped> plain;
  plain.reserve(list.size());
  for (auto& [i, s] : list) plain.push_back(std::move(s));
  return skipped_note(plain);
}

}  // namespace vestral_desktop::app::convo
