/*
 * Turns the text of the active profile's config.toml into a Config. load and load_partial fetch
 * the text through read_config and hand it to parse or parse_partial; an absent file gives the
 * built-in defaults instead of an error. Both parsers run toml++, pass the table to from_table and
 * finish with version_step. The small readers throw FieldError for a bad value: the strict path
 * turns the first one into an Error, the partial path lists each one and leaves that field at its
 * default, while broken TOML syntax fails both.
 */
#include "common/config.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/profile.h"
#include "support/read_file.h"
#include "support/text.h"

#ifndef ORVALIS_FALLBACK_API_KEY
#error "ORVALIS_FALLBACK_API_KEY must be defined by the build"
#endif
#ifndef ORVALIS_CLOUD_URL
#error "ORVALIS_CLOUD_URL must be defined by the build"
#endif

namespace kelvarn_common::config {

namespace {

// A value of the wrong type or out of range; the text names the key and where it stands.
struct FieldError {
  std::string text;
};

// The position is that of the value, since callers pass the value's node and not its key.
std::string where(const toml::node& node) {
  const auto& src = node.source();
  return fmt::format("line {}, column {}", src.begin.line, src.begin.column);
}

FieldError wrong(std::string_view key, const toml::node& node, std::string_view expected) {
  return FieldError{
      fmt::format("invalid value for `{}` at {}: expected {}", key, where(node), expected)};
}

// TOML integers are signed 64-bit, so the upper bound is the smaller of U's maximum and INT64_MAX:
// 65535 for uint16_t, 9223372036854775807 for uint64_t. An absent key leaves `out` alone, which is
// how defaults survive.
template <typename U>
void read_unsigned(const toml::table& t, std::string_view key, U& out) {
  const toml::node* node = t.get(key);
  if (!node) return;
  const auto* v = node->as_integer();
  const auto max = static_cast<int64_t>(
      std::min<uint64_t>(std::numeric_limits<U>::max(), std::numeric_limits<int64_t>::max()));
  if (!v || v->get() < 0 || v->get() > max)
    throw wrong(key, *node, fmt::format("an integer from 0 to {}", std::numeric_limits<U>::max()));
  out = static_cast<U>(v->get());
}

// Both templates match an optional; this one wins as the more specialised. A present key sets the
// optional even when its value is 0, so 0 stays distinct from unset.
template <typename U>
void read_unsigned(const toml::table& t, std::string_view key, std::optional<U>& out) {
  if (!t.get(key)) return;
  U value{};
  read_unsigned(t, key, value);
  out = value;
}

void read_string(const toml::table& t, std::string_view key, std::string& out) {
  const toml::node* node = t.get(key);
  if (!node) return;
  const auto* v = node->as_string();
  if (!v) throw wrong(key, *node, "a string");
  out = v->get();
}

void read_string(const toml::table& t, std::string_view key, std::optional<std::string>& out) {
  if (!t.get(key)) return;
  std::string value;
  read_string(t, key, value);
  out = std::move(value);
}

void read_bool(const toml::table& t, std::string_view key, bool& out) {
  const toml::node* node = t.get(key);
  if (!node) return;
  const auto* v = node->as_boolean();
  if (!v) throw wrong(key, *node, "a boolean");
  out = v->get();
}

void read_float(const toml::table& t, std::string_view key, std::optional<double>& out) {
  const toml::node* node = t.get(key);
  if (!node) return;
  // TOML keeps integers and floats apart, so `memory_guard_max_gb = 24` arrives as an integer and
  // is widened to 24.0 below.
  if (const auto* f = node->as_floating_point()) {
    out = f->get();
  } else if (const auto* i = node->as_integer()) {
    out = static_cast<double>(i->get());
  } else {
    throw wrong(key, *node, "a number");
  }
}

// A bad entry is reported as `default_models.<name>`. It throws after earlier entries were stored
// in `out`; the caller's working copy is what keeps the real field free of a half-read map.
void read_string_map(const toml::table& t, std::string_view key,
                     std::map<std::string, std::string>& out) {
  const toml::node* node = t.get(key);
  if (!node) return;
  const auto* table = node->as_table();
  if (!table) throw wrong(key, *node, "a table of strings");
  for (const auto& [k, v] : *table) {
    const auto* s = v.as_string();
    if (!s) throw wrong(fmt::format("{}.{}", key, k.str()), v, "a string");
    out[std::string(k.str())] = s->get();
  }
}

// The order is a contract: it must match swap_guard_field, and it gives the positions of the array
// form. Inserting a key anywhere but at the end changes the meaning of arrays already written.
constexpr std::string_view SWAP_GUARD_KEYS[] = {
    "min_interval_secs",   "storm_swaps",       "storm_window_secs",
    "storm_cooldown_secs", "blocked_wait_secs", "hold_ttl_max_secs",
    "linger_ms",           "busy_linger_ms",    "max_defer_secs"};

// Points into `g`, so the pointer lives no longer than `g` does. `i` is not checked and must be an
// index of SWAP_GUARD_KEYS.
uint64_t* swap_guard_field(swap_guard::SwapGuard& g, size_t i) {
  uint64_t* fields[] = {&g.min_interval_secs,   &g.storm_swaps,       &g.storm_window_secs,
                        &g.storm_cooldown_secs, &g.blocked_wait_secs, &g.hold_ttl_max_secs,
                        &g.linger_ms,           &g.busy_linger_ms,    &g.max_defer_secs};
  return fields[i];
}

uint64_t read_u64(const toml::node& node, std::string_view key) {
  const auto* v = node.as_integer();
  // Negatives must be refused before the cast, which would turn -1 into 18446744073709551615.
  if (!v || v->get() < 0) throw wrong(key, node, "a non-negative integer");
  return static_cast<uint64_t>(v->get());
}

// A table (unknown keys ignored) or an array filling the fields in order.
void read_swap_guard(const toml::table& t, swap_guard::SwapGuard& out) {
  const toml::node* node = t.get("swap_guard");
  if (!node) return;
  if (const auto* table = node->as_table()) {
    for (size_t i = 0; i < std::size(SWAP_GUARD_KEYS); ++i) {
      if (const toml::node* v = table->get(SWAP_GUARD_KEYS[i]))
        *swap_guard_field(out, i) = read_u64(*v, fmt::format("swap_guard.{}", SWAP_GUARD_KEYS[i]));
    }
    return;
  }
  if (const auto* array = node->as_array()) {
    // A short array fills only the leading fields and surplus elements are ignored: `[30, 4]` sets
    // min_interval_secs and storm_swaps and leaves the rest.
    for (size_t i = 0; i < array->size() && i < std::size(SWAP_GUARD_KEYS); ++i)
      *swap_guard_field(out, i) = read_u64(*array->get(i), "swap_guard");
    return;
  }
  throw wrong("swap_guard", *node, "a table or an array of integers");
}

// Reads each key on its own into a copy of its field, so a bad value leaves that field at its
// default. Strict (no `problems`): the first bad value fails the whole read.
Config from_table(const toml::table& t, std::vector<std::string>* problems) {
  Config c;
  c.config_version = 0;  // a file without the key counts as the oldest layout
  // `read` works on a copy that is moved back only on success. Without the copy, a swap_guard
  // array whose third element is bad would leave its first two values in the field. The bare
  // `throw` passes the FieldError on to the strict parser.
  const auto keep = [problems](auto& field, const auto& read) {
    auto value = field;
    try {
      read(value);
      field = std::move(value);
    } catch (const FieldError& e) {
      if (!problems) throw;
      problems->push_back(e.text);
    }
  };
  // One keep per key lets a single read report several problems, in the order of these calls and
  // not of the file.
  keep(c.config_version, [&](auto& v) { read_unsigned(t, "config_version", v); });
  keep(c.serve_port, [&](auto& v) { read_unsigned(t, "serve_port", v); });
  keep(c.download_source, [&](auto& v) { read_string(t, "download_source", v); });
  keep(c.cloud_url, [&](auto& v) { read_string(t, "cloud_url", v); });
  keep(c.memory_guard, [&](auto& v) { read_string(t, "memory_guard", v); });
  keep(c.memory_guard_max_gb, [&](auto& v) { read_float(t, "memory_guard_max_gb", v); });
  keep(c.api_key, [&](auto& v) { read_string(t, "api_key", v); });
  keep(c.image_max_px, [&](auto& v) { read_unsigned(t, "image_max_px", v); });
  keep(c.idle_unload_minutes, [&](auto& v) { read_unsigned(t, "idle_unload_minutes", v); });
  keep(c.residency, [&](auto& v) { read_string(t, "residency", v); });
  keep(c.default_models, [&](auto& v) { read_string_map(t, "default_models", v); });
  keep(c.artifacts_copy_input, [&](auto& v) { read_bool(t, "artifacts_copy_input", v); });
  keep(c.experimental, [&](auto& v) { read_bool(t, "experimental", v); });
  keep(c.models_dir, [&](auto& v) { read_string(t, "models_dir", v); });
  keep(c.allow_local_access, [&](auto& v) { read_bool(t, "allow_local_access", v); });
  keep(c.telemetry, [&](auto& v) { read_bool(t, "telemetry", v); });
  keep(c.expose_lan, [&](auto& v) { read_bool(t, "expose_lan", v); });
  keep(c.accel_mode, [&](auto& v) { read_string(t, "accel_mode", v); });
  keep(c.default_device, [&](auto& v) { read_string(t, "default_device", v); });
  keep(c.load_mmap, [&](auto& v) { read_string(t, "load_mmap", v); });
  keep(c.safe_mode, [&](auto& v) { read_string(t, "safe_mode", v); });
  keep(c.swap_guard, [&](auto& v) { read_swap_guard(t, v); });
  keep(c.parallel, [&](auto& v) { read_unsigned(t, "parallel", v); });
  keep(c.asr_lanes, [&](auto& v) { read_unsigned(t, "asr_lanes", v); });
  keep(c.export_dir, [&](auto& v) { read_string(t, "export_dir", v); });
  return c;
}

// Layout versions before 2 wrote `parallel = 1` as a default that meant "unset".
void version_step(Config& c) {
  // Both tests need the version as read, so the stamp comes last. A file without config_version
  // and with `parallel = 1` enters as version 0 and leaves as version 2 with parallel unset; a
  // version 2 file keeps its 1.
  if (c.config_version < 2 && c.parallel == 1u) c.parallel.reset();
  if (c.config_version < 2) c.config_version = 2;
}

// Space (0x20) and DEL (0x7F) fail, as do control characters and bytes of non-ASCII text. Empty
// text passes, so callers test for that themselves.
bool printable_ascii(std::string_view text) {
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x21 || b > 0x7E) return false;
  }
  return true;
}

