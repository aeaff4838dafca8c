#include "app/examples/ops.h"

#include <spdlog/spdlog.h>

#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/decision/ops.h"
#include "app/examples/examples.h"
#include "app/kb/ops.h"
#include "app/music/ops.h"
#include "app/translate/ops.h"
#include "app/tts/ops.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace ex = examples;

void ExamplesOps::fill(uint8_t kind, std::string_view input_id) {
  TextInput* in = d_.input(input_id);
  if (!in) return;
  if (auto text = ex::next_example(kind, i18n::EN.load(), in->text().toStdString()))
    in->set_text(QString::fromStdString(*text));
  d_.notify();
}

bool ExamplesOps::set_all(std::initializer_list<std::string_view> ids,
                          const std::vector<std::string>& texts) {
  if (ids.size() != texts.size()) {
    spdlog::warn("fill_examples: 示例组 {} 个框、页面 {} 个框，没填", texts.size(), ids.size());
    return false;
  }
  size_t i = 0;
  for (const auto id : ids) {
    if (TextInput* in = d_.input(id)) in->set_text(QString::fromStdString(texts[i]));
    ++i;
  }
  return true;
}

void ExamplesOps::fill_translate_example() {
  if (d_.get<TranslateOps>().state().running) return;
  fill(ex::TRANSLATE, "input-translate-source");
}

// Each fill waits while its page is busy: a conversation pane for its reply, the search for its
// results, speech synthesis for its round. The buttons that call them need no check of their own.
void ExamplesOps::fill_chat_example() {
  if (d_.get<ConvoOps>().pane(nav::Pane::Chat).pending) return;
  fill(ex::CHAT, "input-chat");
}

void ExamplesOps::fill_vision_example() {
  if (d_.get<ConvoOps>().pane(nav::Pane::Vision).pending) return;
  fill(ex::VISION, "input-vision");
}

void ExamplesOps::fill_science_example() {
  if (d_.get<ConvoOps>().pane(nav::Pane::Science).pending) return;
  fill(ex::SCIENCE, "input-science");
}

void ExamplesOps::fill_search_example() {
  if (d_.get<KbOps>().state().search_busy) return;
  fill(ex::SEARCH, "input-search");
}

void ExamplesOps::fill_tts_example() {
  // A running round has read the text already; the page shows the text it reads.
  if (d_.get<TtsOps>().state().running) return;
  fill(ex::TTS, "input-tts-text");
}

void ExamplesOps::fill_music_example() {
  MusicOps& music = d_.get<MusicOps>();
  if (music.state().job.running) return;
  const TextInput* prompt = d_.input("input-music-prompt");
  const std::string first = prompt ? prompt->text().toStdString() : std::string();
  set_all({"input-music-prompt", "input-music-lyrics"},
          ex::next_group(ex::MUSIC, i18n::EN.load(), first));
  music.example_filled();
  d_.notify();
}

void ExamplesOps::fill_decision_example() {
  DecisionOps& decision = d_.get<DecisionOps>();
  if (decision.state().running) return;
  const TextInput* situation = d_.input("input-decision-context");
  const std::string first = situation ? situation->text().toStdString() : std::string();
  set_all({"input-decision-context", "input-decision-question", "input-decision-options"},
          ex::next_group(ex::DECISION, i18n::EN.load(), first));
  decision.set_decision_kind(decision::DecisionKind::Choice);
  decision.on_input_edited();
  d_.notify();
}

}  // namespace vestral_desktop::app
