/*
 * Checks the readers that turn the engine's JSON replies into status snapshots, installed-model
 * lists and restart reasons. The status reader gives a snapshot even for a broken reply, and a bad
 * member falls back alone without touching its neighbours. The model and restart readers give an
 * empty optional when the reply has no usable shape. The installed list is also held against the
 * catalog reader on the same bytes, because both have to name the same models.
 */
#include <gtest/gtest.h>

#include "serve/catalog_calls.h"
#include "serve/status.h"

using namespace serve;

// A failed command, a broken reply and an empty object all compare equal to the default, so the
// snapshot alone does not tell them apart.
TEST(EngineStatus, missing_or_garbage_reply_gives_the_default_snapshot) {
  const EngineStatusSnapshot def;
  EXPECT_EQ(parse_engine_status(std::nullopt), def);
  EXPECT_EQ(parse_engine_status("not json"), def);
  EXPECT_EQ(parse_engine_status("{}"), def);
  EXPECT_FALSE(def.degraded);
  EXPECT_TRUE(def.slow.empty());
  EXPECT_FALSE(def.residents.has_value());
}

// A boolean on_cpu wins whatever running says. Otherwise running true gives false and running
// false leaves the answer unknown; "yes" is no boolean, so the last row takes the same path as the
// first.
TEST(EngineStatus, on_cpu_falls_back_to_running) {
  struct Case {
    const char* reply;
    std::optional<bool> want;
  };
  const Case cases[] = {
      {R"({"running": true})", false},
      {R"({"running": false})", std::nullopt},
      {R"({"on_cpu": true, "running": false})", true},
      {R"({"on_cpu": false, "running": true})", false},
      {R"({"on_cpu": "yes", "running": true})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_engine_status(c.reply).on_cpu, c.want) << c.reply;
}

TEST(EngineStatus, each_field_is_read_on_its_own) {
  const auto s = parse_engine_status(R"({
    "loaded": "", "load_error": {"model": "qwen"}, "degraded": "true", "started_at": -5,
    "memory_kind": "VRAM", "residents": []})");
  EXPECT_EQ(s.loaded, "");
  EXPECT_EQ(s.load_error_model, "qwen");
  EXPECT_FALSE(s.degraded);
  EXPECT_FALSE(s.started_at.has_value());
  EXPECT_FALSE(s.memory_kind.has_value());
  // An empty array gives a present but empty list, while the default snapshot has no list at all;
  // callers can tell the two apart.
  ASSERT_TRUE(s.residents.has_value());
  EXPECT_TRUE(s.residents->empty());

  EXPECT_FALSE(parse_engine_status(R"({"started_at": 1.5})").started_at.has_value());
  EXPECT_EQ(parse_engine_status(R"({"started_at": 17})").started_at, 17u);
  EXPECT_EQ(parse_engine_status(R"({"memory_kind": "vram"})").memory_kind, MemoryKind::Vram);
  EXPECT_EQ(parse_engine_status(R"({"memory_kind": "unified"})").memory_kind, MemoryKind::Unified);
}

// Blankness only decides whether a text counts. A text that counts is not trimmed, and a blank
// until_text is dropped without losing the message beside it.
TEST(EngineStatus, safe_mode_needs_a_non_blank_message) {
  EXPECT_FALSE(parse_engine_status(R"({"safe_mode": {"message": "   "}})").safe_mode);
  const auto s = parse_engine_status(
      R"({"safe_mode": {"message": " paused ", "until_ms": 12, "until_text": "  "}})");
  ASSERT_TRUE(s.safe_mode);
  EXPECT_EQ(s.safe_mode->message, " paused ");
  EXPECT_EQ(s.safe_mode->until_ms, 12u);
  EXPECT_FALSE(s.safe_mode->until_text);
}

// The reply names cpu_fallback first, so the expected order comes from the reader and not from the
// JSON. Elements without a non-empty model are dropped, which leaves o1, o2, c1.
TEST(EngineStatus, slow_notices_keep_offload_before_cpu_fallback) {
  const auto s = parse_engine_status(R"({
    "cpu_fallback": [{"model": "c1"}, {"model": ""}, 3],
    "offload_degraded": [{"model": "o1"}, {"nomodel": 1}, {"model": "o2"}]})");
  const std::vector<SlowNotice> want = {{"o1", SlowKind::OffloadDegraded},
                                        {"o2", SlowKind::OffloadDegraded},
                                        {"c1", SlowKind::CpuFallback}};
  EXPECT_EQ(s.slow, want);
}

