/*
 * Turns the state of a music job and the choices on offer into the translated lines the page
 * shows. The functions keep no state and look their texts up on each call, so a change of language
 * shows as soon as the page asks again. status_line builds on progress_text, which builds on
 * stage_text.
 */
#include "views/music/texts.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/music/rules.h"
#include "texts/i18n.h"
#include "views/image/texts.h"

namespace vestral_desktop::views::music {

using app::music::MusicLang;

namespace {
constexpr image::OutcomeKeys MUSIC_OUTCOME_KEYS{"cap.music.blocked", "cap.music.blocked",
                                                "cap.music.blocked", "cap.music.error"};

// An absent stage compares unequal to every string here, so it ends at the load text, as does a
// stage this list doesn't know.
std::string stage_text(const std::optional<std::string>& stage) {
  if (stage == "lm") return std::string(i18n::tr("cap.music.stage.lm"));
  if (stage == "dit") return std::string(i18n::tr("cap.music.stage.dit"));
  if (stage == "vae") return std::string(i18n::tr("cap.music.stage.vae"));
  if (stage == "write") return std::string(i18n::tr("cap.image.stage.write"));
  if (stage == "switching") return std::string(i18n::tr("cap.gen.stage.switching"));
  return std::string(i18n::tr("cap.music.stage.load"));
}
}  // namespace

std::string intro_line(uint32_t versions) {
  // Chinese sentences run on without a gap; English ones need the space.
  const char* gap = i18n::EN.load() ? " " : "";
  return std::string(i18n::tr("cap.music.intro")) + gap +
         i18n::trf("cap.music.versions_note", {{"n", std::to_string(versions)}});
}

std::string progress_text(const app::ImageView& view, bool started, uint64_t elapsed_s) {
  std::string text = stage_text(view.stage);
  // During the first second the stage stands alone, without a zero beside it.
  if (started && elapsed_s > 0)
    text += i18n::trf("cap.image.elapsed", {{"s", std::to_string(elapsed_s)}});
  return text;
}

std::optional<std::string> status_line(const app::GenJob& job, bool started, uint64_t elapsed_s) {
  // A running job wins over an outcome. With neither there is no line, and the caller hides the
  // label.
  if (job.running) return progress_text(job.view, started, elapsed_s);
  if (job.outcome) return image::outcome_text_with(*job.outcome, MUSIC_OUTCOME_KEYS);
  return std::nullopt;
}

// Minutes are used only for whole ones: 30 and 90 stay in seconds, 120 becomes 2 minutes.
std::string seconds_label(uint32_t seconds) {
  if (seconds < 60 || seconds % 60 != 0)
    return i18n::trf("cap.music.seconds", {{"s", std::to_string(seconds)}});
  return i18n::trf("cap.music.minutes", {{"m", std::to_string(seconds / 60)}});
}

std::string lang_label(std::span<const std::string> experimental, MusicLang lang) {
  const char* key = lang == MusicLang::Zh   ? "cap.music.lang.zh"
                    : lang == MusicLang::En ? "cap.music.lang.en"
                                            : "cap.music.lang.auto";
  std::string label(i18n::tr(key));
  if (app::music::experimental(experimental, lang)) label += i18n::tr("cap.music.experimental");
  return label;
}

std::string done_line(const app::Done& done) {
  const std::string label =
      done.label.empty() ? std::string(i18n::tr("cap.image.label_fallback")) : done.label;
  // A negative time counts as 0, and the rest is rounded to whole seconds: 12.6 gives 13.
  return i18n::trf("cap.music.done", {{"n", std::to_string(done.paths.size())},
                                      {"label", label},
                                      {"s", fmt::format("{:.0f}", std::max(0.0, done.seconds))}});
}

}  // namespace vestral_desktop::views::music
