/*
 * Turns engine answers and the feature's state into the values that ModelsDirOps stores or the
 * settings block shows, keeping no state of its own.
 */
#include "app/models_dir/rules.h"

#include <algorithm>
#include <charconv>

#include "serve/kb_commands.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::models_dir {

EstimateOutcome estimate_outcome(const std::string& target, bool to_default,
                                 const std::optional<serve::MigrateEstimate>& estimate) {
  if (!estimate) return EstimateFailed{};
  // Nothing to move: the engine's "none" returns to its default location.
  if (estimate->models == 0) return WriteDirectly{to_default ? "none" : target};
  // Bytes become decimal gigabytes: 12,500,000,000 gives 12.5. When the free space is unknown,
  // space_ok stays true.
  return MigratePlan{.target = target,
                     .models = estimate->models,
                     .gb = static_cast<double>(estimate->bytes) / 1e9,
                     .to_default = to_default,
                     .space_ok = !estimate->avail || *estimate->avail >= estimate->needed};
}

// The log must still exist when this is called; without readable, non-empty text in it the general
// message is used.
i18n::Message migrate_fail_msg(const std::filesystem::path& log) {
  if (auto text = serve::engine::kb::read_index_error(log); text && !text->empty())
    return i18n::Message::verbatim(std::move(*text));
  return i18n::Message::tr("settings.models_dir.migrate_failed");
}

std::string_view source_label_key(std::string_view source) {
  if (source == "env") return "settings.models_dir.src.env";
  if (source == "config") return "settings.models_dir.src.config";
  return "settings.models_dir.src.default";
}

// The order decides: a closed panel hides even a running job, and a running job comes before a
// pending plan.
BlockView block_view(const ModelsDirState& s) {
  if (!s.panel_open) return BlockView::Closed;
  if (s.migrate.running) return BlockView::Running;
  if (s.migrate.pending) return BlockView::Confirming;
  return BlockView::Idle;
}

// The whole text must be a number: "42.5" gives 0.425, "150" is clamped to 1, and "42%" gives 0
// because of the leftover sign.
double progress_fraction(const std::optional<serve::MigrateProgress>& progress) {
  if (!progress) return 0;
  double p = 0;
  const auto& text = progress->percent;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), p);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return std::clamp(p, 0.0, 100.0) / 100.0;
}

i18n::Message idle_line(const ModelsDirState& s) {
  if (s.source == "env") return i18n::Message::tr("settings.models_dir.env_hint");
  if (s.msg) return *s.msg;
  return i18n::Message::tr("settings.models_dir.warn");
}

}  // namespace vestral_desktop::app::models_dir
