// The pure rules of model selection: the sub-ability table, which model runs a capability, the
// gate's verdict, the ready count, the landing of a model and the plan that moves legacy
// overrides into the engine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/selection/rules.h"

namespace {

using namespace vestral_desktop::app::selection;
using data::domain::Domain;

// Builds a catalog row whose family repeats its id, so rows with different ids never share a
// family. Leaving out the last argument gives a model the engine supports; a case that needs a
// too-new model passes false, as new-asr does.
data::CatalogModel model(std::string id, std::string category, std::vector<std::string> slots = {},
                         bool engine_supported = true) {
  data::CatalogModel m;
  m.id = std::move(id);
  m.category = std::move(category);
  m.family = m.id;
  m.slots = std::move(slots);
  m.engine_supported = engine_supported;
  return m;
}

// Builds the JSON entry stored for one engine slot. The model_source key is added only for an
// explicit choice and is otherwise absent, which is how the migration plan's test tells a settled
// slot from one that may still be written.
nlohmann::json pick(const std::string& run_id, bool installed, bool explicit_choice = false) {
  nlohmann::json e{{"run_id", run_id}, {"model_installed", installed}};
  if (explicit_choice) e["model_source"] = "config";
  return e;
}

// A small world: chat, asr, write (proofread) and research models with their slots.
struct World {
  // Keep chat-7b first: the gate cases reach it as catalog[0]. new-asr shares the asr-main slot
  // with asr-1 but is marked unsupported by the engine, so it is the one row that can be installed
  // and still have to wait.
  std::vector<data::CatalogModel> catalog{
      model("chat-7b", "chat", {"chat-main"}),
      model("asr-1", "asr", {"asr-main"}),
      model("proof-1", "write", {"write-proofread"}),
      model("deep-1", "research", {"research-main"}),
      model("new-asr", "asr", {"asr-main"}, false),
  };
  // proof-1 and deep-1 are in the catalog but left out here, in step with the false flags of their
  // slot entries below. A test that installs one through both places changes this set and the
  // entry together.
  InstalledSet installed{"chat-7b", "asr-1"};
  EngineDefaults defaults;
  std::map<std::string, std::string> overrides;
  // Two tuned chat models that differ in the installed flag: an override naming ft-1 is used,
  // while one naming ft-2 falls back to the engine's default.
  std::vector<LocalModel> ft{{"ft-1", "My tune", "chat", "/models/ft-1.gguf", true},
                             {"ft-2", "Cold tune", "chat", "/models/ft-2.gguf", false}};
  std::vector<LocalModel> imported{{"imp-1", "Imported", "", "/models/imp.gguf", true}};

