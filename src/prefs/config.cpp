/*
 * Turns desktop.toml into a DesktopPrefs record and back. Reading goes from a located file through
 * load_from(), parse() and from_table(); a failed read yields defaults plus a Source that says
 * why. Writing goes through to_toml() and save_to(). update() joins the two under write_lock(): it
 * loads, changes a copy, compares, sets an unparsable file aside and replaces the file. The
 * setters and SettingsSync::save() run through update(), and save() is the one writer that does
 * not.
 */
#include "prefs/config.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>

#include "common/log.h"
#include "common/profile.h"
#include "serve/config_calls.h"
#include "support/read_file.h"
#include "support/staged_file.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace vestral_desktop::config {

namespace {

// ---- reading ----

template <typename T>
std::map<std::string, T> read_map(const toml::table& t, std::string_view key) {
  // Entries whose value has another type are skipped one by one, and a missing table gives an
  // empty map.
  std::map<std::string, T> out;
  const auto* table = t.get_as<toml::table>(key);
  if (!table) return out;
  for (const auto& [k, v] : *table)
    if (const auto* value = v.template as<T>()) out.emplace(std::string(k.str()), value->get());
  return out;
}

std::set<std::string> read_set(const toml::table& t, std::string_view key) {
  // Elements that are not strings are dropped, and duplicates collapse into one.
  std::set<std::string> out;
  if (const auto* array = t.get_as<toml::array>(key))
    for (const auto& element : *array)
      if (const auto* s = element.as_string()) out.insert(s->get());
  return out;
}

std::optional<float> positive_float(const toml::node& node) {
  float f;
  // Whole numbers count too, so a hand-written [1200, 800] works as well as [1200.0, 800.0].
  if (const auto* d = node.as_floating_point()) {
    f = static_cast<float>(d->get());
  } else if (const auto* i = node.as_integer()) {
    f = static_cast<float>(static_cast<double>(i->get()));
  } else {
    return std::nullopt;
  }
  // Tested after the narrowing to float: 1e-50 is positive as a double but becomes 0 here and is
  // refused. NaN fails as well.
  if (!std::isfinite(f) || !(f > 0.0f)) return std::nullopt;
  return f;
}

std::optional<std::pair<float, float>> read_window_size(const toml::table& t) {
  const auto* array = t.get_as<toml::array>("window_size");
  // Both sizes or none: one bad element drops the pair, so a width never comes without its height.
  if (!array || array->size() != 2) return std::nullopt;
  const auto w = positive_float(*array->get(0));
  const auto h = positive_float(*array->get(1));
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

template <typename T>
void read_value(const toml::table& t, std::string_view key, T& out) {
  // Leaves out as it was when the key is missing or has another type, which is how the defaults of
  // a fresh record survive.
  if (const auto* v = t.get_as<T>(key)) out = v->get();
}

void read_choice(const toml::table& t, std::string_view key, std::string& out,
                 std::initializer_list<std::string_view> allowed) {
  // The match is exact, so "Size" is ignored and out keeps its value.
  if (const auto* v = t.get_as<std::string>(key))
    if (std::find(allowed.begin(), allowed.end(), v->get()) != allowed.end()) out = v->get();
}

void read_field(const toml::table& t, std::string_view key, std::string& out) {
  read_value(t, key, out);
}
void read_field(const toml::table& t, std::string_view key, bool& out) { read_value(t, key, out); }
void read_field(const toml::table& t, std::string_view key,
                std::map<std::string, std::string>& out) {
  // Replaces the whole map, unlike the scalar overloads: a missing table empties it, whatever the
  // default held.
  out = read_map<std::string>(t, key);
}
void read_field(const toml::table& t, std::string_view key, std::map<std::string, bool>& out) {
  out = read_map<bool>(t, key);
}
void read_field(const toml::table& t, std::string_view key, std::set<std::string>& out) {
  out = read_set(t, key);
}
// A word outside its choices (another case, a misspelling, not a string) keeps the default.
template <typename E>
requires std::is_enum_v<E>
void read_field(const toml::table& t, std::string_view key, E& out) {
  if (const auto* v = t.get_as<std::string>(key))
    if (const auto value = data::settings::named(data::settings::choices_of(out), v->get()))
      out = *value;
}

DesktopPrefs from_table(const toml::table& t) {
  DesktopPrefs p;
  // The type of each member picks the read_field overload, so a preference of a new type needs an
  // overload here and a value_text one for writing.
  data::settings::for_each_pref(
      [&](const auto& field) { read_field(t, field.key, p.*field.member); });
  read_value(t, "engine_user_stopped", p.engine_user_stopped);
  p.window_size = read_window_size(t);
  // read_choice needs a string to write to. If it is still empty afterwards, no accepted word was
  // found and discover_sort stays unset.
  std::string sort;
  read_choice(t, "discover_sort", sort, {"fit", "size", "added", "popularity"});
  if (!sort.empty()) p.discover_sort = sort;
  read_value(t, "discover_desc", p.discover_desc);
  return p;
}

// ---- writing: our own emitter, because the layout is fixed ----

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    // As a signed char, a UTF-8 byte such as 0xE4 would be negative and pass the c < 0x20 test
    // below; unsigned, it is copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string key_text(std::string_view k) {
  // An empty key has to be quoted, and so does "a.b", which TOML would otherwise read as key b
  // inside table a.
  const bool bare = !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return bare ? std::string(k) : quote(k);
}

std::string float_text(float f) {
  std::string s = fmt::format("{}", f);
  // A whole number may print without a point and would then read back as an integer, so 1200
  // becomes 1200.0. The letters catch exponents, inf and nan, which take no suffix.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

// Arrays of two or more elements go one element per line, indented, with a trailing comma.
std::string array_text(const std::vector<std::string>& elements) {
  // The elements are finished TOML text already; nothing is quoted or escaped here.
  if (elements.empty()) return "[]";
  if (elements.size() == 1) return "[" + elements[0] + "]";
  std::string out = "[\n";
  for (const auto& e : elements) out += "    " + e + ",\n";
  return out + "]";
}

template <typename M, typename F>
void table_text(std::string& out, std::string_view name, const M& map, F value_text) {
  // The header is written for an empty map too. std::map keeps its keys sorted, so equal maps give
  // equal text.
  out += fmt::format("\n[{}]\n", name);
  for (const auto& [k, v] : map) out += fmt::format("{} = {}\n", key_text(k), value_text(v));
}

std::optional<fs::path> parent_dir_of(const std::string& config_path) {
  const fs::path p(config_path);
  // Refuses "" and "/"; a bare "config.toml" is turned away below for want of a parent.
  if (p.empty() || !p.has_relative_path()) return std::nullopt;
  const fs::path parent = p.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

bool save_to(const fs::path& file, const DesktopPrefs& prefs) {
  // The error is not looked at: the result rests on whether the write itself succeeds.
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const std::string text = to_toml(prefs);
  // A text that is not UTF-8 is no TOML: the next load would reset every preference.
  if (!dessaro_core::text::valid_utf8(text)) return false;
  return dessaro_core::staged_file::replace_file(file, text, 0666).has_value();
}

// Moves a file that could not be read as preferences out of the way, to
// "desktop.toml.unreadable-<UTC stamp>" (with "-2", "-3"… when that name is taken), so the
// defaults written over it do not lose what the user had set. False when it could not be kept.
bool keep_unreadable(const fs::path& file) {
  // Cut to whole seconds, so that %S puts no fraction into the file name.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string base =
      file.filename().string() + fmt::format(".unreadable-{:%Y%m%dT%H%M%SZ}", now);
  const auto log = kelvarn_common::log::logger("vestral_desktop::config");
  if (std::error_code ec; !fs::exists(file, ec)) return true;
  // Tries the plain name, then "-2" up to "-99". A taken name moves on to the next one; any other
  // failure of the copy ends the search.
  for (int n = 1; n < 100; ++n) {
    const fs::path aside = file.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
    // A hard link never replaces a file already there; the rename of the new text over the
    // original then leaves the old bytes under the new name alone.
    if (::link(file.c_str(), aside.c_str()) == 0) {
      log->warn("desktop.toml 读不出来，已另存为 {}，偏好回到默认值", aside.string());
      return true;
    }
    if (errno == EEXIST) continue;
    // The link failed for another reason, such as a file system without hard links, so a copy is
    // tried. copy_options::none makes an existing target an error instead of overwriting it.
    std::error_code ec;
    if (fs::copy_file(file, aside, fs::copy_options::none, ec)) {
      log->warn("desktop.toml 读不出来，已另存为 {}，偏好回到默认值", aside.string());
      return true;
    }
    if (ec == std::errc::file_exists) continue;
    log->warn("desktop.toml 读不出来，也没能另存（{}），先不改写它", ec.message());
    // update() then returns WriteFailed and leaves the original in place.
    return false;
  }
  log->warn("desktop.toml 读不出来，也没能另存（名字都被占了），先不改写它");
  return false;
}

}  // namespace

std::mutex& write_lock() {
  static std::mutex m;
  return m;
}

std::optional<fs::path> path() {
  const auto config_toml = serve::engine::config_file_path(ASK_ENGINE_LIMIT);
  if (!config_toml) return std::nullopt;
  const auto dir = parent_dir_of(*config_toml);
  if (!dir) return std::nullopt;
  return *dir / "desktop.toml";
}

std::optional<DesktopPrefs> parse(std::string_view text) {
  try {
    // Only a syntax error ends in nothing. Valid TOML with values of the wrong type still gives a
    // record, without those values.
    return from_table(toml::parse(text));
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

namespace {

Loaded load_from(const fs::path& file) {
  auto text = dessaro_core::read_utf8(file);
  if (!text) {
    // update() depends on these causes being kept apart: Absent lets it create the file, Reset
    // makes it keep the old one aside first, and Unreadable stops it.
    if (text.error() == std::errc::no_such_file_or_directory)
      return {DesktopPrefs{}, Source::Absent};
    if (text.error() == std::errc::illegal_byte_sequence) return {DesktopPrefs{}, Source::Reset};
    return {DesktopPrefs{}, Source::Unreadable, text.error().message()};
  }
  if (auto prefs = parse(*text)) return {std::move(*prefs), Source::File};
  return {DesktopPrefs{}, Source::Reset};
}

}  // namespace

Loaded load_detailed() {
  const auto file = path();
  if (!file) return {DesktopPrefs{}, Source::NoPath};
  return load_from(*file);
}

Loaded load_at_start() {
  const auto dir = kelvarn_common::profile::dir();
  if (!dir) {
    kelvarn_common::log::logger("vestral_desktop::config")
        ->warn("找不到偏好文件所在的 profile 目录，偏好用默认值: {}", dir.error().display());
    return {DesktopPrefs{}, Source::NoPath, dir.error().display()};
  }
  return load_from(*dir / "desktop.toml");
}

DesktopPrefs load() { return load_detailed().prefs; }

namespace {

// One preference as desktop.toml holds it: a value on its own line, or a table of its own.
void value_text(std::string& out, std::string_view key, bool v) {
  out += fmt::format("{} = {}\n", key, bool_text(v));
}
void value_text(std::string& out, std::string_view key, const std::string& v) {
  out += fmt::format("{} = {}\n", key, quote(v));
}
template <typename E>
requires std::is_enum_v<E>
void value_text(std::string& out, std::string_view key, E v) {
  // Written as its word from choices_of(), the same list read_field looks the word up in, so the
  // two directions agree.
  out += fmt::format("{} = {}\n", key,
                     quote(data::settings::word_of(data::settings::choices_of(v), v)));
}
void value_text(std::string& out, std::string_view key, const std::set<std::string>& v) {
  std::vector<std::string> elements;
  for (const auto& e : v) elements.push_back(quote(e));
  out += fmt::format("{} = {}\n", key, array_text(elements));
}
void value_text(std::string& out, std::string_view key,
                const std::map<std::string, std::string>& v) {
  table_text(out, key, v, quote);
}
void value_text(std::string& out, std::string_view key, const std::map<std::string, bool>& v) {
  table_text(out, key, v, bool_text);
}

// Tells to_toml() which members become a [table]. Only a std::map with string keys counts; every
// other type is written among the plain keys.
template <typename T>
constexpr bool IS_TABLE = false;
template <typename V>
constexpr bool IS_TABLE<std::map<std::string, V>> = true;

}  // namespace

std::string to_toml(const DesktopPrefs& p) {
  std::string out;
  // The preferences' values, the client's own values, then the preferences' tables: every table
  // header comes after the last plain key.
  data::settings::for_each_pref([&](const auto& field) {
    // p is const, so the member's type is a const reference here. decay_t strips that, or IS_TABLE
    // would match nothing.
    if constexpr (!IS_TABLE<std::decay_t<decltype(p.*field.member)>>)
      value_text(out, field.key, p.*field.member);
  });
  // After a [table] header this key would belong to that table, and from_table(), which looks for
  // it at the top level, would not find it.
  value_text(out, "engine_user_stopped", p.engine_user_stopped);
  // An unset optional writes no key, since TOML has no null; the next read finds none and leaves
  // it unset.
  if (p.window_size) {
    out += fmt::format("window_size = {}\n", array_text({float_text(p.window_size->first),
                                                         float_text(p.window_size->second)}));
  }
  if (p.discover_sort) value_text(out, "discover_sort", *p.discover_sort);
  value_text(out, "discover_desc", p.discover_desc);
  data::settings::for_each_pref([&](const auto& field) {
    if constexpr (IS_TABLE<std::decay_t<decltype(p.*field.member)>>)
      value_text(out, field.key, p.*field.member);
  });
  return out;
}

void save(const DesktopPrefs& prefs) {
  // Replaces the whole file with this record, without taking write_lock() or merging what is
  // there. When no path is known nothing is written.
  if (const auto file = path()) save_to(*file, prefs);
}

UpdateOutcome update(const std::function<void(DesktopPrefs&)>& change) {
  // Held from load to write, so two changes cannot both start from the same old file. The mutex is
  // not recursive, so change must not call update() or one of the setters.
  std::lock_guard lock(write_lock());
  // The path is asked once per save (the profile may have changed since the last one), and the
  // file read is the file written.
  const auto file = path();
  if (!file) return UpdateOutcome::NoPath;
  const Loaded current = load_from(*file);
  if (current.source == Source::Unreadable) return UpdateOutcome::Unreadable;
  DesktopPrefs changed = current.prefs;
  change(changed);
  // Stands before keep_unreadable(), so an unparsable file is neither set aside nor rewritten
  // until a value really differs from the defaults.
  if (changed == current.prefs) return UpdateOutcome::Unchanged;
  // The defaults stand in for a file that holds no valid TOML; the file itself is kept, not
  // written over.
  if (current.source == Source::Reset && !keep_unreadable(*file)) return UpdateOutcome::WriteFailed;
  return save_to(*file, changed) ? UpdateOutcome::Written : UpdateOutcome::WriteFailed;
}

void set_window_size(float width, float height) {
  // Both numbers have to be finite and positive, or the next read drops the pair. The outcome is
  // not passed on.
  update([&](DesktopPrefs& p) { p.window_size = std::pair{width, height}; });
}

void set_discover_sort(std::optional<std::string> sort, bool descending) {
  // sort has to be one of the four words from_table() accepts, as another would be written but
  // read back as unset. update() calls the lambda at most once, so moving sort out of the
  // parameter is fine.
  update([&](DesktopPrefs& p) {
    p.discover_sort = std::move(sort);
    p.discover_desc = descending;
  });
}

void set_engine_user_stopped(bool stopped) {
  update([&](DesktopPrefs& p) { p.engine_user_stopped = stopped; });
}

// Absent and Reset count as reliable too, because the defaults are then the real starting values.
SettingsSync::SettingsSync(const Loaded& startup)
    : mirrors_file_(startup.reliable()), baseline_(startup.prefs) {}

UpdateOutcome SettingsSync::save(const SettingsPrefs& now) {
  const bool all = mirrors_file_;
  const SettingsPrefs base = baseline_;
  const auto outcome = update([&](DesktopPrefs& p) {
    // Suppose start-up found no path and the user changes one value. The other members still equal
    // the baseline, so p keeps what the file holds for them and just that one is replaced.
    // mirrors_file_ does not change later, so this object goes on comparing in every save.
    data::settings::for_each_pref([&](const auto& field) {
      if (all || now.*field.member != base.*field.member) p.*field.member = now.*field.member;
    });
  });
  // After a failure the baseline stays, so the next save still sees the unsaved values as changed
  // and tries them again. Unchanged counts as success, since the file already holds the values
  // that were to be written.
  if (outcome == UpdateOutcome::Written || outcome == UpdateOutcome::Unchanged) baseline_ = now;
  return outcome;
}

}  // namespace vestral_desktop::config
