// The capability workspace's decisions by table: the fold of a capability to its page and the
// feature the sub-page fields pick, conversation pages, engine banner precedence, safe-mode
// minutes, the gate banner's five states and its model label, the positions line, the scheduler
// line, the model bar's model and state, and which capability cards open.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

#include "app/capability/rules.h"
#include "data/domain.h"
#include "data/engine_defaults.h"
#include "english.h"
#include "nav/page.h"
#include "serve/engine.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
using namespace vestral_desktop::app::capability;
using data::domain::Domain;

using app_test::English;

// The fold of a capability is the navigation table's: the capability of the page that shows the
// capability's own page, so the two cannot drift apart.
TEST(CapabilityFrame, EveryCapabilityFoldsToItsPageRoot) {
  size_t sub_pages = 0;
  for (const Domain d : data::domain::ALL) {
    const nav::Page page = nav::page_of(d);
    ASSERT_EQ(nav::row(page).capability, d) << data::domain::key(d) << " has a page of its own";
    const auto shown_by = nav::row(nav::fold(page)).capability;
    ASSERT_TRUE(shown_by) << data::domain::key(d);
    EXPECT_EQ(page_root(d), *shown_by) << data::domain::key(d);
    sub_pages += page_root(d) != d;
  }
  EXPECT_EQ(sub_pages, data::domain::ALL.size() - data::domain::PAGE_ROOTS.size());
  for (const Domain root : data::domain::PAGE_ROOTS) EXPECT_EQ(page_root(root), root);
}

TEST(CapabilityFrame, TheSubPageFieldsPickTheFeatureNotTheCapabilityPassed) {
  struct Case {
    Domain given;
    SubPages sub;
    Domain feature;
    bool convo;
  };
  const Case cases[] = {
      {Domain::tts, {.voice_sub = 0}, Domain::asr, false},
      {Domain::asr, {.voice_sub = 1}, Domain::tts, false},
      {Domain::asr, {.voice_sub = 2}, Domain::duplex, false},
      {Domain::asr, {.voice_sub = 7}, Domain::asr, false},
      {Domain::ocr, {.vision_tab = 0}, Domain::ocr, false},
      {Domain::ocr, {.vision_tab = 1}, Domain::vision, true},
      {Domain::vision, {.vision_tab = 0}, Domain::ocr, false},
      {Domain::image, {.media_sub = 1}, Domain::video, false},
      {Domain::music, {.media_sub = 2}, Domain::music, false},
      {Domain::video, {.media_sub = 0}, Domain::image, false},
      {Domain::research, {.research_tab = "life_science"}, Domain::life_science, false},
      {Domain::research, {}, Domain::research, false},
      {Domain::research, {.research_tab = "no_such_tab"}, Domain::research, false},
      {Domain::research, {.research_tab = "science"}, Domain::research, true},
      {Domain::life_science, {}, Domain::research, false},
      {Domain::code_agent, {}, Domain::chat, true},
      {Domain::chat, {}, Domain::chat, true},
      {Domain::translate, {.voice_sub = 2, .media_sub = 2}, Domain::translate, false},
      {Domain::decision, {}, Domain::decision, false},
  };
  for (const auto& c : cases) {
    const Domain root = page_root(c.given);
    EXPECT_EQ(feature_of(c.given, c.sub), c.feature) << data::domain::key(c.given);
    EXPECT_EQ(is_convo_page(root, feature_of(c.given, c.sub), c.sub), c.convo)
        << data::domain::key(c.given);
  }
  EXPECT_EQ(subtitle_key(Domain::life_science), "cap.subtitle.research");
  EXPECT_EQ(subtitle_key(Domain::vision), "cap.subtitle.vision_qa");
  EXPECT_EQ(subtitle_key(Domain::chat), "caps.general_desc");
}

