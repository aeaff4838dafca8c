// The image page's pure decisions: the size presets and which chip is lit, the dimension text of
// a size, the test of a picked image file, the reference and SVG argument lists, whether the
// image model is an image-to-SVG model, the choice among dropped files, and a PNG's size read
// from its header.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/image/state.h"
#include "data/catalog_model.h"

namespace vestral_desktop::app::image {

struct SizeChip {
  std::string_view value;
  std::string_view label_key;
};
inline constexpr std::array<SizeChip, 3> SIZE_CHIPS{{
    {"1024x1024", "cap.image.size.square"},
    {"1344x768", "cap.image.size.landscape"},
    {"768x1344", "cap.image.size.portrait"},
}};
inline constexpr std::string_view DEFAULT_SIZE = "1024x1024";

enum class ReferenceSupport { Supported, Unsupported, Undeclared };
enum class PathCheck { BadFormat, BadPath, Usable };

// "WxH" with a lower-case x, white space around either side allowed, each side a decimal u32.
std::optional<Dims> parse_dims(std::string_view text);
// Whether the image model takes a reference: the first catalog entry of `model` decides, unless a
// later entry of the same id disagrees.
ReferenceSupport reference_support(std::span<const data::CatalogModel> catalog,
                                   const std::string& model);
// "--image <path>" only for a supported model and a reference whose path is UTF-8.
std::vector<std::string> reference_args(ReferenceSupport support,
                                        const std::optional<std::filesystem::path>& reference);
// png, jpg, jpeg or webp (any ASCII case), and a UTF-8 path; the file itself is not read.
PathCheck check_image_path(const std::filesystem::path& path);
// The chip shown selected: the clicked one, else the one matching the model's stored size (the
// square chip when none is stored), else none.
std::optional<uint8_t> lit(const std::optional<uint8_t>& picked, const std::optional<Dims>& custom);
// "--size <value>" for a clicked chip, else nothing.
std::vector<std::string> size_args(const std::optional<uint8_t>& picked);
// The dimensions of a run: the clicked chip's, else the stored size, else 1024 x 1024.
Dims run_dims(const std::optional<uint8_t>& picked, const std::optional<Dims>& custom);

// Image-to-SVG runs.

// Whether `model` is an image-to-SVG model ("imageMode" "to-svg" on every entry of its id).
bool svg_mode_for(std::span<const data::CatalogModel> catalog, const std::string& model);
// The first dropped path that is a regular image file; else the key of the refusal.
std::variant<std::filesystem::path, std::string> first_acceptable(
    std::span<const std::filesystem::path> paths);
// A PNG's width and height from its first 24 bytes; none for anything else or a zero side.
std::optional<Dims> png_dims(const std::filesystem::path& path);
// "--model", the model, "--from=<path>".
std::vector<std::string> svg_args(const std::string& model, const std::string& input);

}  // namespace vestral_desktop::app::image
