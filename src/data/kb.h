// Records of the engine's knowledge bases and the pure rules several views share: the newest
// progress record of an index job, its remaining-time text, the embedding models a scope needs
// and which of them is missing, and a translation model's effective target language. Filled by
// the knowledge-base commands; read by the knowledge-base pages, the model bar and translation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "data/catalog_model.h"
#include "data/translation.h"

namespace data::kb {

struct KbEntry {
  std::string folder;
  std::string status;       // "ready" once indexed and usable
  std::string embed_model;  // empty when none
  int64_t id = 0;
  int64_t chunks = 0;
  bool interrupted = false;

  bool operator==(const KbEntry&) const = default;
};

struct KbIndexProgress {
  uint64_t files_done = 0;
  uint64_t files_total = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  std::optional<uint64_t> eta_seconds;

  // The last usable progress line of a progress file's text; a half-written last line never
  // hides the one before it.
  static std::optional<KbIndexProgress> last_in(std::string_view text);

  bool operator==(const KbIndexProgress&) const = default;
};

std::string kb_eta_text(uint64_t seconds);

// Embedding models needed by one knowledge base (any status), or by all ready ones; each once.
std::vector<std::string> kb_scope_models(std::span<const KbEntry> kbs,
                                         std::optional<int64_t> kb_id);

// The first needed model that is not installed and that the catalog can download.
std::optional<std::string> kb_missing_model(std::span<const std::string> models,
                                            const std::unordered_set<std::string>& installed,
                                            std::span<const CatalogModel> catalog);

std::string effective_translate_tgt(const std::optional<TranslationMeta>& meta,
                                    std::string_view chosen);

}  // namespace data::kb
