// The table of the pages' text inputs: element id, line range, whether Enter submits, the first
// text, the placeholder and what Enter and editing do, and the placeholder passes over it.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/desktop.h"
#include "app/core/tables.h"
#include "app/examples/examples.h"
#include "app/shell/features.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace {
using K = Placeholder::Kind;

QString qtext(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The features' inputs, gathered once: the Desktop keeps one place per row, in this order.
const std::vector<InputRow>& all_inputs() {
  static const std::vector<InputRow> ROWS = gathered(&FeatureRows::inputs);
  return ROWS;
}
}  // namespace

std::span<const InputRow> input_rows() { return all_inputs(); }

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
  for (size_t i = 0; i < all_inputs().size(); ++i)
    if (made[i]) place(all_inputs()[i], made[i], new_examples, en, groups);
}

std::vector<size_t> rows_made_with(size_t row) {
  if (all_inputs()[row].placeholder.kind != K::Group) return {row};
  std::vector<size_t> group;
  for (size_t i = 0; i < all_inputs().size(); ++i)
    if (all_inputs()[i].placeholder.kind == K::Group) group.push_back(i);
  return group;
}

void place_new_placeholders(Desktop& d, std::span<const size_t> rows) {
  const bool en = i18n::EN.load();
  std::optional<std::array<std::string, 3>> groups;
  const std::vector<TextInput*>& made = d.inputs();
  for (size_t i : rows)
    if (made[i] && made[i]->placeholder().isEmpty())
      place(all_inputs()[i], made[i], true, en, groups);
}

}  // namespace vestral_desktop::app
