// Pure decisions of the model parameters dialog: the fields each kind of model offers, whether
// closing would lose edits, which changes a save sends (and which typed values it refuses), the
// thinking-level and device choices with the fallback note, the source tags, and the speech
// switches (which a model offers, their stored values, the aligner and the diarization boost).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/records.h"
#include "app/model_params/state.h"
#include "serve/download_jobs.h"
#include "support/text.h"

namespace vestral_desktop::app::model_params {

using data::CatalogModel;

// ---- Fields ----

struct FieldDef {
  std::string_view key;
  std::string_view label;
};
// The fields of a category (exact, case-sensitive); none for every other category.
std::span<const FieldDef> field_set(std::string_view category);
bool has_thinking(std::string_view category);
bool is_asr(std::string_view category);

// Unicode white space off both ends: the shared trim.
using dessaro_core::text::trim;

// Whether closing now would lose something: a staged switch, hotwords that differ from the
// stored text, or a field whose trimmed text differs from the engine's value. A failed load has
// nothing to compare with, so its fields never count.
bool unsaved(const ParamsPanel& p, std::string_view stored_hotwords);

// ---- Saving ----

struct Change {
  std::string key;
  std::optional<std::string> value;  // none: reset the key to the engine's default
  bool operator==(const Change&) const = default;
};
// In field order, only keys the engine reported: a changed text is set, a cleared one reset.
std::vector<Change> change_list(std::span<const ParamField> fields,
                                std::span<const serve::ParamRow> rows);
// A typed value the engine must not receive: a number field that holds no number, or any text
// that starts with "-" and so would read as an option. Gives the key of the first such change.
std::optional<std::string> refused_value(std::span<const Change> changes);

// ---- Choices ----

struct SelectOption {
  std::string label;
  std::string id;
  std::optional<std::string> value;  // none: the automatic or default option (a reset)
  bool operator==(const SelectOption&) const = default;
};
struct SelectSpec {
  std::vector<SelectOption> options;
  std::string_view label;
  std::string key;
  std::optional<size_t> divider_after;
  bool opens_up = false;
};

bool iequals(std::string_view a, std::string_view b);
size_t active_option_idx(std::span<const SelectOption> options,
                         std::optional<std::string_view> stored);
// A stored value that no option stands for (an option the engine no longer offers): the
// automatic option shows as chosen, and picking it must still reset the key.
bool stale_choice(std::span<const SelectOption> options, std::optional<std::string_view> stored);
std::vector<SelectOption> device_options(std::span<const serve::jobs::GpuDevice> gpus,
                                         bool gpus_loaded, std::optional<std::string_view> stored);
// What the thinking row shows as current.
std::string shown_thinking(const serve::EffortShow& effort, std::string_view value);
SelectSpec think_spec(std::string_view shown, const serve::EffortShow& effort);
SelectSpec device_spec(std::string_view key, std::span<const serve::jobs::GpuDevice> gpus,
                       bool gpus_loaded, std::optional<std::string_view> stored);
std::optional<std::string> think_fallback_note(const serve::EffortShow& effort,
                                               std::string_view value);
std::string think_level_label(std::string_view level);

// The text key of a source tag.
std::string_view source_tag_key(std::string_view src);
// The row of a key while loaded.
const serve::ParamRow* row_of(const ParamsPanel& p, std::string_view key);

// ---- Speech switches ----

enum class Switch : uint8_t { WordTimestamps, Diarization, Punctuation, Biasing };

// The model's catalog entry (id ignoring ASCII case).
const CatalogModel* catalog_entry(std::span<const CatalogModel> catalog, std::string_view ref);
// Whether any catalog entry of the id (ignoring ASCII case) passes `test`.
bool catalog_flag(std::span<const CatalogModel> catalog, std::string_view ref,
                  bool (*test)(const CatalogModel&));
std::optional<std::string> companion_aligner_for(std::span<const CatalogModel> catalog,
                                                 std::string_view ref);
bool word_ts_support(std::span<const CatalogModel> catalog, std::string_view ref);
bool gated_by_features(std::span<const CatalogModel> catalog, std::string_view ref,
                       std::string_view feature);
// The value in effect: the saved preference (exact id), else whether any catalog entry of the
// model says so (biasing: off). The one rule for the transcription runs and the editor.
bool stored_switch(const data::settings::Prefs& prefs, std::span<const CatalogModel> catalog,
                   std::string_view ref, Switch s);
std::optional<bool> staged(const ParamsPanel& p, Switch s);
bool shown_switch(const ParamsPanel& p, const data::settings::Prefs& prefs,
                  std::span<const CatalogModel> catalog, Switch s);

struct DiarAccel {
  enum class Kind : uint8_t { Offer, Downloading, Waiting } kind = Kind::Offer;
  std::optional<uint64_t> size;
  std::string model;
  bool operator==(const DiarAccel&) const = default;
};
std::optional<DiarAccel> diar_accel_ctl_for(std::span<const CatalogModel> catalog,
                                            const data::settings::Prefs& prefs,
                                            std::string_view ref, bool shown_diarization,
                                            const std::optional<std::string>& downloading);

}  // namespace vestral_desktop::app::model_params