std::string syntax_fault(const toml::parse_error& e) {
  const auto& src = e.source();
  return fmt::format("{} at line {}, column {}", e.description(), src.begin.line, src.begin.column);
}

Error unparsable(const std::string& path, const std::string& fault) {
  return Error::wrap(fmt::format("配置解析失败: {}（请修复或删除该文件）", path), Error::of(fault));
}

}  // namespace

std::string default_device() { return "auto"; }
std::string default_accel_mode() { return "stable"; }

const std::string& fallback_api_key() {
  static const std::string key = ORVALIS_FALLBACK_API_KEY;
  return key;
}

Config::Config() : cloud_url(ORVALIS_CLOUD_URL) {}

// `path` only serves the error texts; nothing is opened here.
std::expected<Config, Error> Config::parse(std::string_view text, const std::string& path) {
  try {
    const toml::table table = toml::parse(text, path);
    Config c = from_table(table, nullptr);
    version_step(c);
    return c;
  } catch (const toml::parse_error& e) {
    return std::unexpected(unparsable(path, syntax_fault(e)));
  } catch (const FieldError& e) {
    return std::unexpected(unparsable(path, e.text));
  }
}

namespace {

// The text of the active profile's config.toml; none when the file is absent.
std::expected<std::optional<std::string>, Error> read_config(std::string& path) {
  // This must come before the path is built: it performs the legacy move and creates the folder,
  // so a config.toml moved just now is found below.
  auto dir = profile::dir();
  if (!dir) return std::unexpected(dir.error());
  path = (*dir / "config.toml").string();
  auto text = dessaro_core::read_utf8(path);
  if (!text) {
    // Only absence counts as "no configuration". A file that cannot be read or is not UTF-8 is an
    // error, so its settings are not silently replaced by defaults.
    if (text.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(
        Error::wrap(fmt::format("读取配置失败: {}", path), Error::os(text.error())));
  }
  return std::move(*text);
}

}  // namespace

std::expected<Config, Error> Config::load() {
  std::string path;
  auto text = read_config(path);
  if (!text) return std::unexpected(text.error());
  // This Config never passes through from_table, so its config_version is the constructor's and
  // not the 0 given to a file without the key.
  if (!*text) return Config{};
  return parse(**text, path);
}

std::expected<Partial, Error> Config::parse_partial(std::string_view text,
                                                    const std::string& path) {
  Partial out;
  try {
    // With a problems list from_table does not let a FieldError out, so only the syntax error
    // needs a catch.
    out.config = from_table(toml::parse(text, path), &out.problems);
  } catch (const toml::parse_error& e) {
    return std::unexpected(unparsable(path, syntax_fault(e)));
  }
  version_step(out.config);
  return out;
}

std::expected<Partial, Error> Config::load_partial() {
  std::string path;
  auto text = read_config(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return Partial{};
  return parse_partial(**text, path);
}

// The configured key counts only when something is left after trimming and all of it is printable
// ASCII without spaces: " abc " gives "abc", while "a b" gives the fallback key.
std::string Config::effective_api_key() const {
  if (!api_key) return fallback_api_key();
  const std::string_view key = dessaro_core::text::trim(*api_key);
  if (key.empty() || !printable_ascii(key)) return fallback_api_key();
  return std::string(key);
}

// An empty list stands for `auto`. The text is split completely before it is judged, because
// `auto` is valid only as the sole piece. "ModelScope, huggingface,modelscope" becomes modelscope,
// huggingface.
std::expected<std::vector<std::string>, std::string> parse_download_source(std::string_view value) {
  if (dessaro_core::text::trim(value).empty()) return std::vector<std::string>{};
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    // For the last piece `comma` is npos; the count is then larger than what remains, and substr
    // stops at the end.
    std::string piece(dessaro_core::text::trim(value.substr(start, comma - start)));
    for (char& ch : piece)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    // Empty pieces are kept so that "modelscope," is reported below instead of being accepted.
    pieces.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (pieces.size() == 1 && pieces[0] == "auto") return std::vector<std::string>{};
  std::vector<std::string> out;
  for (const auto& piece : pieces) {
    if (piece == "auto") {
      return std::unexpected(
          std::string("download-source: `auto` 是整体语义（按 catalog "
                      "源序），不能与具体来源混写；要回退链就直接写出顺序，如 "
                      "`modelscope,huggingface`"));
    }
    if (piece.empty()) {
      return std::unexpected(fmt::format(
          "download-source: `{}` 里有空的一段（多打了逗号？）；正确写法如 `auto` / `modelscope` / "
          "`modelscope,huggingface`",
          value));
    }
    if (piece == "modelscope" || piece == "huggingface") {
      // A repeated source keeps its first place in the fallback order.
      if (std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(piece);
      continue;
    }
    return std::unexpected(fmt::format("download-source: 不认识的来源 `{}`（可用 {}）", piece,
                                       "modelscope / huggingface"));
  }
  return out;
}

}  // namespace kelvarn_common::config