// Element ids name a capability as the texts do, so search and code differ from their engine keys.
TEST(CapabilityFrame, DisplayKeysNameEveryCapabilityAsTheTextsDo) {
  constexpr std::array<std::string_view, 16> KEYS{
      "translate", "asr",    "ocr", "chat",   "write",    "search",       "code",  "research",
      "image",     "vision", "tts", "duplex", "decision", "life_science", "video", "music"};
  ASSERT_EQ(KEYS.size(), data::domain::ALL.size());
  for (size_t i = 0; i < KEYS.size(); ++i) {
    const Domain d = data::domain::ALL[i];
    EXPECT_EQ(display_key(d), KEYS[size_t(d)]) << data::domain::key(d);
    EXPECT_EQ(data::domain::name_key(d), "cap.name." + std::string(display_key(d)));
  }
}

TEST(CapabilityEngineBanners, PrecedenceAndConditions) {
  using serve::SlowKind;
  const std::vector<serve::SlowNotice> both{{"m", SlowKind::OffloadDegraded},
                                            {"m", SlowKind::CpuFallback}};
  const std::vector<serve::SlowNotice> other{{"x", SlowKind::CpuFallback}};
  const std::vector<serve::SlowNotice> offload{{"m", SlowKind::OffloadDegraded}};
  auto engine = [](std::span<const serve::SlowNotice> slow) {
    EnginePicture e;
    e.running = true;
    e.loaded_id = "m";
    e.loaded_domain = Domain::chat;
    e.slow = slow;
    return e;
  };
  // CPU fallback wins over offload degraded for the same model.
  auto b = engine_banners(engine(both), Domain::chat);
  ASSERT_TRUE(b.slow);
  EXPECT_EQ(b.slow->kind, SlowKind::CpuFallback);
  EXPECT_EQ(engine_banners(engine(offload), Domain::chat).slow->kind, SlowKind::OffloadDegraded);
  // Another capability's page shows nothing.
  EXPECT_FALSE(engine_banners(engine(both), Domain::translate).slow);
  // Degraded: the degraded banner and no slow banner.
  auto degraded = engine(both);
  degraded.degraded = true;
  b = engine_banners(degraded, Domain::chat);
  EXPECT_TRUE(b.degraded);
  EXPECT_FALSE(b.slow);
  // A slow notice for another model: nothing, or the CPU note with the engine on the CPU.
  auto cpu = engine(other);
  EXPECT_FALSE(engine_banners(cpu, Domain::chat).slow);
  EXPECT_FALSE(engine_banners(cpu, Domain::chat).cpu_note);
  cpu.on_cpu = true;
  EXPECT_TRUE(engine_banners(cpu, Domain::chat).cpu_note);
  // Never on the search page.
  cpu.loaded_domain = Domain::embed;
  EXPECT_FALSE(engine_banners(cpu, Domain::embed).cpu_note);
  // A slow banner replaces the CPU note.
  auto slow_cpu = engine(both);
  slow_cpu.on_cpu = true;
  EXPECT_FALSE(engine_banners(slow_cpu, Domain::chat).cpu_note);
  // The restart error only inside the degraded or slow stacks.
  auto err = engine({});
  err.restart_error = true;
  EXPECT_FALSE(engine_banners(err, Domain::chat).restart_error);
  err.degraded = true;
  EXPECT_TRUE(engine_banners(err, Domain::chat).restart_error);
  // Down: no slow banner even for the loaded model.
  auto down = engine(both);
  down.running = false;
  EXPECT_FALSE(engine_banners(down, Domain::chat).slow);
}

