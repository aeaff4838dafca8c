/*
 * Turns the image page's choices into run arguments and dimensions, and screens the files offered
 * to it. One parser reads size text for both the lit chip and the run's dimensions, so the two
 * agree on what a preset means. The catalog questions look across entries sharing an id and fall
 * back to a cautious answer when they disagree. Nothing is kept between calls; only the choice
 * among dropped files and the PNG reader touch the file system.
 */
#include "app/image/rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>

#include "support/text.h"
#include "support/unique_fd.h"

namespace vestral_desktop::app::image {

namespace {

// The result is a view into the caller's text. The casts are needed because std::isspace is
// undefined for negative values, which a plain char can hold for non-ASCII bytes.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// One leading plus is accepted, so "+5" gives 5, but "+" alone and "+ 5" give none.
std::optional<uint32_t> parse_u32(std::string_view s) {
  s = trim_ascii(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit: n is at most 4294967295 before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is. "4294967296" is refused at its last digit.
    if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

}  // namespace

std::optional<Dims> parse_dims(std::string_view text) {
  text = trim_ascii(text);
  // Splits at the first x: "1344 x 768" gives 1344 and 768, while "1x2x3" fails because "2x3" is
  // not a number.
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = parse_u32(text.substr(0, x));
  const auto h = parse_u32(text.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return Dims{*w, *h};
}

ReferenceSupport reference_support(std::span<const data::CatalogModel> catalog,
                                   const std::string& model) {
  if (model.empty()) return ReferenceSupport::Undeclared;
  const data::CatalogModel* first = nullptr;
  for (const auto& m : catalog) {
    if (m.id != model) continue;
    if (!first) {
      // A later entry that lacks the declaration also disagrees with a first one that has it, so
      // true followed by none gives Undeclared.
      first = &m;
    } else if (m.accepts_reference != first->accepts_reference) {
      return ReferenceSupport::Undeclared;
    }
  }
  if (!first || !first->accepts_reference) return ReferenceSupport::Undeclared;
  return *first->accepts_reference ? ReferenceSupport::Supported : ReferenceSupport::Unsupported;
}

std::vector<std::string> reference_args(ReferenceSupport support,
                                        const std::optional<std::filesystem::path>& reference) {
  if (support != ReferenceSupport::Supported || !reference) return {};
  const std::string& text = reference->native();
  if (text.empty() || !dessaro_core::text::valid_utf8(text)) return {};
  return {"--image", text};
}

PathCheck check_image_path(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return PathCheck::BadFormat;
  // Takes the text after the last dot, so "a.b.PNG" is tested as "png" and a file named just
  // ".png" passes. The format is judged before the whole path, so a wrong extension gives
  // BadFormat even when a directory name is not UTF-8.
  std::string ext = name.substr(dot + 1);
  if (!dessaro_core::text::valid_utf8(ext)) return PathCheck::BadFormat;
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp") return PathCheck::BadFormat;
  return dessaro_core::text::valid_utf8(path.native()) ? PathCheck::Usable : PathCheck::BadPath;
}

// With no click, a stored 768x1344 lights chip 2, and a stored 1000x1000 matches no preset and
// lights none.
std::optional<uint8_t> lit(const std::optional<uint8_t>& picked,
                           const std::optional<Dims>& custom) {
  if (picked) return picked;
  if (!custom) return uint8_t{0};
  for (uint8_t i = 0; i < SIZE_CHIPS.size(); ++i)
    if (parse_dims(SIZE_CHIPS[i].value) == custom) return i;
  return std::nullopt;
}

// A chip lit only by the stored size adds no argument; the bounds test keeps an out-of-range index
// away from the array.
std::vector<std::string> size_args(const std::optional<uint8_t>& picked) {
  if (!picked || *picked >= SIZE_CHIPS.size()) return {};
  return {"--size", std::string(SIZE_CHIPS[*picked].value)};
}

// An out-of-range pick counts as no pick and falls through to the stored size, then to the
// default.
Dims run_dims(const std::optional<uint8_t>& picked, const std::optional<Dims>& custom) {
  std::optional<Dims> dims;
  if (picked && *picked < SIZE_CHIPS.size()) {
    dims = parse_dims(SIZE_CHIPS[*picked].value);
  } else if (custom) {
    dims = custom;
  } else {
    dims = parse_dims(DEFAULT_SIZE);
  }
  return dims.value_or(Dims{1024, 1024});
}

// Image-to-SVG runs.

bool svg_mode_for(std::span<const data::CatalogModel> catalog, const std::string& model) {
  // The first entry is the reference for the rest; one that differs ends the search with false,
  // and an unknown id leaves no entry and gives false too.
  const data::CatalogModel* first = nullptr;
  for (const auto& m : catalog) {
    if (m.id != model) continue;
    if (!first) {
      first = &m;
    } else if (m.image_mode != first->image_mode) {
      return false;
    }
  }
  return first && first->image_mode == "to-svg";
}

std::variant<std::filesystem::path, std::string> first_acceptable(
    std::span<const std::filesystem::path> paths) {
  std::string refusal = "cap.svg.bad_format";
  bool first = true;
  for (const auto& p : paths) {
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(p, ec);
    const auto check = image::check_image_path(p);
    if (regular && check == image::PathCheck::Usable) return p;
    // Only the first path can change the refusal, so the message is about that one: a regular
    // first file with a non-UTF-8 path names the path problem, while an empty list keeps the
    // format refusal.
    if (first && regular && check == image::PathCheck::BadPath)
      refusal = "cap.image.reference.bad_path";
    first = false;
  }
  return refusal;
}

std::optional<Dims> png_dims(const std::filesystem::path& path) {
  // Read on the window's thread: a FIFO or a device in the result's place must not hold it, so
  // the open does not wait and only a regular file is read.
  dessaro_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  // The open descriptor is examined rather than the path, so the file tested is the one read.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  unsigned char b[24];
  size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted, so it repeats until all 24 are in;
  // a file that ends sooner gives none.
  while (got < sizeof b) {
    const ssize_t n = ::read(fd.get(), b + got, sizeof b - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  static constexpr unsigned char SIG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!std::equal(SIG, SIG + 8, b) || !std::equal(b + 12, b + 16, "IHDR")) return std::nullopt;
  // PNG stores integers with the high byte first: 00 00 04 00 is 1024. Each byte is widened before
  // the shift so that a high bit does not land in a signed int.
  const auto be32 = [&](int at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
           uint32_t(b[at + 3]);
  };
  const uint32_t w = be32(16), h = be32(20);
  if (w == 0 || h == 0) return std::nullopt;
  return Dims{w, h};
}

// The path is joined to its option in one argument, so a leading dash in it is not taken for
// another option.
std::vector<std::string> svg_args(const std::string& model, const std::string& input) {
  return {"--model", model, "--from=" + input};
}

}  // namespace vestral_desktop::app::image
