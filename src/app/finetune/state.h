// The fine-tuning page: the hub's tuned models, the wizard's recipe, data files and validation,
// the followed cloud job and the tuned-model download. Changed only by FinetuneOps.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/finetune.h"
#include "texts/message.h"

namespace vestral_desktop::app {

using data::finetune::FtJob;
using data::finetune::FtModel;
using data::finetune::FtRecipe;
using data::finetune::FtValidation;

// The wizard's steps; the hub is 0.
enum class FtStep : uint8_t { Hub = 0, Recipes = 1, Detail = 2, Progress = 3, Done = 4 };

struct FinetuneState {
  std::vector<FtRecipe> ft_recipes;
  std::vector<FtModel> ft_models;
  // The tuned-model list has answered well at least once; until then an empty list is unknown.
  bool ft_models_read = false;
  // Why the last read of the list failed; the models read before stay.
  std::optional<i18n::Message> ft_models_error;
  // The fine-tuned models being deleted. Another model's deletion starts at once; a second one of
  // the same model is not started (the model is on its way out, and a second removal would only
  // fail).
  std::set<std::string> ft_deleting;
  std::vector<std::pair<std::string, std::string>> ft_files;  // (display name, path), no repeats
  std::optional<std::string> ft_recipe;
  std::optional<FtValidation> ft_validation;
  // The merged file of a passed validation; on disk while set.
  std::optional<std::string> ft_data_file;
  bool ft_xborder_ok = false;
  bool ft_validating = false;
  uint64_t ft_val_gen = 0;
  std::optional<FtJob> ft_job;
  bool ft_submitting = false;
  uint64_t ft_job_gen = 0;
  std::optional<std::string> ft_dl_job;
  std::optional<std::string> ft_dl_log;
  std::optional<uint8_t> ft_dl_pct;
  uint64_t ft_dl_gen = 0;
  std::optional<i18n::Message> ft_error;
  bool ft_sample_saving = false;  // the sample is being written; a second ask waits for it
  FtStep ft_step = FtStep::Hub;
};

}  // namespace vestral_desktop::app