// State names match by exact case, so b is dropped, and the third element goes for want of an id;
// c therefore sits at index 1. A bad number costs only its own member: idle_s -1 becomes 0 and
// vram_bytes 1.5 becomes nothing.
TEST(EngineStatus, residents_skip_bad_elements_and_default_the_rest) {
  const auto s = parse_engine_status(R"({"residents": [
    {"id": "a", "state": "ready", "bytes": 10, "idle_s": -1, "pinned": true},
    {"id": "b", "state": "Ready"},
    {"state": "loading"},
    {"id": "c", "state": "unloading", "model": "C model", "in_flight": 2, "vram_bytes": 1.5}
  ]})");
  ASSERT_TRUE(s.residents);
  ASSERT_EQ(s.residents->size(), 2u);
  const Resident& a = (*s.residents)[0];
  EXPECT_EQ(a.model, "a");  // no model: the id stands in
  EXPECT_EQ(a.state, ResidentState::Ready);
  EXPECT_EQ(a.bytes, 10u);
  EXPECT_EQ(a.idle_s, 0u);
  EXPECT_TRUE(a.pinned);
  const Resident& c = (*s.residents)[1];
  EXPECT_EQ(c.model, "C model");
  EXPECT_EQ(c.in_flight, 2u);
  EXPECT_FALSE(c.vram_bytes);
}

// Either installed or outdated puts a model on the installed list, which is how e gets there. The
// companion flags take b and f out, d has a text for a flag and the last element has no id. Being
// outdated alone does not mean an update is available, so only c is on the second list.
TEST(InstalledModels, companions_and_text_flags_do_not_count) {
  const auto list = parse_installed_models(R"({"models": [
    {"id": "a", "installed": true},
    {"id": "b", "installed": true, "backendCompanion": true},
    {"id": "c", "installed": true, "outdated": true, "updateAvailable": true},
    {"id": "d", "installed": "true"},
    {"id": "e", "outdated": true},
    {"id": "f", "installed": true, "diarizeCoreml": true},
    {"installed": true}
  ]})");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->installed, (std::vector<std::string>{"a", "c", "e"}));
  EXPECT_EQ(list->update_available, (std::vector<std::string>{"c"}));
  EXPECT_FALSE(parse_installed_models(R"({"models": {}})"));
  EXPECT_FALSE(parse_installed_models("oops"));
  EXPECT_FALSE(parse_installed_models(std::nullopt));
}

// One name with bytes that are no UTF-8 (a lone continuation byte, a cut sequence) spoils neither
// reading of the reply: the catalog and the installed list both hold every model, from the same
// records, with the bad bytes shown as U+FFFD.
TEST(InstalledModels, invalid_utf8_in_one_name_keeps_catalog_and_installed_list_whole) {
  // The raw literal is closed around the bad bytes because escapes such as \x80 are not processed
  // inside R"(...)".
  const std::string bytes = std::string(R"({"models": [
    {"id": "nova-1b", "family": "nova", "tier": "1b", "installed": true, "displayTitle": "Nova )") +
                            "\x80\xe4\xb8" + R"("},
    {"id": "orb-2b", "family": "orb", "tier": "2b", "outdated": true, "note": "ok"},
    {"id": "kite-1b", "family": "kite", "tier": "1b", "updateAvailable": true}
  ]})";
  const auto catalog = serve::catalog::catalog_reply(bytes);
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->size(), 3u);
  // Three bad bytes give two marks: one for the lone 80, and one for E4 B8 together, the start of
  // a three-byte sequence without its last byte.
  EXPECT_EQ((*catalog)[0].display_title, "Nova \uFFFD\uFFFD");
  const auto list = parse_installed_models(bytes);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->installed, (std::vector<std::string>{"nova-1b", "orb-2b"}));
  EXPECT_EQ(list->update_available, (std::vector<std::string>{"kite-1b"}));
  for (const std::string& id : list->installed)
    EXPECT_TRUE(std::ranges::any_of(*catalog, [&](const auto& m) { return m.id == id; })) << id;
}

TEST(RestartReason, only_a_string_reason_counts) {
  EXPECT_EQ(parse_restart_reason(R"({"reason": "newer"})"), "newer");
  EXPECT_FALSE(parse_restart_reason(R"({"reason": 1})"));
  EXPECT_FALSE(parse_restart_reason("x"));
}
