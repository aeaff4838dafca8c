// The engine's knowledge bases as last listed, the one estimate or index run with its progress,
// and the knowledge search with its results. Changed only by KbOps; read by the search page,
// the model bar and the model gate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/kb/chat_kb.h"
#include "data/kb.h"
#include "serve/kb_commands.h"
#include "serve/kb_search.h"
#include "texts/message.h"
#include "texts/timings.h"

namespace vestral_desktop::app {

// The running digest generation.
struct KbGenRun {
  std::string model;  // fixed when the run starts
  size_t kb_index = 0;
  size_t kb_count = 1;
  uint64_t files_done = 0;
  uint64_t files_total = 0;
  bool operator==(const KbGenRun&) const = default;
};

// An estimate that waits for the user's go-ahead.
struct PendingEstimate {
  int64_t id = 0;
  serve::engine::kb::KbEstimate estimate;
  bool operator==(const PendingEstimate&) const = default;
};

struct KbState {
  std::vector<data::kb::KbEntry> kbs;
  std::optional<i18n::Message> kb_error;
  bool kb_estimating = false;
  std::optional<PendingEstimate> kb_estimate;
  std::optional<int64_t> kb_indexing;
  std::optional<data::kb::KbIndexProgress> kb_index_progress;
  int64_t kb_index_chunks = 0;
  std::optional<std::filesystem::path> kb_index_log;
  uint64_t kb_index_gen = 0;
  bool kb_cancelling = false;
  // Lists are numbered when they start; a list applies only when it started after the one
  // shown, so a slow older list never overwrites a newer one.
  uint64_t kbs_requested = 0;
  uint64_t kbs_applied = 0;

  // The embedding model the download prompt offers for the search capability (none: the
  // capability's own model).
  std::optional<std::string> gate_kb_model;

  std::optional<int64_t> search_scope;  // none: all knowledge bases
  bool search_scope_set = false;
  bool search_busy = false;
  std::string search_query;  // as typed
  std::vector<serve::kb_search::SearchHit> search_hits;
  std::vector<serve::kb_search::SkippedKb> search_skipped;
  std::optional<timings::Timings> search_timings;
  bool search_updating = false;
  std::optional<i18n::Message> search_error;
  uint64_t search_gen = 0;

  // Chat with knowledge bases (one choice for every conversation pane; nothing is stored).
  std::optional<kb::KbPick> kb_pick;  // none: off
  bool kb_digest = false;             // whole-library summary mode, sent only with a pick
  bool chat_kb_support = false;       // the engine's abilities say "chat_kb": true
  bool kb_picker_open = false;
  std::optional<KbGenRun> kb_gen;
  std::optional<i18n::Message> kb_gen_note;
  std::optional<kb::DigestView> kb_view;  // none: the digest viewer is closed
};

}  // namespace vestral_desktop::app
