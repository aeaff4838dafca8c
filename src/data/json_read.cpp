#include "data/json_read.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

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

namespace {

bool number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// True when the number token overflows a double. Only a token with an exponent or with more
// digits than a double's range can, so the common case costs no conversion.
bool overflows(std::string_view token) {
  const bool exponent = token.find_first_of("eE") != std::string_view::npos;
  if (!exponent && token.size() < 300) return false;
  const std::string copy(token);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && std::isinf(v);
}

// True when the token is an integer that neither a signed nor an unsigned 64-bit value holds (from
// -9223372036854775808 to 18446744073709551615); digit strings of equal length compare as their
// values.
bool past_64_bits(std::string_view token) {
  if (token.find_first_of(".eE") != std::string_view::npos) return false;
  const bool negative = token.starts_with('-');
  const std::string_view digits = token.substr(negative ? 1 : 0);
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

struct Tamed {
  bool too_deep = false;
  bool changed = false;
  std::string bytes;  // when changed: the bytes with each overflowing number written as null
};

// The end of the array or object that opens at `open`: one past its closing bracket, or npos when
// the bytes end first.
std::size_t skip_nested(std::string_view bytes, std::size_t open) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// One pass over the bytes outside strings: the nesting depth, and the numbers a double cannot
// hold. With `prune`, what opens past `prune_depth` is written as null instead of making the
// bytes too deep. The bytes need not be valid JSON; the parser judges that afterwards.
Tamed tame(std::string_view bytes, std::optional<std::size_t> prune_depth,
           bool widen_integers = false) {
  const std::size_t limit = std::min(prune_depth.value_or(MAX_DEPTH), MAX_DEPTH);
  Tamed t;
  std::string& out = t.bytes;
  std::size_t depth = 0;
  std::size_t copied = 0;  // bytes before this are in `out` already
  bool in_string = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (depth + 1 > limit) {
        const std::size_t end = prune_depth ? skip_nested(bytes, i) : std::string_view::npos;
        if (end == std::string_view::npos) return {.too_deep = true};
        out.append(bytes.substr(copied, i - copied)).append("null");
        copied = end;
        i = end - 1;
        continue;
      }
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if ((c >= '0' && c <= '9') || c == '-') {
      std::size_t end = i + 1;
      while (end < bytes.size() && number_byte(bytes[end])) ++end;
      const std::string_view token = bytes.substr(i, end - i);
      if (overflows(token)) {
        out.append(bytes.substr(copied, i - copied)).append("null");
        copied = end;
      } else if (widen_integers && past_64_bits(token)) {
        out.append(bytes.substr(copied, i - copied)).append(token).append(".0");
        copied = end;
      }
      i = end - 1;
    }
  }
  if (copied == 0) return t;
  out.append(bytes.substr(copied));
  t.changed = true;
  return t;
}

}  // namespace

std::optional<std::string_view> tamed(std::string_view bytes, std::string& storage) {
  Tamed t = tame(bytes, std::nullopt);
  if (t.too_deep) return std::nullopt;
  if (!t.changed) return bytes;
  storage = std::move(t.bytes);
  return std::string_view(storage);
}

std::optional<json> parse(std::string_view bytes) {
  std::string storage;
  const std::optional<std::string_view> t = tamed(bytes, storage);
  if (!t) return std::nullopt;
  json doc = json::parse(t->begin(), t->end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

namespace {

// The SAX handler of parse_members: builds the wanted members of the top-level object, with
// everything nested in them, and passes over the rest.
class MemberPick {
 public:
  explicit MemberPick(std::initializer_list<std::string_view> keys) : keys_(keys) {}

  json take() { return std::move(root_); }

  bool null() { return value(json(nullptr)); }
  bool boolean(bool v) { return value(json(v)); }
  bool number_integer(json::number_integer_t v) { return value(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return value(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return value(json(v)); }
  bool string(json::string_t& v) { return value(json(std::move(v))); }
  bool binary(json::binary_t& v) { return value(json(json::binary_t(std::move(v)))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    if (depth_ == 1)
      wanted_ =
          std::find(keys_.begin(), keys_.end(), k) != keys_.end() ? std::optional(k) : std::nullopt;
    else if (!building_.empty())
      inner_key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Where a value read now goes: the slot in what is being built, or none when it is not kept.
  json* slot() {
    if (!building_.empty()) {
      json& into = *building_.back();
      if (into.is_array()) return &into.emplace_back();
      return &into[inner_key_];
    }
    if (depth_ == 0) return &root_;
    if (depth_ == 1 && wanted_ && root_.is_object()) return &root_[*wanted_];
    return nullptr;
  }
  bool value(json v) {
    if (json* at = slot()) *at = std::move(v);
    return true;
  }
  bool open(json empty) {
    json* at = slot();
    if (at) {
      *at = std::move(empty);
      // The top-level value's members are picked, not all built; a kept member is built whole.
      if (depth_ > 0) building_.push_back(at);
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (!building_.empty() && depth_ >= 1) building_.pop_back();
    return true;
  }

  std::initializer_list<std::string_view> keys_;
  json root_;
  std::size_t depth_ = 0;
  std::optional<std::string> wanted_;  // the top-level member being read, when it is kept
  std::string inner_key_;              // the last key read inside a kept member
  std::vector<json*> building_;        // the containers of a kept member that are open
};

}  // namespace

std::optional<json> parse_members(std::string_view bytes,
                                  std::initializer_list<std::string_view> keys) {
  MemberPick pick(keys);
  if (!sax_parse(bytes, pick)) return std::nullopt;
  return pick.take();
}

json parse_value(std::string_view bytes) {
  auto doc = parse(bytes);
  return doc ? std::move(*doc) : json(json::value_t::discarded);
}

std::optional<std::string> pruned(std::string_view bytes, std::size_t max_depth) {
  Tamed tamed = tame(bytes, max_depth);
  if (!tamed.changed) return std::nullopt;
  return std::move(tamed.bytes);
}

std::optional<std::string> widened(std::string_view bytes) {
  Tamed tamed = tame(bytes, std::nullopt, /*widen_integers=*/true);
  if (!tamed.changed || tamed.too_deep) return std::nullopt;
  return std::move(tamed.bytes);
}

std::optional<json> parse_pruned(std::string_view bytes) {
  const auto changed = pruned(bytes);
  return parse(changed ? std::string_view(*changed) : bytes);
}

}  // namespace data::json_read
