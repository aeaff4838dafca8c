// The parameters dialog's decisions: field sets, the unsaved check, the change list and the
// values a save refuses, the device and thinking choices with the fallback note, source tags and
// the speech switches' catalog gates.
#include <gtest/gtest.h>

#include "app/model_params/rules.h"
#include "english.h"
#include "texts/i18n.h"

namespace model_params_rules_test {

namespace {

using namespace vestral_desktop::app;
using namespace vestral_desktop::app::model_params;
using serve::jobs::GpuDevice;

using app_test::English;

// Reduces a field set to its keys in table order, so the tests below check the order of the inputs
// too.
std::vector<std::string> keys_of(std::string_view category) {
  std::vector<std::string> out;
  for (const auto& f : field_set(category)) out.emplace_back(f.key);
  return out;
}

TEST(ParamsFields, EachCategoryHasItsTable) {
  using V = std::vector<std::string>;
  EXPECT_EQ(keys_of("chat").size(), 8u);
  // Coding models share the chat table, so a field added to one is expected in the other.
  EXPECT_EQ(keys_of("code_agent"), keys_of("chat"));
  EXPECT_EQ(keys_of("asr"), (V{"n-ctx", "max-output-tokens"}));
  EXPECT_EQ(keys_of("ocr"), (V{"n-ctx", "max-output-tokens"}));
  EXPECT_EQ(keys_of("embed"), (V{"n-ctx"}));
  EXPECT_EQ(keys_of("music"), (V{"seconds", "lang", "versions", "seed"}));
  // The first field of video and of music each has its own label, so a label belongs to the
  // category's table.
  EXPECT_EQ(field_set("video")[0].label, "models.params.clip_seconds");
  EXPECT_EQ(field_set("music")[0].label, "models.params.music_seconds");
  // A category without parameters, or one that is not recognised, gives an empty set and no error.
  // The capital in "Chat" is enough to miss the table.
  for (const char* none : {"tts", "duplex", "decision", "", "Chat"})
    EXPECT_TRUE(keys_of(none).empty()) << none;
  EXPECT_TRUE(has_thinking("translate"));
  EXPECT_FALSE(has_thinking("asr"));
  EXPECT_TRUE(is_asr("asr"));
  EXPECT_FALSE(is_asr("ocr"));
}

// A panel as it stands right after loading: each reported value equals its input. The field n-ctx
// has no row on purpose and stands for a key the engine did not report. The tests change a copy of
// this panel and leave the rest as it is.
ParamsPanel loaded_panel() {
  ParamsPanel p;
  p.model = "m";
  p.show = ShowState::Loaded;
  p.fields = {
      {"temperature", "l", "0.7"}, {"top-p", "l", "0.9"}, {"top-k", "l", "40"}, {"n-ctx", "l", ""}};
  p.rows = {{"temperature", "0.7", "factory"}, {"top-p", "0.9", "user"}, {"top-k", "40", "auto"}};
  return p;
}

// Each case edits a fresh panel through its function, and the hotwords column is the stored text
// that the panel's own hotwords are compared with.
TEST(ParamsUnsaved, ComparesTrimmedInputsWithTheEngineValues) {
  struct Case {
    const char* name;
    std::function<void(ParamsPanel&)> change;
    std::string hotwords;
    bool want;
  };
  // The comparison is by text and not by number, so 0.70 differs from 0.7 while outer spaces do
  // not count. A key without a row is left out. While loading there is nothing to compare with, so
  // filled inputs count as unsaved; after a failure not even an edited one does. For hotwords only
  // the input is trimmed: " a " in both places compares "a" with " a " and counts as unsaved.
  const std::vector<Case> cases{
      {"as loaded", [](ParamsPanel&) {}, "", false},
      {"spaces around", [](ParamsPanel& p) { p.fields[0].text = " 0.7 "; }, "", false},
      {"0.70 differs", [](ParamsPanel& p) { p.fields[0].text = "0.70"; }, "", true},
      {"unreported key never counts", [](ParamsPanel& p) { p.fields[3].text = "4096"; }, "", false},
      {"loading: any text counts", [](ParamsPanel& p) { p.show = ShowState::Loading; }, "", true},
      {"failed: nothing to lose",
       [](ParamsPanel& p) {
         p.show = ShowState::Failed;
         p.fields[0].text = "0.1";
       },
       "", false},
      {"staged switch", [](ParamsPanel& p) { p.stage_punctuation = false; }, "", true},
      {"hotwords trimmed equal", [](ParamsPanel& p) { p.hotwords = " a, b "; }, "a, b", false},
      {"stored hotwords with spaces", [](ParamsPanel& p) { p.hotwords = " a "; }, " a ", true},
  };
  for (const auto& c : cases) {
    // A new panel for each case keeps one row's edits out of the next.
    ParamsPanel p = loaded_panel();
    c.change(p);
    EXPECT_EQ(unsaved(p, c.hotwords), c.want) << c.name;
  }
}

TEST(ParamsSave, ChangeListInFieldOrderClearedResetsUnchangedSkips) {
  ParamsPanel p = loaded_panel();
  p.fields[0].text = " 0.5 ";  // changed, trimmed
  p.fields[1].text = "  ";     // cleared: reset
  p.fields[2].text = "40";     // unchanged
  p.fields[3].text = "4096";   // the engine did not report it
  // A change without a value means "reset to the default", which is how clearing a field is saved.
  // Temperature is sent trimmed as 0.5 and top-p as a reset. Top-k equals its row and is skipped,
  // and n-ctx is skipped because there is no row to compare it with.
  EXPECT_EQ(change_list(p.fields, p.rows),
            (std::vector<Change>{{"temperature", "0.5"}, {"top-p", std::nullopt}}));
  EXPECT_TRUE(change_list(loaded_panel().fields, loaded_panel().rows).empty());
}

// What is accepted depends on the key. Numeric keys need a complete number, so -0.5 and -1 pass
// while abc and the unfinished 1e do not. Text keys such as size and lang take words but refuse a
// leading dash, which would look like an option. A reset has no value and so nothing to refuse.
TEST(ParamsSave, RefusesValuesTheEngineWouldReadAsOptions) {
  struct Case {
    std::string key;
    std::optional<std::string> value;
    bool refused;
  };
  const std::vector<Case> cases{
      {"temperature", "0.5", false},
      {"temperature", "-0.5", false},
      {"top-k", "-1", false},
      {"temperature", "--help", true},
      {"temperature", "abc", true},
      {"top-k", "1e", true},
      {"n-ctx", "4096", false},
      {"seed", "-42", false},
      {"size", "1024x768", false},
      {"size", "--help", true},
      {"lang", "-x", true},
      {"lang", "zh", false},
      {"temperature", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::vector<Change> one{{c.key, c.value}};
    EXPECT_EQ(refused_value(one).has_value(), c.refused) << c.key << " " << c.value.value_or("∅");
  }
  // Both top-k and lang would be refused, and the answer names only the first of them in the list.
  const std::vector<Change> two{{"temperature", "0.3"}, {"top-k", "-x"}, {"lang", "--y"}};
  EXPECT_EQ(refused_value(two), "top-k") << "the first refused key in field order";
}

// Picks out the ids so that the choices can be compared without their translated labels.
std::vector<std::string> ids(const std::vector<SelectOption>& opts) {
  std::vector<std::string> out;
  for (const auto& o : opts) out.push_back(o.id);
  return out;
}

TEST(ParamsChoices, DeviceOptions) {
  English en;
  using V = std::vector<std::string>;
  // The second device has a blank name and is marked as integrated. Its label below therefore
  // falls back to the id, with the integrated note added.
  const std::vector<GpuDevice> two{{"cuda0", "RTX 4090", "cuda", false},
                                   {"igpu", "  ", "vulkan", true}};
  struct Case {
    const char* name;
    std::vector<GpuDevice> gpus;
    bool loaded;
    std::optional<std::string> stored;
    V want_ids;
  };
  // Automatic comes first and CPU last, with the GPUs between them. The generic entry dev-gpu
  // appears when no GPU is known, or when exactly "gpu" is stored. A stored "gpu:" followed by a
  // name is trimmed and looked up without regard to case: CUDA0 finds cuda0, while "old card" is
  // not listed and gets an entry of its own so the choice stays visible. The prefix itself must be
  // lower case and have a name after it.
  const std::vector<Case> cases{
      {"no gpus", {}, true, std::nullopt, V{"dev-auto", "dev-gpu", "dev-cpu"}},
      {"two gpus, cpu stored", two, true, "cpu", V{"dev-auto", "dev-cuda0", "dev-igpu", "dev-cpu"}},
      {"generic gpu stored", two, true, "gpu",
       V{"dev-auto", "dev-cuda0", "dev-igpu", "dev-gpu", "dev-cpu"}},
      {"GPU in capitals adds nothing", two, true, "GPU",
       V{"dev-auto", "dev-cuda0", "dev-igpu", "dev-cpu"}},
      {"vanished gpu", two, true, "gpu: old card ",
       V{"dev-auto", "dev-cuda0", "dev-igpu", "dev-missing-old card", "dev-cpu"}},
      {"listed in other case", two, true, "gpu:CUDA0",
       V{"dev-auto", "dev-cuda0", "dev-igpu", "dev-cpu"}},
      {"prefix alone", two, true, "gpu:  ", V{"dev-auto", "dev-cuda0", "dev-igpu", "dev-cpu"}},
      {"prefix in capitals", two, true, "GPU:x", V{"dev-auto", "dev-cuda0", "dev-igpu", "dev-cpu"}},
  };
  for (const auto& c : cases) {
    // The option functions take a view of the stored text, so the string has to stay alive during
    // the call, as the case's own string does here.
    const auto opts = device_options(
        c.gpus, c.loaded, c.stored ? std::optional<std::string_view>(*c.stored) : std::nullopt);
    EXPECT_EQ(ids(opts), c.want_ids) << c.name;
  }
  // With the missing GPU the order is automatic, cuda0, igpu, old, CPU, so index 3 is the entry
  // for the card that is gone. It keeps the stored value, so selecting it does not change the
  // setting.
  const auto labelled = device_options(two, true, std::optional<std::string_view>("gpu:old"));
  EXPECT_EQ(labelled[1].label, "RTX 4090");
  EXPECT_EQ(labelled[2].label, "igpu (integrated)");
  EXPECT_EQ(labelled[3].label, "old (unavailable)");
  EXPECT_EQ(labelled[3].value, "gpu:old");
  // The second argument says whether the devices have been queried. While it is false, an unknown
  // GPU appears without the "unavailable" note.
  EXPECT_EQ(device_options(two, false, std::optional<std::string_view>("gpu:old"))[3].label, "old")
      << "before the first query a GPU is not called absent";

  struct Active {
    std::optional<std::string> stored;
    size_t want;
  };
  // These options are automatic, cuda0, igpu and CPU at the indexes 0 to 3. Stored values match
  // without regard to case here, and whatever matches nothing ends at 0.
  const auto opts = device_options(two, true, std::nullopt);
  for (const auto& a : std::vector<Active>{
           {std::nullopt, 0}, {"", 0}, {"AUTO", 0}, {"gpu:CUDA0", 1}, {"cpu", 3}, {"nonsense", 0}})
    EXPECT_EQ(active_option_idx(
                  opts, a.stored ? std::optional<std::string_view>(*a.stored) : std::nullopt),
              a.want)
        << a.stored.value_or("∅");
  // Even an empty list gives 0, so the index alone does not prove that there is an option to read.
  EXPECT_EQ(active_option_idx({}, std::optional<std::string_view>("cpu")), 0u);
  // A value no option offers shows as automatic, and automatic then resets it.
  const auto sv = [](const char* v) { return std::optional<std::string_view>(v); };
  // A stale value is one that is stored but offered by no option. An empty or absent value and
  // "auto" mean automatic, and "CPU" matches its option despite the capitals, so none of these is
  // stale.
  EXPECT_TRUE(stale_choice(opts, sv("vulkan0")));
  EXPECT_FALSE(stale_choice(opts, sv("CPU")));
  EXPECT_FALSE(stale_choice(opts, sv("auto")));
  EXPECT_FALSE(stale_choice(opts, sv("")));
  EXPECT_FALSE(stale_choice(opts, std::nullopt));
  const auto spec = device_spec("device", two, true, std::nullopt);
  // With four options the divider follows index 2, the last GPU, and sets the CPU entry apart.
  EXPECT_EQ(spec.divider_after, spec.options.size() - 2);
  EXPECT_TRUE(spec.opens_up);
  // The same function with the key force-cpu gives three fixed choices. The GPU list passed in has
  // no effect on them.
  const auto fc = device_spec("force-cpu", two, true, std::nullopt);
  EXPECT_EQ(ids(fc.options), (V{"fc-auto", "fc-off", "fc-on"}));
  EXPECT_FALSE(fc.divider_after);
}

TEST(ParamsChoices, ThinkingLevelsAndFallbackNote) {
  English en;
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    serve::EffortShow effort;
    std::string shown;
    V want;
  };
  // A default EffortShow supports every level. Setting supported to false removes them all, and a
  // levels list keeps only the named ones.
  serve::EffortShow unsupported;
  unsupported.supported = false;
  serve::EffortShow some;
  some.levels = std::vector<std::string>{"low", "high"};
  // The first three choices are there in each case. For a model without levels, the level now
  // shown is still added, so the menu can mark it. That match is exact, so "HIGH" adds nothing,
  // and "on" is already among the fixed three.
  const std::vector<Case> cases{
      {"unsupported keeps the shown level", unsupported, "high",
       V{"th-def", "th-off", "th-on", "th-high"}},
      {"unsupported, on", unsupported, "on", V{"th-def", "th-off", "th-on"}},
      {"all", {}, "", V{"th-def", "th-off", "th-on", "th-low", "th-med", "th-high", "th-xhigh"}},
      {"some", some, "", V{"th-def", "th-off", "th-on", "th-low", "th-high"}},
      {"exact comparison", unsupported, "HIGH", V{"th-def", "th-off", "th-on"}},
  };
  for (const auto& c : cases) {
    const auto spec = think_spec(c.shown, c.effort);
    EXPECT_EQ(ids(spec.options), c.want) << c.name;
    // Level entries begin at the fourth place. The divider exists just when at least one follows
    // the fixed three, so it does not end up at the bottom of the menu.
    EXPECT_EQ(spec.divider_after.has_value(), c.want.size() >= 4) << c.name;
  }
  serve::EffortShow fb;
  // The pair reads "from, to": a request for xhigh runs at high. The requested level is matched
  // without regard to case, since XHIGH here answers for xhigh below. The note uses display names,
  // where xhigh is Max. Another level, such as low, gets no note.
  fb.fallback = std::pair<std::string, std::string>{"XHIGH", "high"};
  EXPECT_EQ(think_fallback_note(fb, "xhigh"), "This model has no Max level, so it thinks at High.");
  EXPECT_EQ(think_fallback_note(fb, "low"), std::nullopt);
  EXPECT_EQ(shown_thinking(fb, "xhigh"), "high");
  // A model that cannot stop thinking shows "on" even when "off" is chosen, so the control does
  // not promise what the model will not do.
  fb.thinking_always_on = true;
  EXPECT_EQ(shown_thinking(fb, "off"), "on");
  EXPECT_EQ(think_level_label("MEDIUM"), "Medium");
  // Text that is not a known level comes back unchanged, and an empty one stays empty.
  EXPECT_EQ(think_level_label("default"), "default");
  EXPECT_EQ(think_level_label(""), "");
}

// A source that is not one of the four exact words gets the builtin tag. A capital or a trailing
// space is enough for that, as nothing is trimmed or folded first.
TEST(ParamsTags, SourceTagsCompareExactly) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"factory_no_think", "models.params.src_factory_no_think"},
      {"factory", "models.params.src_factory"},
      {"user", "models.params.src_user"},
      {"auto", "models.params.src_auto"},
      {"Factory", "models.params.src_builtin"},
      {"factory ", "models.params.src_builtin"},
      {"other", "models.params.src_builtin"}};
  for (const auto& [src, key] : cases) EXPECT_EQ(source_tag_key(src), key) << src;
}

