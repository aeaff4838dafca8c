/*
 * Resolves text keys to the Chinese or English text and fills in placeholders. trf starts from tr,
 * which picks one side of the Pair from entry according to EN; the area namespaces search a single
 * area through area_entry and give nullopt on a miss. A key unknown to all areas comes back as its
 * own text.
 */
#include "texts/i18n.h"

#include "texts/catalogue.h"

namespace i18n {

std::atomic<bool> EN{false};

namespace {

using catalogue::Area;

std::optional<Pair> area_entry(Area area, std::string_view key) {
  const catalogue::Row* row = catalogue::find(area, key);
  if (row == nullptr) return std::nullopt;
  return Pair{row->zh, row->en};
}

}  // namespace

Pair entry(std::string_view key) {
  if (const catalogue::Row* row = catalogue::find_first(key)) return {row->zh, row->en};
  // The views point at the caller's key here, so the result of tr must not outlive that key's
  // bytes.
  return {key, key};
}

std::string_view tr(std::string_view key) {
  const Pair p = entry(key);
  return EN.load(std::memory_order_relaxed) ? p.en : p.zh;
}

std::string trf(std::string_view key, std::initializer_list<Arg> pairs) {
  return trf(key, std::span<const Arg>(pairs.begin(), pairs.size()));
}

std::string trf(std::string_view key, std::span<const Arg> pairs) {
  std::string text(tr(key));
  std::string pattern;
  std::string next;
  // Pairs apply in order, and a later pair also sees values inserted earlier: "{a}" with a = "{b}"
  // and b = "2" ends as "2".
  for (const auto& [name, value] : pairs) {
    pattern.assign("{").append(name).append("}");
    std::size_t hit = text.find(pattern);
    if (hit == std::string::npos) continue;
    // Built from the text before this pair, so a value is never scanned for its own pattern.
    next.clear();
    // With "{n}/{n}" and n = "3", at moves from 0 to 3 to 7 and next becomes "3/3".
    std::size_t at = 0;
    do {
      next.append(text, at, hit - at).append(value);
      at = hit + pattern.size();
      hit = text.find(pattern, at);
    } while (hit != std::string::npos);
    next.append(text, at);
    text.swap(next);
  }
  return text;
}

namespace shell {
std::optional<Pair> entry(std::string_view key) { return area_entry(Area::shell, key); }
}  // namespace shell
namespace engine {
std::optional<Pair> entry(std::string_view key) { return area_entry(Area::engine, key); }
}  // namespace engine
namespace models {
std::optional<Pair> entry(std::string_view key) { return area_entry(Area::models, key); }
}  // namespace models
namespace finetune_account {
std::optional<Pair> entry(std::string_view key) { return area_entry(Area::finetune_account, key); }
}  // namespace finetune_account
namespace cap {
std::optional<Pair> entry(std::string_view key) { return area_entry(Area::cap, key); }
}  // namespace cap
namespace asr_batch {
std::optional<Pair> entry(std::string_view key) { return area_entry(Area::asr_batch, key); }
}  // namespace asr_batch
namespace dna {
std::optional<Pair> entry(std::string_view key) { return area_entry(Area::dna, key); }
}  // namespace dna
namespace video {
std::optional<Pair> entry(std::string_view key) { return area_entry(Area::video, key); }
}  // namespace video
namespace music {
std::optional<Pair> entry(std::string_view key) { return area_entry(Area::music, key); }
}  // namespace music
namespace core {
std::optional<Pair> entry(std::string_view key) { return area_entry(Area::core, key); }
}  // namespace core
namespace host {
// The host area is searched last, so the general entry returns a host row only if no earlier area
// has the key.
std::optional<Pair> entry(std::string_view key) { return area_entry(Area::host, key); }
}  // namespace host

}  // namespace i18n
