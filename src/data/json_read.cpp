#include "data/json_read.h"

namespace data::json_read {

const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> str(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

std::optional<std::string> str(const json& obj, std::string_view key) {
  return str(member(obj, key));
}

std::optional<std::string> nonempty_str(const json& obj, std::string_view key) {
  auto s = str(obj, key);
  if (!s || s->empty()) return std::nullopt;
  return s;
}

std::string str_or(const json& obj, std::string_view key, std::string_view fallback) {
  const json* m = member(obj, key);
  if (!m || !m->is_string()) return std::string(fallback);
  return m->get_ref<const std::string&>();
}

std::optional<bool> flag(const json* value) {
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<bool> flag(const json& obj, std::string_view key) { return flag(member(obj, key)); }

bool flag_or(const json& obj, std::string_view key, bool fallback) {
  return flag(obj, key).value_or(fallback);
}

std::optional<uint64_t> count(const json& value) {
  // The parser gives the unsigned type exactly to integers written without a minus sign.
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<uint64_t>();
}

std::optional<uint64_t> count(const json& obj, std::string_view key) {
  const json* m = member(obj, key);
  return m ? count(*m) : std::nullopt;
}

std::optional<std::vector<std::string>> str_list(const json& obj, std::string_view key) {
  return str_list(member(obj, key));
}

std::optional<std::vector<std::string>> str_list(const json* m) {
  if (!m || !m->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(m->size());
  for (const json& e : *m)
    if (e.is_string()) out.push_back(e.get_ref<const std::string&>());
  return out;
}

std::vector<std::string> str_list_or_empty(const json& obj, std::string_view key) {
  return str_list(obj, key).value_or(std::vector<std::string>{});
}

std::optional<json> parse(std::string_view bytes) {
  json doc = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace data::json_read