// A speech model with only its identity set. The family "whisk" matters because the companion
// aligner below is matched through it.
data::CatalogModel asr(std::string id) {
  data::CatalogModel m;
  m.id = std::move(id);
  m.family = "whisk";
  m.category = "asr";
  return m;
}

TEST(ParamsSpeech, CatalogGatesAndStoredValues) {
  // This model has a features list, and the list takes precedence over the single flags:
  // self_aligner is set but does not count.
  auto with_features = asr("w1");
  with_features.features = std::vector<std::string>{"diarization", "punctuation"};
  with_features.self_aligner = true;
  // This one has no features list, so its separate flags are what decides.
  auto flags = asr("w2");
  flags.punctuation = true;
  flags.diarization = true;
  // The aligner belongs to another family and names the one it helps in capitals. It is still
  // found for the "whisk" models, so that match ignores case.
  auto aligner = asr("align");
  aligner.family = "align";
  aligner.companion = true;
  aligner.ready = true;
  aligner.enhances = {"WHISK"};
  const std::vector<data::CatalogModel> cat{with_features, flags, aligner};

  // The list of w1 does not name word timestamps, and neither its own aligner flag nor the
  // companion makes up for that. For w2 the companion is enough.
  EXPECT_FALSE(word_ts_support(cat, "w1")) << "a features list decides, selfAligner or not";
  EXPECT_TRUE(word_ts_support(cat, "w2")) << "the companion aligner suffices";
  // The id is looked up without regard to case: W2 finds w2.
  EXPECT_EQ(companion_aligner_for(cat, "W2"), "align");
  // A feature must match the exact word asked for, so "punctuation" does not open "punctuate". For
  // w2 the flag opens it instead, and a model missing from the catalog opens nothing.
  EXPECT_FALSE(gated_by_features(cat, "w1", "punctuate")) << "\"punctuation\" is not the word";
  EXPECT_TRUE(gated_by_features(cat, "w1", "diarization"));
  EXPECT_TRUE(gated_by_features(cat, "w2", "punctuate"));
  EXPECT_FALSE(gated_by_features(cat, "nope", "diarization"));

  data::settings::Prefs prefs;
  EXPECT_TRUE(stored_switch(prefs, cat, "W1", Switch::WordTimestamps)) << "case-blind catalog";
  // The preference is stored under W1, spelled as given. Asking for w1 misses it and gets the
  // default again, although both spellings lead to the same catalog entry.
  prefs.word_timestamps["W1"] = false;
  EXPECT_FALSE(stored_switch(prefs, cat, "W1", Switch::WordTimestamps));
  EXPECT_TRUE(stored_switch(prefs, cat, "w1", Switch::WordTimestamps))
      << "the preference maps keep their exact key";
  EXPECT_FALSE(stored_switch(prefs, cat, "w2", Switch::Biasing));

  // A copy of the flags model that also lists an acceleration pack not yet installed, which is
  // what makes an offer possible.
  auto accel = flags;
  accel.diarize_accel = data::diarize_accel::DiarizeAccel{
      "pack", data::diarize_accel::DiarizeAccelState::NotInstalled, 90'000'000};
  const std::vector<data::CatalogModel> acat{accel};
  // The last argument is the id of the pack being downloaded. None gives an offer with the pack's
  // size and id, the same pack shows Downloading, and a different one shows Waiting.
  EXPECT_EQ(diar_accel_ctl_for(acat, prefs, "w2", true, std::nullopt),
            (DiarAccel{DiarAccel::Kind::Offer, 90'000'000, "pack"}));
  EXPECT_EQ(diar_accel_ctl_for(acat, prefs, "w2", true, std::string("pack"))->kind,
            DiarAccel::Kind::Downloading);
  EXPECT_EQ(diar_accel_ctl_for(acat, prefs, "w2", true, std::string("other"))->kind,
            DiarAccel::Kind::Waiting);
  // With the fourth argument false there is no control at all, even though the pack is still
  // missing.
  EXPECT_FALSE(diar_accel_ctl_for(acat, prefs, "w2", false, std::nullopt));
  // A dismissal is kept per model id and hides the offer for that model.
  prefs.diarization_accel_dismissed.insert("w2");
  EXPECT_FALSE(diar_accel_ctl_for(acat, prefs, "w2", true, std::nullopt));
}

}  // namespace

}  // namespace model_params_rules_test
