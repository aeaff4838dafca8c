// The menu model: layout, equality, the free-memory row, capability labels and the refresh's
// choice of texts. Texts are compared through the lookup, so the tests hold in either language.
#include "tray/model.h"

#include <gtest/gtest.h>

#include "texts/i18n.h"
#include "tray/poll.h"
#include "tray/service.h"

namespace {

using tray::Entry;
using tray::FreeRow;
using tray::Resident;
using tray::RowState;

// Makes an owned string of the looked-up words, so they can be joined with + and kept in the
// tables. The lookup happens at the call, in the language then in force.
std::string t(std::string_view key) { return std::string(i18n::tr(key)); }

// A middle dot with a space on either side; the label tests build their expected text with it.
const std::string DOT = " \u00b7 ";

TEST(TrayEscape, every_underscore_is_doubled) {
  // Each underscore is doubled on its own, so "a__b" becomes four underscores and a pair is not
  // taken for one that is already escaped. Multi-byte characters pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Open", "Open"}, {"a_b", "a__b"}, {"a__b", "a____b"},
      {"_", "__"},      {"", ""},        {"模型_v2 · 1.5 GB", "模型__v2 · 1.5 GB"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(tray::linux::escape(in), out) << in;
}

TEST(TrayEntry, equality_looks_at_the_fields_of_each_kind) {
  const Entry a = tray::item("x", "X", true);
  struct Case {
    Entry left, right;
    bool equal;
    const char* what;
  };
  // An id that is empty and one that is absent are different things: an item with id "" does not
  // equal an info row with the same label. Submenus compare their children in order and in depth,
  // and an empty submenu differs from an info row by its kind alone.
  const std::vector<Case> cases = {
      {Entry::separator(), Entry::separator(), true, "separators"},
      {a, tray::item("x", "X", true), true, "same item"},
      {a, tray::item("x", "X", false), false, "enabled differs"},
      {a, tray::item("y", "X", true), false, "id differs"},
      {a, tray::info("X", true), false, "id present vs absent"},
      {tray::item("", "X", true), tray::info("X", true), false, "empty id vs absent"},
      {a, tray::item("x", "X ", true), false, "label differs"},
      {Entry::submenu("S", true, {a, Entry::separator()}),
       Entry::submenu("S", true, {a, Entry::separator()}), true, "same submenu"},
      {Entry::submenu("S", true, {a, Entry::separator()}),
       Entry::submenu("S", true, {Entry::separator(), a}), false, "children reordered"},
      {Entry::submenu("S", true, {a}), Entry::submenu("S", true, {a, a}), false, "child count"},
      {Entry::submenu("S", true, {a}), Entry::submenu("S", true, {tray::item("x", "X", false)}),
       false, "nested enabled"},
      {Entry::submenu("X", true, {}), tray::info("X", true), false, "kind differs"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.left == c.right, c.equal) << c.what;
}

TEST(TrayLayout, nine_rows_in_order_with_the_capabilities_submenu) {
  // Short, distinct texts make a swapped row visible at once; the labels not set here come from
  // the language tables.
  tray::MenuTexts in;
  in.status = "S";
  in.free = {"F", false};
  in.caps = {"c0", "c1", "c2", "c3"};
  in.engine = "E";
  in.update = "U";
  in.quit = "Q";
  const tray::Model m = tray::layout(in);

  std::vector<Entry> caps;
  // The ids carry the position that the menu dispatch reads back, "cap:0" to "cap:3", so label and
  // id must stay in step when the order of capabilities changes.
  for (int i = 0; i < 4; ++i)
    caps.push_back(tray::item("cap:" + std::to_string(i), "c" + std::to_string(i), true));
  // The row for further abilities closes the submenu and has an id without a number.
  caps.push_back(tray::item("more", t("tray.more_abilities"), true));
  const std::vector<Entry> expected = {
      tray::info("S", false),
      tray::item("free", "F", false),
      tray::item("engine", "E", true),
      Entry::separator(),
      Entry::submenu(t("nav.capabilities"), true, caps),
      tray::item("open", t("tray.open"), true),
      Entry::separator(),
      tray::item("update", "U", true),
      tray::item("quit", "Q", true),
  };
  // Checked with ASSERT, because the loop below indexes the rows and must not run past a shorter
  // list.
  ASSERT_EQ(m.entries.size(), 9u);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(m.entries[i], expected[i]) << "row " << i;
  EXPECT_EQ(m.tooltip, t("tray.tooltip"));
}

Resident res(Resident::State s, std::optional<std::uint64_t> bytes,
             std::optional<std::uint64_t> vram = std::nullopt) {
  // Both sizes are optional: an absent one means no figure is known, which is not the same as 0
  // bytes.
  return {s, bytes, vram};
}

TEST(TrayFreeRow, label_and_enabled_follow_the_counted_residents) {
  using S = Resident::State;
  const std::string ram = t("tray.free_ram");
  const std::string vram = t("tray.free_vram");
  struct Case {
    std::uint8_t kind;
    // A list that is absent and a list that is empty are separate inputs, yet both give the plain
    // label on a disabled row.
    std::optional<std::vector<Resident>> residents;
    FreeRow want;
    const char* what;
  };
  // Residents that are unloading are left out, and the row is enabled as soon as one other
  // remains, loading ones included. Sizes are summed in units of 10^9 bytes with one decimal:
  // 1,200,000,000 + 2,200,000,000 gives "3.4 GB". For VRAM only the second figure counts, so
  // 7,000,000,000 ordinary bytes add nothing and the label stays without an amount. An absent
  // figure hides the amount, but a tiny one is shown: 49,999,999 bytes read "0.0 GB".
  const std::vector<Case> cases = {
      {tray::MEM_RAM, std::nullopt, {ram, false}, "no list"},
      {tray::MEM_UNKNOWN, std::vector<Resident>{}, {ram, false}, "empty list"},
      {tray::MEM_RAM, std::vector{res(S::Unloading, 5'000'000'000)}, {ram, false}, "all unloading"},
      {tray::MEM_RAM, std::vector{res(S::Loading, std::nullopt)}, {ram, true}, "no size figure"},
      {tray::MEM_RAM,
       std::vector{res(S::Ready, 1'200'000'000), res(S::Ready, 2'200'000'000)},
       {ram + DOT + "3.4 GB", true},
       "two ready, ram"},
      {tray::MEM_VRAM,
       std::vector{res(S::Ready, 9, 1'200'000'000), res(S::Loading, 9, 2'200'000'000)},
       {vram + DOT + "3.4 GB", true},
       "vram sums vram_bytes"},
      {tray::MEM_VRAM,
       std::vector{res(S::Ready, 7'000'000'000)},
       {vram, true},
       "vram ignores bytes"},
      {tray::MEM_UNIFIED,
       std::vector{res(S::Ready, 1'500'000'000)},
       {ram + DOT + "1.5 GB", true},
       "unified counts as ram"},
      {tray::MEM_RAM,
       std::vector{res(S::Ready, 49'999'999)},
       {ram + DOT + "0.0 GB", true},
       "tiny amount"},
      {tray::MEM_RAM,
       std::vector{res(S::Ready, 1'000'000'000), res(S::Unloading, 8'000'000'000)},
       {ram + DOT + "1.0 GB", true},
       "unloading one left out"},
  };
  for (const Case& c : cases) EXPECT_EQ(tray::free_item(c.kind, c.residents), c.want) << c.what;
}

TEST(TrayCapLabel, title_model_and_state_joined_by_a_middle_dot) {
  struct Case {
    std::string model;
    RowState state;
    std::string want;
  };
  // Empty parts are skipped together with their dot, so a missing model never leaves two dots in a
  // row. The default state adds no words. A download names its percentage when there is one and
  // falls back to the plain wording when there is not.
  const std::vector<Case> cases = {
      {"", {}, "Voice"},
      {"Whisper", {}, "Voice" + DOT + "Whisper"},
      {"", {RowState::Kind::NotDownloaded, {}}, "Voice" + DOT + t("tray.download")},
      {"W", {RowState::Kind::Downloading, {}}, "Voice" + DOT + "W" + DOT + t("models.downloading")},
      {"W",
       {RowState::Kind::Downloading, "42"},
       "Voice" + DOT + "W" + DOT + i18n::trf("tray.downloading_pct", {{"pct", "42"}})},
      {"W", {RowState::Kind::Verifying, {}}, "Voice" + DOT + "W" + DOT + t("models.verifying")},
      {"W",
       {RowState::Kind::NeedsEngineUpdate, {}},
       "Voice" + DOT + "W" + DOT + t("models.needs_engine_update")},
  };
  for (const Case& c : cases) EXPECT_EQ(tray::cap_label("Voice", c.model, c.state), c.want);
}

TEST(TrayRowState, readiness_then_the_capabilitys_own_download) {
  using K = RowState::Kind;
  // The fields are the model id, whether the file is being verified, and the percentage if known.
  // Each variant differs from the first in one respect, except that the verifying one also stands
  // at 100.
  const tray::DownloadFacts mine{"m1", false, "30"};
  const tray::DownloadFacts verifying{"m1", true, "100"};
  const tray::DownloadFacts other{"m2", false, "30"};
  const tray::DownloadFacts no_pct{"m1", false, std::nullopt};
  struct Case {
    tray::CapFacts cap;
    std::optional<tray::DownloadFacts> dl;
    RowState want;
    const char* what;
  };
  // Readiness is looked at first: a ready model ignores the download facts altogether, even those
  // of its own id, and the last flag then decides between Ready and NeedsEngineUpdate. For a model
  // that is not ready, the download counts only if the ids match. Two empty ids are not a match,
  // or a capability without a model would show somebody else's progress. Verifying drops the
  // percentage, so the 100 does not appear in the result.
  const std::vector<Case> cases = {
      {{"T", "m1", "", true, true}, mine, {K::Ready, {}}, "ready"},
      {{"T", "m1", "", true, false}, mine, {K::NeedsEngineUpdate, {}}, "ready but unusable"},
      {{"T", "m1", "", false, false}, mine, {K::Downloading, "30"}, "own download"},
      {{"T", "m1", "", false, false}, no_pct, {K::Downloading, {}}, "no percent yet"},
      {{"T", "m1", "", false, false}, verifying, {K::Verifying, {}}, "verifying"},
      {{"T", "m1", "", false, false}, other, {K::NotDownloaded, {}}, "other model downloads"},
      {{"T", "", "", false, false},
       tray::DownloadFacts{"", false, "1"},
       {K::NotDownloaded, {}},
       "empty model id never matches"},
      {{"T", "m1", "", false, false}, std::nullopt, {K::NotDownloaded, {}}, "nothing downloads"},
  };
  for (const Case& c : cases) EXPECT_EQ(tray::row_state(c.cap, c.dl), c.want) << c.what;
}

TEST(TrayInitialModel, connecting_plain_titles_and_a_disabled_free_row) {
  // This menu is made from the four titles alone, before any snapshot. It already has the full
  // nine rows, with the engine row offering a start and the update row in its idle wording.
  const tray::Model m = tray::initial_model({"A", "B", "C", "D"});
  ASSERT_EQ(m.entries.size(), 9u);
  EXPECT_EQ(m.entries[0], tray::info(t("tray.connecting"), false));
  EXPECT_EQ(m.entries[1], tray::item("free", t("tray.free_ram"), false));
  EXPECT_EQ(m.entries[2], tray::item("engine", t("tray.engine_start"), true));
  EXPECT_EQ(m.entries[4].children[0], tray::item("cap:0", "A", true));
  EXPECT_EQ(m.entries[4].children[3], tray::item("cap:3", "D", true));
  EXPECT_EQ(m.entries[7], tray::item("update", t("tray.update"), true));
  EXPECT_EQ(m.entries[8], tray::item("quit", t("tray.quit"), true));
}

tray::Snapshot up_snapshot() {
  // The common starting point, which the cases change one field at a time: engine up on port 8080
  // and a single ready resident of 2,000,000,000 bytes, hence "2.0 GB" in the free row.
  tray::Snapshot s;
  s.engine_up = true;
  s.engine_port = 8080;
  s.memory_kind = tray::MEM_RAM;
  s.residents = std::vector{res(Resident::State::Ready, 2'000'000'000)};
  // No model id and no label, ready and usable, so these rows show the bare title.
  for (size_t i = 0; i < 4; ++i) s.caps[i] = {"T" + std::to_string(i), "", "", true, true};
  return s;
}

TEST(TrayBuildModel, status_engine_quit_and_free_rows_follow_the_state) {
  struct Case {
    tray::Snapshot snap;
    bool quitting;
    std::string status, engine, quit;
    FreeRow free;
    const char* what;
  };
  tray::Snapshot down = up_snapshot();
  // The resident list is left in place on purpose. With the engine down it must be disregarded, so
  // the free row is disabled and shows no amount.
  down.engine_up = false;
  tray::Snapshot unloading = up_snapshot();
  // While an unload is running the free row is disabled and loses its amount even though a ready
  // resident is still listed, which keeps a second click from asking again.
  unloading.unloading = true;
  const std::string ram = t("tray.free_ram");
  // Quitting changes only the status and the wording of the quit row. The engine and free rows go
  // on following the snapshot, which is why both quitting cases repeat the values of their
  // non-quitting counterparts.
  const std::vector<Case> cases = {
      {up_snapshot(),
       false,
       i18n::trf("tray.running", {{"port", "8080"}}),
       t("tray.engine_stop"),
       t("tray.quit"),
       {ram + DOT + "2.0 GB", true},
       "running"},
      {down, false, t("tray.idle"), t("tray.engine_start"), t("tray.quit"), {ram, false}, "down"},
      {unloading,
       false,
       i18n::trf("tray.running", {{"port", "8080"}}),
       t("tray.engine_stop"),
       t("tray.quit"),
       {ram, false},
       "unload running"},
      {up_snapshot(),
       true,
       t("tray.quitting"),
       t("tray.engine_stop"),
       t("tray.quit_now"),
       {ram + DOT + "2.0 GB", true},
       "quitting, engine up"},
      {down,
       true,
       t("tray.quitting"),
       t("tray.engine_start"),
       t("tray.quit_now"),
       {ram, false},
       "quitting, engine down"},
  };
  for (const Case& c : cases) {
    const tray::Model m = tray::build_model(c.snap, c.quitting);
    // Rows are addressed by position: 0 is the status, 1 the free row, 2 the engine and 8 the
    // quit. A row added or moved in the layout shifts these numbers.
    EXPECT_EQ(m.entries[0].label, c.status) << c.what;
    EXPECT_EQ(m.entries[1], tray::item("free", c.free.label, c.free.enabled)) << c.what;
    EXPECT_EQ(m.entries[2].label, c.engine) << c.what;
    EXPECT_EQ(m.entries[8].label, c.quit) << c.what;
  }
}

// While an update operation runs the row only says so: it is shown dimmed and takes no click.
TEST(TrayBuildModel, update_row_names_the_action_it_performs_and_is_off_while_busy) {
  const struct {
    tray::UpdatePhase phase;
    std::string label;
    bool enabled;
  } cases[] = {
      {tray::UpdatePhase::Idle, t("tray.update"), true},
      {tray::UpdatePhase::Offered, i18n::trf("settings.update.download", {{"v", "1.2.3"}}), true},
      {tray::UpdatePhase::Busy, t("settings.update.working"), false},
      {tray::UpdatePhase::Downloaded, t("settings.update.install"), true},
      {tray::UpdatePhase::RestartPending, t("update.restart_pill"), true},
  };
  for (const auto& c : cases) {
    tray::Snapshot s = up_snapshot();
    s.update = c.phase;
    // Set in every phase, although only the Offered label may name the version; the other rows
    // would fail if it leaked into their text.
    s.offered_version = "1.2.3";
    EXPECT_EQ(tray::build_model(s, false).entries[7], tray::item("update", c.label, c.enabled))
        << c.label;
  }
}

// A copy that does not update itself (a system package, a build without an update server) offers
// no update row at all, from the first menu on: the quit follows the separator.
TEST(TrayBuildModel, a_copy_that_does_not_update_itself_has_no_update_row) {
  tray::Snapshot s = up_snapshot();
  s.update = tray::UpdatePhase::NotOffered;
  // The menu is checked in both forms, the one built from a snapshot and the first one, whose
  // second argument says that there is no update row. If they disagreed, the row would appear or
  // vanish at the first refresh.
  for (const tray::Model& m :
       {tray::build_model(s, false), tray::initial_model({"A", "B", "C", "D"}, false)}) {
    // One row fewer than the usual nine, so the quit moves from position 8 to 7.
    ASSERT_EQ(m.entries.size(), 8u);
    EXPECT_EQ(m.entries[6], tray::Entry::separator());
    EXPECT_EQ(m.entries[7].id, "quit");
    // Separators and submenus are compared too; an absent id is unequal to any text, so they pass
    // without being singled out.
    for (const tray::Entry& e : m.entries) EXPECT_NE(e.id, "update");
  }
}

TEST(TrayBuildModel, capability_rows_carry_model_label_and_download_state) {
  tray::Snapshot s = up_snapshot();
  s.caps[1] = {"Voice", "asr-1", "Whisper", false, false};
  s.caps[2] = {"Vision", "ocr-1", "", false, false};
  // The download is tied to a row by the model id "asr-1" and not by its label "Whisper", so only
  // the second capability may show the 12 percent.
  s.download = tray::DownloadFacts{"asr-1", false, "12"};
  const tray::Model m = tray::build_model(s, false);
  const auto& caps = m.entries[4].children;
  EXPECT_EQ(caps[0].label, "T0");
  EXPECT_EQ(caps[1].label,
            "Voice" + DOT + "Whisper" + DOT + i18n::trf("tray.downloading_pct", {{"pct", "12"}}));
  // This row has a model id but no label. The id must not be shown in its place, and since the
  // running download belongs to another model the row offers its own.
  EXPECT_EQ(caps[2].label, "Vision" + DOT + t("tray.download"));
}

}  // namespace