TEST(CapabilityEngineBanners, SafeModeMinutesRoundUpAndAreAtLeastOne) {
  const uint64_t now = 1'000'000'000;
  const std::pair<uint64_t, uint64_t> cases[] = {
      {now + 60'001, 2}, {now + 60'000, 1},  {now + 1, 1},        {now, 1},
      {now - 5'000, 1},  {now + 119'999, 2}, {now + 600'000, 10},
  };
  for (const auto& [until, minutes] : cases)
    EXPECT_EQ(safe_mode_minutes(until, now), minutes) << int64_t(until - now);
  English en;
  serve::SafeMode s{"msg", now + 60'001, std::nullopt};
  EXPECT_EQ(safe_mode_line(s, now).to_text(),
            "Lifts automatically in about 2 min; the current model still works.");
  s.until_text = "22:00";
  EXPECT_EQ(safe_mode_line(s, now).to_text(),
            "Back to normal after 22:00; the current model still works.");
  EXPECT_EQ(safe_mode_line(serve::SafeMode{"msg", std::nullopt, std::nullopt}, now).to_text(),
            "The current model still works.");
}

std::vector<data::CatalogModel> gate_catalog() {
  data::CatalogModel a;
  a.id = "qwen-7b";
  a.params = "7B";
  a.min_memory_gb = 16;
  data::CatalogModel b;
  b.id = "bare";
  return {a, b};
}

TEST(CapabilityGate, StatesFollowTheirPrecedence) {
  English en;
  const auto catalog = gate_catalog();
  GatePicture base;
  base.awaiting = Domain::chat;
  base.model = "qwen-7b";
  base.catalog = catalog;

  EXPECT_FALSE(gate_banner(base, Domain::translate)) << "another capability waits";
  auto ready = base;
  ready.ready = true;
  EXPECT_FALSE(gate_banner(ready, Domain::chat)) << "ready: no banner though awaited";
  auto no_model = base;
  no_model.model.reset();
  EXPECT_FALSE(gate_banner(no_model, Domain::chat));

  auto all = base;
  all.ready = true;
  all.needs_update = true;
  all.host_block = data::HostBlock{"host_memory", ""};
  all.downloading = "qwen-7b";
  EXPECT_EQ(gate_banner(all, Domain::chat)->state, GateState::NeedsUpdate);
  all.needs_update = false;
  auto g = gate_banner(all, Domain::chat);
  EXPECT_EQ(g->state, GateState::HostBlock);
  EXPECT_EQ(g->detail, "Not enough memory on this computer (needs 16 GB)");
  all.host_block.reset();
  all.ready = false;
  all.dest_tail = " → Drive";
  EXPECT_EQ(gate_banner(all, Domain::chat)->title,
            "Downloading \u2068qwen-7b（7B）\u2069… → Drive");
  all.progress = std::pair{std::string("42"), std::string("3.1")};
  EXPECT_EQ(gate_banner(all, Domain::chat)->title,
            "Downloading \u2068qwen-7b（7B）\u2069… 42% · 3.1 MB/s → Drive");
  all.verifying = true;
  EXPECT_EQ(gate_banner(all, Domain::chat)->title, "Verifying \u2068qwen-7b（7B）\u2069… → Drive");

  auto warn = base;
  warn.warning = std::pair{std::string("qwen-7b"), std::string("needs 20 GB")};
  g = gate_banner(warn, Domain::chat);
  EXPECT_EQ(g->state, GateState::MemoryWarning);
  EXPECT_EQ(g->detail, "needs 20 GB");
  warn.warning->first = "other";
  EXPECT_EQ(gate_banner(warn, Domain::chat)->state, GateState::Prompt);

  auto failed = base;
  failed.failed_model = "qwen-7b";
  g = gate_banner(failed, Domain::chat);
  EXPECT_EQ(g->state, GateState::Prompt);
  EXPECT_EQ(g->title, "\"Chat\" needs a model first");
  EXPECT_EQ(g->failure,
            "Couldn't download \u2068qwen-7b（7B）\u2069. Click Download to try again.");
  EXPECT_FALSE(gate_banner(base, Domain::chat)->failure);
  // A download that gave way to another open confirmation says so; other ends are failures.
  failed.failure = i18n::Message::tr("models.notice.another_open");
  EXPECT_EQ(gate_banner(failed, Domain::chat)->failure,
            "Another confirmation is open. Deal with it, then click download again.");
  failed.failure = i18n::Message::verbatim("Error: the disk went away");
  EXPECT_EQ(gate_banner(failed, Domain::chat)->failure,
            "Couldn't download \u2068qwen-7b（7B）\u2069. Click Download to try again.");
}

TEST(CapabilityGate, LabelAndHostTips) {
  const auto catalog = gate_catalog();
  EXPECT_EQ(gate_label(catalog, "qwen-7b"), "qwen-7b（7B）");
  EXPECT_EQ(gate_label(catalog, "bare"), "bare");
  EXPECT_EQ(gate_label(catalog, "unlisted"), "unlisted");

  English en;
  GatePicture g;
  g.awaiting = Domain::ocr;
  g.model = "bare";
  g.catalog = catalog;
  const std::pair<std::string, std::string> tips[] = {
      {"", "This model can't run on this computer"},
      {"host_chip", "This model needs a newer Apple chip"},
      {"host_memory", "Not enough memory on this computer"},
      {"host_platform", "This model doesn't run on this computer"},
      {"host_other", "Update Orvalis to use this model"},
  };
  for (const auto& [code, tip] : tips) {
    g.host_block = data::HostBlock{code, "引擎的说明"};
    EXPECT_EQ(gate_banner(g, Domain::ocr)->detail, tip) << code;
  }
}

TEST(CapabilityNoteRules, AtListFormatsPositions) {
  const std::pair<std::vector<float>, std::string> cases[] = {
      {{5.9f, 3725.f}, "00:05、1:02:05"},
      {{123.f}, "02:03"},
      {{3723.f}, "1:02:03"},
      {{-4.f, std::numeric_limits<float>::quiet_NaN()}, "00:00、00:00"},
      {{}, ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(at_list(in), out);
  // Saturates instead of overflowing.
  EXPECT_FALSE(at_list(std::vector<float>{std::numeric_limits<float>::infinity()}).empty());
}

TEST(CapabilityNoteRules, SchedulerLine) {
  English en;
  auto line = [](std::optional<SchedSnapshot> s, Domain c, bool own = false) {
    const auto m = sched_status_line(s, c, own);
    return m ? std::optional(m->to_text()) : std::nullopt;
  };
  SchedSnapshot chat{.running = true, .ability = "chat", .queue_len = 2};
  EXPECT_EQ(line(chat, Domain::asr), "Engine busy with chat; queued… · #2 in queue");
  EXPECT_FALSE(line(std::nullopt, Domain::asr));
  EXPECT_FALSE(line(SchedSnapshot{.running = false, .ability = "chat"}, Domain::asr));
  EXPECT_FALSE(line(SchedSnapshot{.running = true, .ability = "ocr"}, Domain::ocr));
  EXPECT_EQ(line(SchedSnapshot{.running = true, .ability = "asr"}, Domain::ocr),
            "Engine busy with transcription; queued…");
  EXPECT_EQ(line(SchedSnapshot{.running = true, .ability = "ASR", .queue_len = 0}, Domain::asr),
            "Engine busy with another task; queued…");
  SchedSnapshot loading{.running = true, .ability = "chat", .loading = "big"};
  EXPECT_EQ(line(loading, Domain::ocr), "Switching to \u2068big\u2069… (loading a multi-GB model)");
  EXPECT_FALSE(line(loading, Domain::asr, true));
  EXPECT_FALSE(line(SchedSnapshot{.running = true}, Domain::asr));
}

TEST(CapabilityModelBar, ShownModelAndState) {
  BarPicture b;
  b.domain_model = "m";
  b.gate_ready = true;
  EXPECT_EQ(shown_model(b, Domain::chat), "m");
  EXPECT_EQ(model_state(b, Domain::chat, "m"), ModelState::Downloaded);
  // Search: one library model names it; several name none; none falls back.
  b.kb_scope_models = {"kb1"};
  EXPECT_EQ(shown_model(b, Domain::embed), "kb1");
  b.kb_scope_models = {"kb1", "kb2"};
  EXPECT_EQ(shown_model(b, Domain::embed), std::nullopt);
  b.kb_scope_models.clear();
  EXPECT_EQ(shown_model(b, Domain::embed), "m");
  // Loaded for this capability; code counts as chat.
  b.loaded_id = "m";
  b.loaded_domain = Domain::code_agent;
  EXPECT_EQ(model_state(b, Domain::chat, "m"), ModelState::Loaded);
  b.loaded_domain = Domain::translate;
  EXPECT_EQ(model_state(b, Domain::chat, "m"), ModelState::Downloaded);
  // A ready resident of a running engine counts; not while the engine is down.
  b.ready_residents = {"m"};
  EXPECT_EQ(model_state(b, Domain::chat, "m"), ModelState::Downloaded);
  b.engine_running = true;
  EXPECT_EQ(model_state(b, Domain::chat, "m"), ModelState::Loaded);
  // Not ready: not downloaded, unless its download just finished and the defaults are stale.
  BarPicture missing;
  missing.domain_model = "m";
  EXPECT_EQ(model_state(missing, Domain::chat, "m"), ModelState::NotDownloaded);
  missing.download_marker = std::pair{std::string("m"), uint64_t(5)};
  missing.download_counter = 5;
  missing.defaults_download_epoch = 4;
  EXPECT_EQ(model_state(missing, Domain::chat, "m"), ModelState::Downloaded);
  missing.defaults_download_epoch = 5;
  EXPECT_EQ(model_state(missing, Domain::chat, "m"), ModelState::NotDownloaded);
  // A pending switch names its model and reads loading, whatever the engine says.
  missing.switch_pending = "next";
  missing.switch_pending_cap = Domain::chat;
  EXPECT_EQ(shown_model(missing, Domain::chat), "next");
  EXPECT_EQ(model_state(missing, Domain::chat, "next"), ModelState::Loading);
  EXPECT_EQ(shown_model(missing, Domain::translate), "m");
  // No model at all: empty text.
  EXPECT_EQ(shown_model(BarPicture{}, Domain::decision), "");
  // A choice waiting in the vision slot is what the bar names; it reads by the installed list,
  // whatever the readiness check says of the capability's current model.
  BarPicture vision;
  vision.domain_model = "v-old";
  vision.gate_ready = true;
  vision.slot_page = true;
  vision.slot = "vision";
  vision.slot_pending = "v-new";
  EXPECT_EQ(shown_model(vision, Domain::vision), "v-new");
  EXPECT_EQ(model_state(vision, Domain::vision, "v-new"), ModelState::NotDownloaded);
  vision.slot_pending_installed = true;
  vision.gate_ready = false;
  EXPECT_EQ(model_state(vision, Domain::vision, "v-new"), ModelState::Downloaded);
}

TEST(CapabilityCards, ImageAndDecisionCardsOpenOnlyWhenTheEngineNamesAModel) {
  const data::engine_defaults::EngineDefaults empty;
  const auto& cards = cap_cards();
  int enabled = 0;
  for (const auto& c : cards) {
    const bool on = cap_card_enabled(c, empty);
    enabled += on;
    if (c.target == data::domain::Domain::image || c.target == data::domain::Domain::decision) {
      EXPECT_FALSE(on);
    }
  }
  EXPECT_EQ(enabled, 7);
  // The engine double names a model for every ability except decision.
  const auto reply = serve::engine::engine_cmd_capture({"--json", "abilities"});
  ASSERT_TRUE(reply);
  const auto table = data::engine_defaults::EngineDefaults::parse(*reply);
  ASSERT_TRUE(table);
  for (const auto& c : cards) {
    if (c.target == data::domain::Domain::image) {
      EXPECT_TRUE(cap_card_enabled(c, *table));
    }
    if (c.target == data::domain::Domain::decision) {
      EXPECT_FALSE(cap_card_enabled(c, *table));
    }
  }
  // The general entry opens chat.
  EXPECT_FALSE(cards[3].target.has_value());
  EXPECT_EQ(cards[3].page, nav::Page::Chat);
}

}  // namespace
