#include <optional>
#include <set>
#include <string>

#include "data/json_read.h"
#include "serve/experimental.h"
#include "support/text.h"

namespace serve::experimental {

namespace jf = data::json_read;
using nlohmann::json;

namespace {

constexpr std::string_view FIELDS[] = {"mem_bytes", "chip",       "internal_disk",
                                       "read_mbps", "free_bytes", "on_power"};

bool is_field(std::string_view key) {
  return std::find(std::begin(FIELDS), std::end(FIELDS), key) != std::end(FIELDS);
}

std::string type_error(std::string_view key, std::string_view want, const json& got) {
  return "invalid type: " + std::string(got.type_name()) + ", expected " + std::string(want) +
         " for `" + std::string(key) + "`";
}

// Reads one member into `out`; null counts as absent.
template <typename T>
std::expected<void, std::string> read_field(const json& obj, std::string_view key,
                                            std::optional<T>& out) {
  const json* m = jf::member(obj, key);
  if (!m || m->is_null()) return {};
  if constexpr (std::is_same_v<T, uint64_t>) {
    if (!m->is_number_unsigned()) return std::unexpected(type_error(key, "u64", *m));
  } else if constexpr (std::is_same_v<T, double>) {
    if (!m->is_number()) return std::unexpected(type_error(key, "f64", *m));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!m->is_boolean()) return std::unexpected(type_error(key, "a boolean", *m));
  } else {
    if (!m->is_string()) return std::unexpected(type_error(key, "a string", *m));
  }
  out = m->get<T>();
  return {};
}

std::expected<HostView, std::string> host_view_of(const json& obj) {
  if (!obj.is_object()) return std::unexpected(type_error("host", "struct HostView", obj));
  HostView v;
  for (auto r :
       {read_field(obj, "mem_bytes", v.mem_bytes), read_field(obj, "chip", v.chip),
        read_field(obj, "internal_disk", v.internal_disk),
        read_field(obj, "read_mbps", v.read_mbps), read_field(obj, "free_bytes", v.free_bytes),
        read_field(obj, "on_power", v.on_power)})
    if (!r) return std::unexpected(r.error());
  return v;
}

// A pass over the reply that builds nothing and notes the first field the top object gives
// twice. (The library's parser with a callback could note it while it builds, but it looks
// through the whole parent at every object's end: quadratic for a list of objects.)
struct FieldRepeat : data::json_read::ShapePass {
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  size_t depth = 0;
  bool start_object(size_t) {
    ++depth;
    return true;
  }
  bool key(json::string_t& key) {
    if (depth == 1 && is_field(key) && !seen.insert(key).second) duplicate = key;
    return !duplicate;
  }
  bool end_object() {
    --depth;
    return true;
  }
  bool start_array(size_t) {
    ++depth;
    return true;
  }
  bool end_array() {
    --depth;
    return true;
  }
};

}  // namespace

std::expected<HostView, std::string> parse_host_view(std::string_view text) {
  text = dessaro_core::text::trim(text);
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // The reader keeps the last of two equal keys; a field given twice must fail instead.
  FieldRepeat repeat;
  (void)json::sax_parse(text, &repeat);
  if (repeat.duplicate) return std::unexpected("duplicate field `" + *repeat.duplicate + "`");
  return host_view_of(doc);
}

std::optional<ExperimentalSetting> parse_config_experimental(
    std::optional<std::string_view> reply) {
  if (!reply) return std::nullopt;
  const auto doc = jf::parse_members(*reply, {"experimental", "experimental_host"});
  if (!doc) return std::nullopt;
  const auto flag = jf::flag(*doc, "experimental");
  if (!flag) return std::nullopt;
  ExperimentalSetting setting{.experimental = *flag};
  if (const json* host = jf::member(*doc, "experimental_host"); host && !host->is_null()) {
    if (auto v = host_view_of(*host)) setting.host = std::move(*v);
  }
  return setting;
}

}  // namespace serve::experimental
