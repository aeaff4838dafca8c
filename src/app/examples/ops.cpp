/*
 * Turns the press of an example button into text in the page's inputs. A press looks up the row of
 * its list or group, stops there if that row reports busy, asks for the next example after the
 * text now in the (first) input, and writes it. The closing notify runs even when no text was
 * written.
 */
#include "app/examples/ops.h"

#include <spdlog/spdlog.h>

#include "app/core/desktop.h"
#include "app/core/tables.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace ex = examples;

void ExamplesOps::fill(uint8_t list) {
  for (const ExampleRow& row : example_rows()) {
    if (row.list != list) continue;
    if (row.busy(d_)) return;
    TextInput* in = d_.input(row.input);
    if (!in) return;
    if (auto text = ex::next_example(list, i18n::EN.load(), in->text().toStdString()))
      in->set_text(QString::fromStdString(*text));
    d_.notify();
    return;
  }
}

void ExamplesOps::fill_group(uint8_t group) {
  for (const ExampleGroupRow& row : example_group_rows()) {
    if (row.group != group) continue;
    if (row.busy(d_)) return;
    const TextInput* first = row.inputs.empty() ? nullptr : d_.input(row.inputs.front());
    const std::string text = first ? first->text().toStdString() : std::string();
    set_all(row.inputs, ex::next_group(group, i18n::EN.load(), text));
    row.filled(d_);
    d_.notify();
    return;
  }
}

bool ExamplesOps::set_all(std::span<const std::string_view> ids,
                          const std::vector<std::string>& texts) {
  if (ids.size() != texts.size()) {
    spdlog::warn("fill_examples: 示例组 {} 个框、页面 {} 个框，没填", texts.size(), ids.size());
    return false;
  }
  size_t i = 0;
  // An id without an input is skipped but still uses up its text, so the later inputs keep their
  // own.
  for (const auto id : ids) {
    if (TextInput* in = d_.input(id)) in->set_text(QString::fromStdString(texts[i]));
    ++i;
  }
  return true;
}

}  // namespace vestral_desktop::app
