// The reload of the generation defaults (image size, life-science parameters) and their
// application to the three DNA parameter boxes. The video and music plans are dropped here and
// requested again by their pages once those exist.
#include "data/gen_defaults.h"  // plain rules, no records

#include <atomic>

#include "app/desktop.h"
#include "serve/config_calls.h"

namespace vestral_desktop::app {

namespace {
// Numbers the reloads. A reload keeps its own number, and its answer is applied only while that is
// still the newest.
std::atomic<uint64_t> REQ_SEQ{0};

using Params = std::vector<std::pair<std::string, std::string>>;

// A model's user-set parameters: none when the engine could not be read.
std::optional<Params> stored_user_params(const std::string& model) {
  // An empty list means nothing is stored, while nullopt means unknown; the reload clears old
  // values for the first and keeps them for the second.
  if (model.empty()) return Params{};
  auto shown = serve::engine::model_params_show(model);
  if (!shown) return std::nullopt;
  Params out;
  for (const auto& row : shown->rows)
    if (row.src == "user") out.emplace_back(row.key, row.value);
  return out;
}

// "1024x768" gives {1024, 768}. "1024" has no x, and in "x768" the empty width makes stoul throw;
// both give nullopt.
std::optional<std::pair<uint32_t, uint32_t>> parse_dims(std::string_view s) {
  const size_t x = s.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  try {
    const unsigned long w = std::stoul(std::string(s.substr(0, x)));
    const unsigned long h = std::stoul(std::string(s.substr(x + 1)));
    return std::pair{uint32_t(w), uint32_t(h)};
  } catch (...) {
    return std::nullopt;
  }
}
}  // namespace

void Desktop::reload_gen_defaults() {
  media.video_plan_gen.bump();
  media.music_plan_gen.bump();
  using data::domain::Domain;
  const std::string image_model =
      data::domain::domain_model(Domain::image, defaults.table, catalog.models);
  const std::string dna_model =
      data::domain::domain_model(Domain::life_science, defaults.table, catalog.models);
  const uint64_t seq = REQ_SEQ.fetch_add(1) + 1;
  run_in_background(
      this,
      [image_model, dna_model] {
        return std::pair{stored_user_params(image_model), stored_user_params(dna_model)};
      },
      [image_model, dna_model](Desktop& d,
                               std::pair<std::optional<Params>, std::optional<Params>> r) {
        const std::string now_image =
            data::domain::domain_model(Domain::image, d.defaults.table, d.catalog.models);
        const std::string now_dna =
            data::domain::domain_model(Domain::life_science, d.defaults.table, d.catalog.models);
        // The defaults may have changed during the query. If either model differs now, both
        // answers are dropped.
        if (now_image != image_model || now_dna != dna_model) return;
        if (r.first) {
          // Reset first, so a model without a stored size does not inherit the previous model's.
          d.media.image_size.reset();
          for (const auto& [name, value] : *r.first)
            if (name == "size") {
              d.media.image_size = parse_dims(value);
              break;
            }
        }
        // Only parked here; sync_dna_defaults moves the values into the boxes.
        if (r.second) d.input_sync.dna_pending = std::move(r.second);
        d.notify();
      },
      [seq](const Desktop&) { return REQ_SEQ.load() == seq; });
}

void Desktop::sync_dna_defaults() {
  // The exchange empties the slot, so each reload is applied once and later calls leave the boxes
  // alone.
  std::optional<Params> pending = std::exchange(input_sync.dna_pending, std::nullopt);
  if (!pending) return;
  // One index serves DNA_BOXES, dna.boxes and dna_applied, so all three must keep the same order.
  for (size_t i = 0; i < data::gen_defaults::DNA_BOXES.size(); ++i) {
    const std::string current = dna.boxes[i]->text().toStdString();
    const auto step = data::gen_defaults::sync_dna_box(data::gen_defaults::DNA_BOXES[i], current,
                                                       input_sync.dna_applied[i], *pending);
    if (step.new_text) dna.boxes[i]->set_text(QString::fromStdString(*step.new_text));
    // Remembered because the next sync passes it back to sync_dna_box beside the box's current
    // text.
    input_sync.dna_applied[i] = step.applied;
  }
}

}  // namespace vestral_desktop::app