  // Fills the engine's defaults by slot, capability, optional sub-ability and entry. Translate,
  // embed, image and decision get none on purpose: the refused gate, the empty translate model and
  // the ready count of seven shown capabilities depend on their absence.
  World() {
    defaults.loaded = true;
    defaults.insert("chat-main", "chat", std::nullopt, pick("chat-7b", true));
    defaults.insert("asr-main", "asr", std::nullopt, pick("asr-1", true));
    defaults.insert("write-proofread", "write", "proofread", pick("proof-1", false));
    defaults.insert("research-main", "research", std::nullopt, pick("deep-1", false));
  }
  // The picture points at this World's installed set, defaults and overrides, so the World must
  // outlive it. Changes made to those three after the call show through the picture, and the gate
  // test below relies on that.
  Picture picture() const {
    Picture p;
    p.catalog = catalog;
    p.installed = &installed;
    p.defaults = &defaults;
    p.overrides = &overrides;
    p.ft_models = ft;
    p.imported_models = imported;
    return p;
  }
};

// Keeps the order of the rows, so comparing the result checks their order on the page as well as
// which rows are shown.
std::vector<std::string> ids(const std::vector<SubAbility>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.emplace_back(r.id);
  return out;
}

TEST(SubAbilities, EveryCapabilityShowsItsSliceWithoutHiddenRows) {
  using V = std::vector<std::string>;
  // Capabilities that share a page expect the same slice: asr and duplex both list transcribe, tts
  // and full_duplex, and music lists the image page's three rows.
  const std::vector<std::pair<Domain, V>> cases{
      {Domain::translate, {"translate"}},
      {Domain::asr, {"transcribe", "tts", "full_duplex"}},
      {Domain::duplex, {"transcribe", "tts", "full_duplex"}},
      {Domain::vision, {"ocr", "vision_qa"}},
      {Domain::code_agent, {"general"}},
      {Domain::write, {"proofread", "typeset", "slides"}},
      {Domain::embed, {"search"}},
      {Domain::life_science, {"deep_research", "prove", "science", "life_science"}},
      {Domain::music, {"image", "music", "video"}},
      {Domain::decision, {"decision"}},
  };
  for (const auto& [d, expected] : cases)
    EXPECT_EQ(ids(shown_subs(d)), expected) << data::domain::key(d);
  // The lists above name 19 distinct ids while the table holds 21 rows, so this count also catches
  // a row added or removed that none of those lists would show.
  EXPECT_EQ(sub_table().size(), 21u);
}

TEST(SubAbilities, TheActiveRowFollowsThePageSelections) {
  struct Case {
    Domain d;
    WriteMode mode;
    const char* research_tab;  // null: none stored
    // This number is not the row's place on the page: the rows read image, music, video, yet 1
    // selects video and 2 selects music.
    uint8_t media_sub;
    const char* active;  // null: no active row
  };
  const Case cases[] = {
      {Domain::write, WriteMode::Proofread, nullptr, 0, "proofread"},
      {Domain::write, WriteMode::General, nullptr, 0, nullptr},
      {Domain::research, WriteMode::Proofread, nullptr, 0, "deep_research"},
      {Domain::research, WriteMode::Proofread, "nonsense", 0, "deep_research"},
      {Domain::research, WriteMode::Proofread, "life_science", 0, "life_science"},
      {Domain::image, WriteMode::Proofread, nullptr, 2, "music"},
      {Domain::image, WriteMode::Proofread, nullptr, 1, "video"},
      {Domain::chat, WriteMode::Proofread, nullptr, 0, nullptr},  // one row: no tabs
  };
  for (const auto& c : cases) {
    SubSelection sel;
    sel.write_mode = c.mode;
    // A null tab must not be assigned as a string, so the field keeps its starting value. That
    // case and the unknown tab "nonsense" both end at deep_research.
    if (c.research_tab) sel.research_tab = c.research_tab;
    sel.media_sub = c.media_sub;
    const auto row = active_sub(c.d, sel);
    EXPECT_EQ(row ? std::string(row->id) : std::string("none"),
              c.active ? std::string(c.active) : std::string("none"))
        << data::domain::key(c.d);
  }
  // Hidden rows are checked against a default selection, since the cases above only look at the
  // row chosen for a page.
  for (const auto& r : sub_table()) {
    if (r.kind == SubKind::Hidden) {
      EXPECT_FALSE(sub_is_active(r, SubSelection{})) << r.id;
    }
  }
}

TEST(Resolution, OverridesCountOnlyForInstalledLocalModelsOfTranslateChatAndResearch) {
  struct Case {
    const char* what;
    Domain d;
    std::string value;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"ready fine-tune for chat", Domain::chat, "/models/ft-1.gguf", "/models/ft-1.gguf"},
      {"imported without category counts as chat", Domain::chat, "/models/imp.gguf",
       "/models/imp.gguf"},
      {"not installed", Domain::chat, "/models/ft-2.gguf", "chat-7b"},
      {"a catalog id is no override", Domain::chat, "asr-1", "chat-7b"},
      {"asr never takes an override", Domain::asr, "/models/ft-1.gguf", "asr-1"},
      {"category not accepted", Domain::translate, "/models/ft-1.gguf", ""},
  };
  for (const auto& c : cases) {
    // Each case gets a new World, so an override set for one capability cannot leak into the next
    // case. When the override does not count, the engine default answers: chat gives chat-7b, and
    // translate, which has no default, gives an empty string.
    World w;
    w.overrides[std::string(override_key(c.d))] = c.value;
    EXPECT_EQ(model_for(w.picture(), c.d), c.expected) << c.what;
  }
}

TEST(Resolution, EmptyKnowledgeGivesEmptyModelAndNoGateModel) {
  const Picture nothing;
  EXPECT_EQ(model_for(nothing, Domain::translate), "");
  EXPECT_FALSE(gate_model(nothing, Domain::translate));
  // With nothing known the list still holds one entry, the empty string, rather than being empty;
  // the label falls back to the id it was given.
  EXPECT_EQ(current_models(nothing, Domain::translate), std::vector<std::string>{""});
  EXPECT_EQ(model_label(nothing, "who"), "who");
}

