#include "app/gen_defaults/ops.h"

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/image/rules.h"
#include "app/music/ops.h"
#include "app/selection/ops.h"
#include "app/selection/rules.h"
#include "app/video/ops.h"
#include "data/gen_defaults.h"
#include "serve/config_calls.h"

namespace vestral_desktop::app {

namespace {
using Params = std::vector<std::pair<std::string, std::string>>;
using data::domain::Domain;

// A model's user-set parameters: none when the engine could not be read.
std::optional<Params> stored_user_params(const std::string& model) {
  if (model.empty()) return Params{};
  auto shown = serve::engine::model_params_show(model);
  if (!shown) return std::nullopt;
  Params out;
  for (const auto& row : shown->rows)
    if (row.src == "user") out.emplace_back(row.key, row.value);
  return out;
}

std::string default_model(const Desktop& d, Domain domain) {
  return data::domain::domain_model(domain, d.get<DefaultsOps>().state().table,
                                    d.get<CatalogOps>().state().models);
}

// What the capability runs now: a chosen fine-tuned or imported file before its default model.
std::string model_in_use(const Desktop& d, Domain domain) {
  return selection::model_for(d.get<SelectionOps>().picture(), domain);
}
}  // namespace

void GenDefaultsOps::reload() {
  // Each media plan makes its query in flight stale, then loads, keeps (marked stale) or drops it.
  d_.get<VideoOps>().gen_defaults_reloaded();
  d_.get<MusicOps>().defaults_reloaded();
  const std::string image_model = default_model(d_, Domain::image);
  const std::string dna_model = default_model(d_, Domain::life_science);
  const auto gen = s_.reload_gen.bump();
  run_in_background(
      &d_,
      [image_model, dna_model] {
        return std::pair{stored_user_params(image_model), stored_user_params(dna_model)};
      },
      [image_model, dna_model](Desktop& d,
                               std::pair<std::optional<Params>, std::optional<Params>> r) {
        // The parameters read belong to the default models; they are dropped when another model
        // runs either capability by now (a new default, or a chosen file).
        if (model_in_use(d, Domain::image) != image_model ||
            model_in_use(d, Domain::life_science) != dna_model)
          return;
        GenDefaultsState& s = d.get<GenDefaultsOps>().edit();
        if (r.first) {
          s.image_size.reset();
          for (const auto& [name, value] : *r.first)
            if (name == "size") {
              s.image_size = image::parse_dims(value);
              break;
            }
        }
        if (r.second) s.dna_pending = std::move(r.second);
      },
      // Stored parameters that could not be read leave the engine's defaults in place, as
      // parameters never stored do.
      on_failure([](Desktop&, const i18n::Message&) {}),
      [gen](const Desktop& d) { return d.get<GenDefaultsOps>().state().reload_gen.is(gen); });
}

void GenDefaultsOps::frame() {
  std::optional<Params> pending = std::exchange(s_.dna_pending, std::nullopt);
  if (!pending) return;
  static constexpr std::array<std::string_view, 3> BOX_IDS{
      "input-dna-bases", "input-dna-temperature", "input-dna-seed"};
  for (size_t i = 0; i < data::gen_defaults::DNA_BOXES.size(); ++i) {
    TextInput* box = d_.input(BOX_IDS[i]);
    if (!box) continue;
    const std::string current = box->text().toStdString();
    const auto step = data::gen_defaults::sync_dna_box(data::gen_defaults::DNA_BOXES[i], current,
                                                       s_.dna_applied[i], *pending);
    if (step.new_text) box->set_text(QString::fromStdString(*step.new_text));
    s_.dna_applied[i] = step.applied;
  }
}

}  // namespace vestral_desktop::app
