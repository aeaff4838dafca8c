/*
 * Turns the output of a finished search run into records, or into a message to show. `parse` reads
 * the JSON before it looks at the exit status, because both outcomes use it: success takes the
 * hits, skipped entries and timings from it, and failure looks there for the updating refusal
 * before falling back to the error text. Entries that lack what identifies them are dropped
 * without failing the whole reply.
 */
#include "serve/kb_search.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "data/json_read.h"
#include "support/text.h"

namespace serve::kb_search {

namespace jr = data::json_read;
using nlohmann::json;

namespace {

i18n::Message bad_response() { return i18n::Message::tr("serve.err.bad_response"); }

// The unsigned case comes first because nlohmann counts unsigned numbers as integers too, and
// 9223372036854775808 would turn negative in a plain int64_t read. That value, a fraction such as
// 3.0, or a null pointer gives nothing.
std::optional<int64_t> i64_of(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto u = value->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

std::optional<float> float_of(const json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return static_cast<float>(value->get<double>());
}

// The last path component, a trailing separator ignored; none for "", "/", "." and "..".
std::optional<std::string_view> last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

// Only `file` is required. A missing `score` becomes 0, while a missing `vectorScore` stays
// absent.
std::optional<SearchHit> hit_of(const json& item) {
  auto file = jr::str(item, "file");
  if (!file) return std::nullopt;
  SearchHit h;
  h.file = std::move(*file);
  h.snippet = jr::str_or(item, "snippet");
  h.kb = i64_of(jr::member(item, "kb")).value_or(0);
  h.score = float_of(jr::member(item, "score")).value_or(0.0f);
  h.vector_score = float_of(jr::member(item, "vectorScore"));
  h.matched_vector = jr::flag_or(item, "matchedVector", true);
  h.matched_keyword = jr::flag_or(item, "matchedKeyword", false);
  return h;
}

// Either field is enough to keep the entry; with `kb` 7 and no folder, name() gives "[7]".
std::optional<SkippedKb> skipped_of(const json& item) {
  const auto folder = jr::str(item, "folder");
  const auto kb = i64_of(jr::member(item, "kb"));
  if (!folder && !kb) return std::nullopt;
  return SkippedKb{folder.value_or(""), kb.value_or(0)};
}

bool is_updating_refusal(const std::optional<json>& doc) {
  if (!doc) return false;
  const json* error = jr::member(*doc, "error");
  return error && error->is_object() && jr::str(*error, "code") == "kb_updating";
}

}  // namespace

std::string hit_name(std::string_view file) {
  const auto last = last_component(file);
  if (last && dessaro_core::text::valid_utf8(*last)) return std::string(*last);
  return std::string(file);
}

std::string SkippedKb::name() const {
  const auto last = last_component(folder);
  if (last && dessaro_core::text::valid_utf8(*last)) return std::string(*last);
  if (!folder.empty()) return folder;
  return "[" + std::to_string(kb) + "]";
}

std::expected<KbSearchOut, i18n::Message> parse(bool success, std::string_view out,
                                                std::string_view err) {
  const auto doc = jr::parse(out);
  if (success) {
    const json* hits = doc ? jr::member(*doc, "hits") : nullptr;
    // An empty array is a valid reply with no hits. Past this line `doc` holds a value, which the
    // dereferences below rely on.
    if (!hits || !hits->is_array()) return std::unexpected(bad_response());
    KbSearchOut result;
    result.timings = vestral_desktop::timings::Timings::parse(*doc);
    for (const json& item : *hits)
      if (auto h = hit_of(item)) result.hits.push_back(std::move(*h));
    if (const json* skipped = jr::member(*doc, "skipped"); skipped && skipped->is_array())
      for (const json& item : *skipped)
        if (auto s = skipped_of(item)) result.skipped.push_back(std::move(*s));
    return result;
  }
  // The refusal is returned as a value with empty lists, so callers must look at `updating` before
  // reading no hits as nothing found.
  if (is_updating_refusal(doc)) {
    KbSearchOut refused;
    refused.updating = true;
    return refused;
  }
  const std::string text = dessaro_core::text::utf8_lossy(err);
  // `message` is a view into `text`, which must outlive it. "Error: no model" ends as "no model";
  // a bare "Error:" ends empty and becomes the bad-response message.
  std::string_view message = dessaro_core::text::trim(text);
  if (message.starts_with("Error:")) message = dessaro_core::text::trim(message.substr(6));
  if (message.empty()) return std::unexpected(bad_response());
  return std::unexpected(i18n::Message::verbatim(std::string(message)));
}

}  // namespace serve::kb_search
