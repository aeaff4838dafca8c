// The model parameters dialog (a row of the layer table): opening it for a model, loading the
// engine's values (`config model show`), saving the edits as one `config model set`/`reset` per
// changed field in field order (stopping at the first failure, then reloading), setting or
// resetting one key at once, resetting all, and the speech switches kept in desktop.toml. Every
// engine call runs in the background; a reply is applied only while the dialog still shows the
// same model and waits for that request.
#pragma once

#include <optional>
#include <string>

#include "app/core/feature.h"
#include "app/model_params/rules.h"
#include "app/model_params/state.h"

namespace vestral_desktop::app {

class ModelParamsOps : public FeatureOps<ModelParamsState> {
 public:
  using FeatureOps::FeatureOps;

  void open(const std::string& model, const std::string& display_name = {},
            const std::string& category = {});
  void close();
  // The layer table's dismiss: an open choice list folds first; an outside click (`guard`)
  // never discards edits.
  bool dismiss(bool guard);
  bool unsaved() const;

  void refresh();
  void retry();
  void apply();
  void set_one(const std::string& key, const std::optional<std::string>& value);
  void reset_all();

  // What the user types; the state keeps the text as typed.
  void edit_field(const std::string& key, const std::string& text);
  void edit_hotwords(const std::string& text);
  void toggle_select(const std::string& key);
  void close_select();
  void stage(model_params::Switch s, bool value);
  void dismiss_diar_accel();

 private:
  using Snapshot = std::vector<std::pair<std::string, std::string>>;
  bool current(const std::string& model, uint64_t seq) const;
  void apply_show(const std::string& model, uint64_t seq,
                  const std::expected<serve::ParamsShow, i18n::Message>& r);
  // Writes the loaded values into the fields; true when it spared a field the user had edited.
  bool fill_inputs(const std::string& model, uint64_t seq, const std::optional<std::string>& only,
                   const std::optional<Snapshot>& snapshot);
  Snapshot snapshot(const std::optional<std::string>& only) const;
  void start_aligner_download(const std::string& model);
};

}  // namespace vestral_desktop::app
