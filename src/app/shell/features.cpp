/*
 * Builds the feature objects and later takes them down in a fixed order. The list pairs each
 * object with its type, and the tear-down table names features by that type, so the order of
 * construction and the order of tear-down are independent. A feature can have several rows, one
 * for each step, and those without a row are taken down together at the null row.
 */
#include "app/shell/features.h"

#include <algorithm>

#include "app/account/ops.h"
#include "app/asr/ops.h"
#include "app/asr_batch/ops.h"
#include "app/bench/ops.h"
#include "app/capability/ops.h"
#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/cuda/ops.h"
#include "app/decision/ops.h"
#include "app/defaults/ops.h"
#include "app/dna/ops.h"
#include "app/downloads/ops.h"
#include "app/duplex/ops.h"
#include "app/engine/ops.h"
#include "app/examples/ops.h"
#include "app/experimental/ops.h"
#include "app/finetune/ops.h"
#include "app/gen_defaults/ops.h"
#include "app/image/ops.h"
#include "app/import/ops.h"
#include "app/integrations/ops.h"
#include "app/kb/ops.h"
#include "app/locations/ops.h"
#include "app/logs/ops.h"
#include "app/model_menus/ops.h"
#include "app/model_params/ops.h"
#include "app/models/ops.h"
#include "app/models_dir/ops.h"
#include "app/music/ops.h"
#include "app/notice/ops.h"
#include "app/ocr/ops.h"
#include "app/research/ops.h"
#include "app/residents/ops.h"
#include "app/selection/ops.h"
#include "app/selfcheck/ops.h"
#include "app/settings/ops.h"
#include "app/speech/ops.h"
#include "app/translate/ops.h"
#include "app/tts/ops.h"
#include "app/update/ops.h"
#include "app/video/ops.h"
#include "app/window_size/ops.h"
#include "app/write/ops.h"

namespace vestral_desktop::app {

namespace {
// The fold over the comma operator runs left to right, so the features are constructed in the
// order of the template arguments.
template <typename... F>
FeatureList make(Desktop& d) {
  FeatureList list;
  (list.emplace_back(&typeid(F), std::make_unique<F>(d)), ...);
  return list;
}
}  // namespace

// A type added here without a row in the tear-down table is still taken down, at the null row.
FeatureList make_features(Desktop& d) {
  return make<AccountOps, FinetuneOps, DownloadsOps, BenchOps, SettingsOps, EngineOps, CatalogOps,
              DefaultsOps, ModelsOps, NoticeOps, ModelParamsOps, ImportOps, SelfCheckOps, UpdateOps,
              ConvoOps, KbOps, TranslateOps, AsrBatchOps, AsrOps, OcrOps, ImageOps, VideoOps,
              MusicOps, ExamplesOps, SpeechOps, TtsOps, DuplexOps, WriteOps, GenDefaultsOps,
              WindowSizeOps, ResidentsOps, ExperimentalOps, CudaOps, IntegrationsOps, LocationsOps,
              LogsOps, SelectionOps, ModelsDirOps, CapabilityOps, ModelMenusOps, DecisionOps,
              DnaOps, ResearchOps>(d);
}

// KbOps shows why steps are separate rows: its helper child goes first, its job slot next, and its
// job files only after the running jobs. The null row stands for every feature the table does not
// name.
std::span<const TearDownRow> tear_down_order() {
  using enum TearDownStep;
  // The helper child first; then the job slots, one lock at a time; then the running jobs; then
  // the job files, and last the copy of the user's fine-tuning data.
  static const TearDownRow ORDER[] = {
      {&typeid(KbOps), HelperChild},
      {&typeid(AccountOps), JobSlot},
      {&typeid(DownloadsOps), JobSlot},
      {&typeid(FinetuneOps), JobSlot},
      {&typeid(KbOps), JobSlot},
      {&typeid(ModelsDirOps), JobSlot},
      {&typeid(BenchOps), JobSlot},
      {&typeid(TtsOps), Run},
      {&typeid(DuplexOps), Run},
      {&typeid(DecisionOps), Run},
      {&typeid(DnaOps), Run},
      {nullptr, Run},
      {&typeid(DownloadsOps), JobFiles},
      {&typeid(FinetuneOps), JobFiles},
      {&typeid(KbOps), JobFiles},
      {&typeid(ModelsDirOps), JobFiles},
      {&typeid(BenchOps), JobFiles},
      {&typeid(FinetuneOps), DataFile},
  };
  return ORDER;
}

// The features must all still be alive. A row naming a type missing from the list gets the list's
// size as its slot, and `at` throws.
void tear_down_in_order(const FeatureList& features) {
  const auto slot = [&](const std::type_info& type) {
    return size_t(std::find_if(features.begin(), features.end(),
                               [&](const auto& f) { return *f.first == type; }) -
                  features.begin());
  };
  const std::span<const TearDownRow> order = tear_down_order();
  // Filled from the whole table before any step runs, so a feature named only below the null row
  // would still be left out of it.
  std::vector<bool> named(features.size(), false);
  for (const TearDownRow& row : order)
    if (row.feature) named.at(slot(*row.feature)) = true;  // a row names a feature of the table
  for (const TearDownRow& row : order) {
    if (row.feature) {
      features.at(slot(*row.feature)).second->tear_down(row.step);
      continue;
    }
    // SettingsOps, for example, has no row and gets all its steps here at once, in list order with
    // the other unnamed features.
    for (size_t i = 0; i < features.size(); ++i)
      if (!named[i]) features[i].second->tear_down_all();
  }
}

}  // namespace vestral_desktop::app
