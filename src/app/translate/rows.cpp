// What the translate feature adds to the shell's tables: the source text and the language search,
// and its clear.
#include "app/core/desktop.h"
#include "app/examples/examples.h"
#include "app/translate/ops.h"

namespace vestral_desktop::app {

FeatureRows TranslateOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-translate-source",
       4,
       14,
       true,
       {},
       Placeholder::of_example(examples::TRANSLATE),
       [](Desktop& d) { d.get<TranslateOps>().do_translate(); },
       [](Desktop& d) {
         TranslateOps& t = d.get<TranslateOps>();
         const TextInput* in = d.input("input-translate-source");
         if (in && t.auto_flip_target(in->text().toStdString())) d.notify();
       },
       nullptr,
       true},
      {"input-lang-search",
       1,
       1,
       false,
       {},
       Placeholder::of_key("cap.translate.lang_search_ph"),
       nullptr,
       [](Desktop& d) { d.notify(); }},
  };
  // A running translation is not cut short by a clear: the button waits for it.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::translate, ClearPlace::Frame,
       [](Desktop& d) { d.get<TranslateOps>().clear(); },
       [](const Desktop& d) { return d.get<TranslateOps>().state().running; }},
  };
  return {.inputs = INPUTS, .clears = CLEARS};
}

}  // namespace vestral_desktop::app
