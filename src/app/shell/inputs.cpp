// The table of the pages' text inputs: element id, line range, whether Enter submits, the first
// text, the placeholder and what Enter and editing do, and the placeholder passes over it.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/core/tables.h"
#include "app/decision/ops.h"
#include "app/examples/examples.h"
#include "app/kb/ops.h"
#include "app/models/ops.h"
#include "app/settings/ops.h"
#include "app/translate/ops.h"
#include "serve/endpoint.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace {
using K = Placeholder::Kind;

constexpr Placeholder key(std::string_view k) { return {K::Key, k, 0}; }
constexpr Placeholder example(uint8_t list) { return {K::Example, {}, list}; }
constexpr Placeholder group(uint8_t i) { return {K::Group, {}, i}; }

void redraw(Desktop& d) { d.notify(); }
void send_chat(Desktop& d) { d.get<ConvoOps>().do_chat(); }
void decision_edited(Desktop& d) { d.get<DecisionOps>().on_input_edited(); }

// Enter in the three conversation inputs sends the question; the knowledge search's runs with its
// feature; until it lands Enter only stays out of the text.
constexpr std::array<InputRow, 22> INPUT_ROWS{{
    {"input-translate-source",
     4,
     14,
     true,
     {},
     example(examples::TRANSLATE),
     [](Desktop& d) { d.get<TranslateOps>().do_translate(); },
     [](Desktop& d) {
       TranslateOps& t = d.get<TranslateOps>();
       const TextInput* in = d.input("input-translate-source");
       if (in && t.auto_flip_target(in->text().toStdString())) d.notify();
     },
     nullptr,
     true},
    {"input-write-text", 6, 18, false, {}, key("cap.write.input_placeholder.proofread")},
    {"input-research-proof", 4, 14, false, {}, key("cap.research.prove.placeholder")},
    {"input-chat", 1, 6, true, {}, example(3), send_chat},
    {"input-vision", 1, 6, true, {}, key("app.placeholder.vision"), send_chat},
    {"input-science", 1, 6, true, {}, example(7), send_chat},
    {"input-search", 1, 4, true, {}, example(5), [](Desktop& d) { d.get<KbOps>().do_search(); }},
    {"input-image-prompt", 2, 6, false, {}, example(0)},
    {"input-video-prompt", 2, 6, false, {}, example(1)},
    {"input-music-prompt", 2, 4, false, {}, group(0)},
    {"input-music-lyrics", 4, 12, false, {}, key("app.placeholder.music_lyrics")},
    {"input-tts-text", 3, 10, false, {}, example(6)},
    {"input-decision-context",
     3,
     10,
     false,
     {},
     key("app.placeholder.decision_context"),
     nullptr,
     decision_edited},
    {"input-decision-question", 1, 1, false, {}, group(1), nullptr, decision_edited},
    {"input-decision-options", 2, 10, false, {}, group(2), nullptr, decision_edited},
    {"input-models-search",
     1,
     1,
     false,
     {},
     key("models.search_ph"),
     nullptr,
     [](Desktop& d) { d.get<ModelsOps>().search_edited(); }},
    {"input-lang-search", 1, 1, false, {}, key("cap.translate.lang_search_ph"), nullptr, redraw},
    // The port field starts from the configured port when the page makes it, and from then on
    // only the user writes it: a status answer that seeded it later would put the port back into
    // a field just emptied, and what the user typed next would be appended to it.
    {"input-engine-port",
     1,
     1,
     true,
     {},
     {},
     [](Desktop& d) { d.get<SettingsOps>().save_port(); },
     nullptr,
     [](Desktop&) { return QString::number(serve::port()); }},
    {"input-dna-seq", 4, 12, false, {}, key("app.placeholder.dna_seq")},
    {"input-dna-bases", 1, 1, false, "600", {}},
    {"input-dna-temperature", 1, 1, false, "1", {}, nullptr, redraw},
    {"input-dna-seed", 1, 1, false, "0", {}},
}};

QString qtext(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

std::span<const InputRow> input_rows() { return INPUT_ROWS; }

namespace {
// Sets one input's placeholder; `fresh` picks examples anew even over one already shown. The
// group's three texts are picked together, once per call, so they stay one example.
void place(const InputRow& row, TextInput* in, bool fresh, bool en,
           std::optional<std::array<std::string, 3>>& groups) {
  switch (row.placeholder.kind) {
    case K::None:
      break;
    case K::Key:
      in->set_placeholder(qtext(i18n::tr(row.placeholder.key)));
      break;
    case K::Example:
      if (!fresh && !in->placeholder().isEmpty()) break;
      // An empty example list keeps the placeholder the input has.
      if (auto text = examples::pick_placeholder(row.placeholder.index, en))
        in->set_placeholder(QString::fromStdString(*text));
      break;
    case K::Group:
      if (!fresh && !in->placeholder().isEmpty()) break;
      if (!groups) groups = examples::group_placeholders(en);
      in->set_placeholder(QString::fromStdString((*groups)[row.placeholder.index]));
      break;
  }
}
}  // namespace

void apply_placeholders(Desktop& d) {
  const bool en = i18n::EN.load();
  // Example placeholders are picked afresh only when the language changed (a theme change keeps
  // the examples on screen).
  const uint8_t lang = en ? 2 : 1;
  const bool new_examples = examples::PH_LANG.exchange(lang) != lang;
  // A fresh Desktop's inputs have none yet, whatever language the process last showed.
  std::optional<std::array<std::string, 3>> groups;
  const std::vector<TextInput*>& made = d.inputs();
  for (size_t i = 0; i < INPUT_ROWS.size(); ++i)
    if (made[i]) place(INPUT_ROWS[i], made[i], new_examples, en, groups);
}

std::vector<size_t> rows_made_with(size_t row) {
  if (INPUT_ROWS[row].placeholder.kind != K::Group) return {row};
  std::vector<size_t> group;
  for (size_t i = 0; i < INPUT_ROWS.size(); ++i)
    if (INPUT_ROWS[i].placeholder.kind == K::Group) group.push_back(i);
  return group;
}

void place_new_placeholders(Desktop& d, std::span<const size_t> rows) {
  const bool en = i18n::EN.load();
  std::optional<std::array<std::string, 3>> groups;
  const std::vector<TextInput*>& made = d.inputs();
  for (size_t i : rows)
    if (made[i] && made[i]->placeholder().isEmpty())
      place(INPUT_ROWS[i], made[i], true, en, groups);
}

}  // namespace vestral_desktop::app