TEST(Resolution, LoadedModelResolvesThroughTheWalkOrTheCatalogCategory) {
  World w;
  // chat-7b also serves code_agent: two matches, so the catalog's category decides.
  w.defaults.insert("code-main", "code_agent", std::nullopt, pick("chat-7b", true));
  const auto p = w.picture();
  EXPECT_EQ(resolve_loaded(p, "chat-7b")->capability, Domain::chat);
  EXPECT_EQ(resolve_loaded(p, "asr-1")->capability, Domain::asr);
  EXPECT_EQ(resolve_loaded(p, "ft-1")->capability, Domain::chat);
  EXPECT_EQ(resolve_loaded(p, "imp-1")->capability, Domain::chat);
  // An unknown id still yields a result, only without a capability, whereas no loaded model at all
  // yields no result.
  EXPECT_FALSE(resolve_loaded(p, "unknown")->capability);
  EXPECT_FALSE(resolve_loaded(p, std::nullopt));
}

TEST(Gate, VerdictPerCapability) {
  struct Case {
    const char* what;
    std::function<void(World&)> setup;
    Domain d;
    GateVerdict verdict;
  };
  const std::vector<Case> cases{
      {"installed default starts", [](World&) {}, Domain::chat, GateVerdict::Start},
      {"missing model waits for its download", [](World&) {}, Domain::research,
       GateVerdict::AwaitModel},
      {"installed but needs a newer engine waits",
       [](World& w) {
         // The model is put in the installed set and its entry says installed, so the only reason
         // left to wait is that the engine does not support it.
         w.installed.insert("new-asr");
         w.defaults.insert("asr-main", "asr", std::nullopt, pick("new-asr", true));
       },
       Domain::asr, GateVerdict::AwaitModel},
      {"host block waits",
       [](World& w) {
         w.catalog[0].host_block = data::HostBlock{"ram", "too small"};
       },
       Domain::chat, GateVerdict::AwaitModel},
      {"local override skips the engine checks",
       [](World& w) {
         // The same host block as in the case before, which made chat wait; with the override to
         // the installed ft-1 the verdict turns to Start.
         w.catalog[0].host_block = data::HostBlock{"ram", "too small"};
         w.overrides["chat"] = "/models/ft-1.gguf";
       },
       Domain::chat, GateVerdict::Start},
      {"nothing to offer refuses without a banner", [](World&) {}, Domain::translate,
       GateVerdict::Refuse},
      {"search checks the awaited knowledge-base model",
       [](World& w) {
         // embed-1 is in neither the catalog nor the installed set, so its entry's flag is the
         // only sign that it is installed.
         w.defaults.insert("embed-main", "embed", std::nullopt, pick("embed-1", true));
       },
       Domain::embed, GateVerdict::Start},
  };
  for (const auto& c : cases) {
    World w;
    c.setup(w);
    EXPECT_EQ(gate_verdict(w.picture(), c.d), c.verdict) << c.what;
  }
  World w;
  auto p = w.picture();
  // Naming a knowledge-base model makes the search gate look at that model. The picture is not
  // rebuilt after the insert below: it sees the new id through its pointer, and the verdict moves
  // from AwaitModel to Start.
  p.gate_kb_model = "kb-embedder";
  EXPECT_EQ(gate_verdict(p, Domain::embed), GateVerdict::AwaitModel);
  w.installed.insert("kb-embedder");
  EXPECT_EQ(gate_verdict(p, Domain::embed), GateVerdict::Start);
}

TEST(Gate, ReadyCountCountsUsableShownCapabilities) {
  World w;
  // Without image and decision defaults seven page capabilities are shown: chat and asr are
  // installed, write has proofread not installed.
  EXPECT_EQ(ready_count(w.picture()), (ReadyCount{2, 7}));
  // Installing deep-1 makes research usable, so the first number goes from 2 to 3. The image
  // default adds a shown capability, 7 to 8, but img is not installed and so does not count as
  // usable.
  w.installed.insert("deep-1");
  w.defaults.insert("research-main", "research", std::nullopt, pick("deep-1", true));
  w.defaults.insert("image-main", "image", std::nullopt, pick("img", false));
  EXPECT_EQ(ready_count(w.picture()), (ReadyCount{3, 8}));
}

