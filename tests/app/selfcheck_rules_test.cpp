// What the storage self-check dialog shows for a state: the hint under the download control, the
// volume verdict while checks run, markers, the failure lines and the gigabyte figures; the first
// drive chosen and the verdict of a drive's checks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/selfcheck/rules.h"
#include "serve/download_jobs.h"

namespace {

using namespace vestral_desktop::app;
namespace r = selfcheck;

// Checks the plain rules behind the storage self-check dialog on hand-built values, with no window
// and no engine. Small builders make a state, a check or a volume; the dialog's tests pass a state
// to modal_view and compare the hint key, the enabled flag and the verdict it returns. The second
// namespace tests the rules for a list of drives: which one is chosen first, what a drive's checks
// add up to, and what a registration does to the list. Each test builds its own input, so they can
// run in any order.
SelfCheckItem check(const char* id, bool ok, bool pending = false, const char* msg = "") {
  return {id, msg, ok, pending, false};
}

// The internal drive's volume checks, all decided; `fs_ok` false makes the drive fail.
std::vector<SelfCheckItem> checks(bool memory_ok, bool fs_ok) {
  // The memory check must stay first, because a later test removes it by erasing the first
  // element.
  return {check("memory", memory_ok), check("volume_fs", fs_ok, false, "not writable"),
          check("volume_space", true)};
}

SelfCheckState state(bool memory_ok, bool fs_ok, bool risk_ack, bool probing, bool checking) {
  SelfCheckState s;
  s.model = "big";
  s.selected = "internal";
  s.checks = checks(memory_ok, fs_ok);
  // This stays true even when a check fails, so the cases below get their answers from the other
  // fields.
  s.all_ok = true;
  // While checks run the volume does not count as good, even if the listed checks all passed.
  s.volume_ok = fs_ok && !checking;
  s.risk_ack = risk_ack;
  s.probing = probing;
  s.checking = checking;
  return s;
}

TEST(SelfCheckRules, HintAndDownloadControlFollowTheFirstMissingCondition) {
  struct Case {
    const char* name;
    SelfCheckState s;
    bool enabled;
    std::optional<std::string_view> hint;
  };
  // The rows show which condition wins when several are unmet. With memory short and the risk not
  // acknowledged, the hint is about memory; once the risk is acknowledged the download is enabled,
  // yet the memory hint stays. A failed drive asks for another one only when no recheck is
  // running.
  const Case cases[] = {
      {"ready", state(true, true, true, false, false), true, std::nullopt},
      {"memory short blocks first", state(false, true, false, false, false), false,
       "models.selfcheck.blocked_memory"},
      {"advisory memory fails while ready", state(false, true, true, false, false), true,
       "models.selfcheck.blocked_memory"},
      {"failed drive", state(true, false, true, false, false), false,
       "models.selfcheck.need_other_volume"},
      {"rechecking asks for a drive, never another", state(true, false, true, false, true), false,
       "models.selfcheck.need_volume"},
      {"risk not acknowledged", state(true, true, false, false, false), false,
       "models.selfcheck.need_ack"},
      {"probing: pill without a hint", state(true, true, true, true, false), false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto v = r::modal_view(c.s);
    EXPECT_EQ(v.download_enabled, c.enabled) << c.name;
    EXPECT_EQ(v.hint, c.hint) << c.name;
  }
}

TEST(SelfCheckRules, VolumeVerdictIsHiddenWhileRecheckingAndMemoryNeedsItsCheck) {
  // The failed file system check is still in the list while the recheck runs, so this catches a
  // stale verdict being shown.
  SelfCheckState s = state(true, false, false, false, true);
  EXPECT_FALSE(r::modal_view(s).volume_result);
  EXPECT_FALSE(r::modal_view(s).volume_failed);
  s.checking = false;
  ASSERT_TRUE(r::modal_view(s).volume_result);
  EXPECT_TRUE(r::modal_view(s).volume_failed);
  // A missing memory check counts as failed, not as passed.
  s.checks.erase(s.checks.begin());  // no memory check at all
  EXPECT_FALSE(r::modal_view(s).memory_ok);
  EXPECT_EQ(r::modal_view(s).hint, "models.selfcheck.blocked_memory");
}

TEST(SelfCheckRules, MarkersFailureLinesAndGigabytes) {
  // Pending wins over the ok flag, which is also set here.
  EXPECT_EQ(r::marker_of(check("memory", true, true)), r::Marker::Pending);
  EXPECT_EQ(r::marker_of(check("memory", true)), r::Marker::Passed);
  EXPECT_EQ(r::marker_of(check("memory", false)), r::Marker::Failed);

  // Empty messages are dropped and a repeated one is kept once, in order of first appearance, with
  // no trailing line break.
  EXPECT_EQ(r::failure_text({"A", "", "A", "B"}), "A\nB");
  EXPECT_EQ(r::failure_text({"", ""}), "");

  // Units are decimal, and the format is picked before rounding: 960,000,000 bytes is 0.96, below
  // one, so it keeps a decimal and reads "1.0", while 1.6 becomes "2".
  const std::pair<uint64_t, const char*> gb[] = {
      {250'000'000'000, "250"}, {400'000'000, "0.4"}, {0, "0.0"},
      {1'000'000'000, "1"},     {1'600'000'000, "2"}, {960'000'000, "1.0"}};
  for (const auto& [bytes, text] : gb) EXPECT_EQ(r::gigabytes(bytes), text) << bytes;

  EXPECT_EQ(r::volume_status_key("read_only"), "models.selfcheck.vol_st_readonly");
  EXPECT_EQ(r::volume_status_key("unavailable"), "models.selfcheck.vol_st_unavailable");
  EXPECT_EQ(r::volume_status_key("identity_conflict"), "models.selfcheck.vol_st_conflict");
  // A status outside the three named ones falls back to the offline text.
  EXPECT_EQ(r::volume_status_key("gone"), "models.selfcheck.vol_offline");
}

}  // namespace

namespace selfcheck_volume_test {

namespace {

using namespace vestral_desktop;
namespace sr = app::selfcheck;

serve::jobs::VolumeChoice vol(std::string id, std::string status = "online", bool def = false) {
  return {id, "", status, "/mnt/" + id, def};
}

TEST(SelfCheckRules, FirstVolumeChoice) {
  const auto internal = serve::jobs::VolumeChoice::internal();
  // A placement found in the list wins. Otherwise the online default is taken, then the first
  // online volume, and the internal drive is never picked by itself: with only an unavailable "a"
  // beside it there is no choice.
  struct Case {
    std::vector<serve::jobs::VolumeChoice> list;
    std::optional<std::string> placement, choice;
  } cases[] = {
      {{internal, vol("a"), vol("b", "online", true)}, "internal", "internal"},
      {{internal, vol("a"), vol("b", "online", true)}, std::nullopt, "b"},
      {{internal, vol("a"), vol("b", "unavailable", true)}, std::nullopt, "a"},
      {{internal, vol("a", "unavailable")}, std::nullopt, std::nullopt},
      {{}, "internal", std::nullopt},
      {{internal, vol("a")}, "gone", "a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sr::default_volume_choice(c.list, c.placement), c.choice)
        << c.placement.value_or("<none>");
}

TEST(SelfCheckRules, VolumeVerdict) {
  using I = app::SelfCheckItem;
  // The passed check carries a message on purpose: "fs bad" must not turn up among the failures.
  const I fs{"volume_fs", "fs bad", true}, space{"volume_space", "full", false},
      sys{"volume_not_system", "", true}, pend{"volume_fs", "", false, true};
  struct Case {
    std::vector<I> checks;
    bool internal;
    // No value means no verdict yet, an empty list means the drive passed, and texts are the
    // failures. An external drive also needs the volume_not_system check, so the same two passed
    // checks decide the internal drive but not an external one.
    std::optional<std::vector<std::string>> out;
  } cases[] = {
      {{fs, {"volume_space", "", true}}, true, std::vector<std::string>{}},
      {{fs, {"volume_space", "", true}}, false, std::nullopt},
      {{fs, space, sys}, false, std::vector<std::string>{"full"}},
      {{pend, space, sys}, false, std::nullopt},
      {{{"memory", "", true}}, true, std::nullopt},
      {{{"volume_", "", true}, fs, space}, true, std::vector<std::string>{"full"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sr::volume_failures(c.checks, c.internal), c.out);

  const auto fresh = vol("new");
  EXPECT_EQ(sr::volumes_after_register({}, fresh), std::vector{fresh});
  EXPECT_EQ(sr::volumes_after_register({vol("a"), fresh}, fresh), (std::vector{vol("a"), fresh}));
  // A non-empty list that lacks the new volume gives no result, while an empty list is replaced by
  // the new volume alone.
  EXPECT_FALSE(sr::volumes_after_register({vol("a")}, fresh));
}

}  // namespace

}  // namespace selfcheck_volume_test
