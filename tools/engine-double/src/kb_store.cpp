/*
 * Keeps a list of folder records as one JSON array in a file under the data root. Nothing is
 * cached: each change loads the whole array, edits it in memory and writes it all back.
 */
#include "kb_store.h"

#include <filesystem>
#include <fstream>

#include "double.h"

namespace engine_double::kb_store {

namespace {

std::filesystem::path store_file() { return data_root() / "double-kbs.json"; }

nlohmann::json seed() {
  return nlohmann::json::array({{{"id", 1},
                                 {"folder", "/home/u/notes"},
                                 {"status", "ready"},
                                 {"embedModel", "embed-small"},
                                 {"chunks", 42},
                                 {"interrupted", false}}});
}

}  // namespace

nlohmann::json load() {
  std::ifstream in(store_file());
  if (!in) return seed();
  // Broken text parses to a discarded value, which is no array, so the seed replaces it; an empty
  // array is kept.
  auto doc = nlohmann::json::parse(in, nullptr, false);
  return doc.is_array() ? doc : seed();
}

void save(const nlohmann::json& kbs) {
  std::filesystem::create_directories(data_root());
  const auto tmp = store_file().string() + ".tmp";
  // The temporary stream closes when this statement ends, so the text is flushed before the
  // rename.
  std::ofstream(tmp, std::ios::trunc) << kbs.dump();
  std::filesystem::rename(tmp, store_file());
}

int64_t add(const std::string& folder) {
  auto kbs = load();
  // One above the highest integer id: 2 after the seed record, 1 for an empty list.
  int64_t next = 1;
  for (const auto& kb : kbs)
    if (kb.contains("id") && kb["id"].is_number_integer())
      next = std::max(next, kb["id"].get<int64_t>() + 1);
  kbs.push_back({{"id", next},
                 {"folder", folder},
                 {"status", "pending"},
                 {"embedModel", "embed-small"},
                 {"chunks", 0},
                 {"interrupted", false}});
  save(kbs);
  return next;
}

bool remove(int64_t id) {
  auto kbs = load();
  const auto before = kbs.size();
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& kb : kbs)
    if (!(kb.contains("id") && kb["id"] == id)) kept.push_back(kb);
  save(kept);
  return kept.size() != before;
}

// An unknown id changes no record and goes unreported, though the file is still rewritten.
void mark_indexed(int64_t id, int64_t chunks) {
  auto kbs = load();
  for (auto& kb : kbs)
    if (kb.contains("id") && kb["id"] == id) {
      kb["status"] = "ready";
      kb["chunks"] = chunks;
      kb["interrupted"] = false;
    }
  save(kbs);
}

}  // namespace engine_double::kb_store