TEST(Gate, ResearchIsUsableWithAnEmptyCatalogOnceASubModelIsInstalled) {
  World w;
  w.catalog.clear();
  w.installed.insert("deep-1");
  // The research-main entry still says its model is not installed and the catalog is empty, so the
  // answer has to come from this feature row and deep-1 in the installed set.
  w.defaults.ability_features["research"] = {{"deep_research", "Deep"}};
  EXPECT_TRUE(capability_usable(w.picture(), Domain::research));
}

TEST(Switching, SlotsAndLanding) {
  World w;
  w.defaults.insert("write-general", "write", "general", pick("gen-1", false));
  w.catalog.push_back(model("gen-1", "write", {"write-general"}));
  const auto p = w.picture();
  // Code agent accepts a chat model through the chat slot, while asr has no slot for it and gets
  // none.
  EXPECT_EQ(engine_slot_for(p, Domain::code_agent, "chat-7b"), "chat-main");
  EXPECT_FALSE(engine_slot_for(p, Domain::asr, "chat-7b"));
  EXPECT_TRUE(is_path_model(p, "/models/imp.gguf"));

  // A write model lands by its slot: proof-1 selects the proofread mode, gen-1 sets the general
  // flag and leaves the mode empty, and an unlisted model changes nothing.
  EXPECT_EQ(capability_landing(p, Domain::write, "proof-1"),
            (Landing{std::nullopt, false, WriteMode::Proofread}));
  EXPECT_EQ(capability_landing(p, Domain::write, "gen-1"), (Landing{std::nullopt, true, {}}));
  EXPECT_EQ(capability_landing(p, Domain::write, "unlisted"), (Landing{}));
  EXPECT_EQ(capability_landing(p, Domain::research, "deep-1").research_tab, "deep_research");
  // The id "x" is in no list, so the life_science tab follows from the capability alone.
  EXPECT_EQ(capability_landing(p, Domain::life_science, "x").research_tab, "life_science");
  EXPECT_FALSE(capability_landing_of(Domain::chat, false, std::nullopt, std::nullopt));

  // Before the defaults are loaded the message asks the user to wait and uses neither name; once
  // loaded it names both the model and the capability.
  EXPECT_EQ(switch_no_slot_message(false, "A", "B"), "Solvane引擎还在启动，请过几秒再点一次");
  EXPECT_EQ(switch_no_slot_message(true, "Nova", "聊天"),
            "「Nova」不能用在「聊天」里，请在模型库里换一个这一类的模型");
}

TEST(Migration, PlanSortsOverridesIntoWritesSettledAndSkipped) {
  World w;
  w.defaults.insert("asr-main", "asr", std::nullopt, pick("asr-1", true, true));
  w.catalog.push_back(model("Coder-2", "code_agent", {"code-main"}));
  // The slot currently holds another model without an explicit choice, so the override may still
  // be written over it.
  w.defaults.insert("code-main", "code_agent", std::nullopt, pick("x", false));
  w.overrides = {
      {"chat", "CHAT-7B"},                // another case: found, written with the catalog's id
      {"asr", "asr-1"},                   // explicit engine choice: settled
      {"research", "/models/ft-1.gguf"},  // a valid local override: left alone
      {"ocr", "/models/ft-1.gguf"},       // local model where none is allowed
      {"translate", "ghost"},             // no slot
      {"code", "coder-2"},                // "code" matches code_agent slots
      {"whatever", "chat-7b"},            // not an override key
  };
  const MigrationPlan plan = plan_migration(w.picture());
  // Each write carries the override's key, the slot and the id as the catalog spells it, so
  // coder-2 becomes Coder-2. Entries are expected in key order, chat before code, not in the order
  // they were listed above.
  EXPECT_EQ(plan.writes, (std::vector<MigrationWrite>{{"chat", "chat-main", "chat-7b"},
                                                      {"code", "code-main", "Coder-2"}}));
  EXPECT_EQ(plan.settled, std::vector<std::string>{"asr"});
  // The valid research override and the unknown key "whatever" appear in none of the three lists,
  // so they are passed over without a reason being recorded.
  EXPECT_EQ(plan.skipped,
            (std::vector<std::pair<std::string, std::string>>{
                {"ocr", std::string(SKIP_LOCAL)}, {"translate", std::string(SKIP_NO_SLOT)}}));
}

}  // namespace
