// Download preflight, download volumes and GPU backends: the short engine queries made before a
// model download (may it start, where would it go, must terms be accepted first), the volume list
// and registration of the storage self-check, the GPU devices and recommended backend package,
// and a model's measured average speed. Apart from the registration they never fail loudly: an
// engine that cannot be asked gives the neutral result. Called from background tasks by the
// download feature, the self-check modal, the engine page and the parameters editor.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "texts/message.h"

namespace serve::jobs {

struct PreCheck {
  std::string id;
  std::string message;
  bool ok = false;
  bool pending = false;
  bool advisory = false;
  bool operator==(const PreCheck&) const = default;
};

namespace preflight {
struct Ok {
  bool operator==(const Ok&) const = default;
};
struct Warn {
  std::string message;  // the engine's "does not fit" message; the user may still force it
  bool operator==(const Warn&) const = default;
};
struct Frontier {
  std::vector<PreCheck> checks;
  bool all_ok = false;
  std::optional<std::string> target;  // "internal", a volume id, or none
  std::optional<uint64_t> builtin_free_bytes;
  bool discrete_gpu = false;
  bool operator==(const Frontier&) const = default;
};
// The terms must be accepted first: the reply object, from which the terms-notice reader that
// accepted it makes the notice.
struct Notice {
  nlohmann::json reply;
  bool operator==(const Notice&) const = default;
};
}  // namespace preflight

using Preflight =
    std::variant<preflight::Ok, preflight::Warn, preflight::Frontier, preflight::Notice>;

// Whether the terms-notice reader finds a readable notice in a reply object.
using ReadsNotice = std::function<bool(const nlohmann::json&)>;

struct VolumeChoice {
  std::string id;
  std::string label;
  std::string status;  // "online" when usable
  std::string mount_point;
  bool is_default = false;
  static VolumeChoice internal();
  bool operator==(const VolumeChoice&) const = default;
};

struct GpuDevice {
  std::string name;  // trimmed, never empty
  std::string description;
  std::string backend;
  bool integrated = false;
  bool operator==(const GpuDevice&) const = default;
};

// `consent` as for download_spawn: a check made after the user agreed must not ask again.
Preflight preflight_download(const std::string& model, const std::optional<std::string>& probe_path,
                             bool speed_probe, const std::vector<std::string>& consent,
                             const ReadsNotice& reads_notice);
std::vector<VolumeChoice> frontier_volumes();
std::expected<VolumeChoice, i18n::Message> register_frontier_volume(const std::string& path);
std::vector<GpuDevice> gpu_devices();
std::optional<std::string> cuda_backend_recommendation();
std::optional<double> model_avg_speed(const std::string& model);

// Pure readers of the replies (no reply: the tool was missing or failed).
Preflight parse_preflight(std::optional<std::string_view> reply, const ReadsNotice& reads_notice);
std::vector<VolumeChoice> parse_volumes(std::optional<std::string_view> reply);
std::expected<VolumeChoice, std::string> parse_registered_volume(std::string_view trimmed_output);
std::vector<GpuDevice> parse_gpu_devices(std::optional<std::string_view> reply);
std::optional<std::string> parse_backend_recommendation(std::optional<std::string_view> reply);
std::optional<double> parse_avg_speed(std::optional<std::string_view> reply,
                                      std::string_view model);

}  // namespace serve::jobs
