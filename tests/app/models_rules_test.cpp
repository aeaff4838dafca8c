// The models library page's decisions: size and arrow texts, the pager window, the control a
// catalog model gets, the my-models lists and the discover list's chips, groups, search, flip and
// family card variants.
#include <gtest/gtest.h>

#include <map>

#include "app/models/rules.h"
#include "data/catalog_model.h"
#include "english.h"
#include "texts/i18n.h"

namespace models_rules_test {

namespace {

using namespace vestral_desktop::app::models;
using data::CatalogModel;
using data::domain::Domain;

using app_test::English;

// ready is set to true because a model that is not ready gets the Soon control, which would hide
// the states the action tests look for.
CatalogModel model(std::string id, std::string category = "chat") {
  CatalogModel m;
  m.id = std::move(id);
  m.category = std::move(category);
  m.ready = true;
  return m;
}

TEST(ModelsText, SizesUseDecimalUnitsWithoutASpace) {
  // KB and MB are cut down, not rounded: 1999 gives 1KB and 999'999 gives 999KB, so a text never
  // reaches the next unit early. Anything from 1 to 999 bytes is lifted to 1KB, and 0 gives an
  // empty text. From 1'000'000'000 on there is one rounded decimal, so 1'260'000'000 gives 1.3GB.
  const std::vector<std::pair<uint64_t, std::string>> cases{{0, ""},
                                                            {1, "1KB"},
                                                            {999, "1KB"},
                                                            {1999, "1KB"},
                                                            {500, "1KB"},
                                                            {999'999, "999KB"},
                                                            {1'000'000, "1MB"},
                                                            {999'999'999, "999MB"},
                                                            {1'000'000'000, "1.0GB"},
                                                            {1'260'000'000, "1.3GB"},
                                                            {1'500'000'000, "1.5GB"},
                                                            {4'700'000'000, "4.7GB"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(human_size(n), want) << n;
}

TEST(ModelsText, SortArrowFollowsEachKeysDefaultDirection) {
  struct Case {
    std::string sort;
    bool reversed;
    std::string_view arrow;
  };
  // The key chooses the default direction and reversed turns it round: "added" starts with ↓ and
  // shows ↑ when reversed. Unknown and empty keys behave like "size" and start with ↑.
  for (const Case& c : std::vector<Case>{{"size", false, "↑"},
                                         {"size", true, "↓"},
                                         {"added", false, "↓"},
                                         {"added", true, "↑"},
                                         {"fit", false, "↓"},
                                         {"popularity", false, "↓"},
                                         {"other", false, "↑"},
                                         {"", false, "↑"}})
    EXPECT_EQ(discover_sort_arrow(c.sort, c.reversed), c.arrow) << c.sort << " " << c.reversed;
}

TEST(ModelsText, SpecLineJoinsQuantSizeAndMinimumMemory) {
  English en;
  CatalogModel m = model("m");
  m.quant = "Q4_K_M";
  m.size_bytes = 4'700'000'000;
  m.min_memory_gb = 8;
  EXPECT_EQ(spec_line(m), "Q4_K_M · 4.7GB · ≥8GB");
  // The language is read at each call, so the same model gives the other text straight away. It is
  // set back to true before the remaining checks, which expect English.
  i18n::EN = false;
  EXPECT_EQ(spec_line(m), "Q4_K_M量化 · 4.7GB · 最低 8GB");
  i18n::EN = true;
  // A model with neither quant nor size yields just the memory part, with no separator left in
  // front of it.
  CatalogModel bare = model("b");
  bare.min_memory_gb = 8;
  EXPECT_EQ(spec_line(bare), "≥8GB");
  // With no quant set, params fills the first place. The 999 bytes go through the same size text
  // as above and show as 1KB.
  bare.params = "7B";
  bare.size_bytes = 999;
  EXPECT_EQ(spec_line(bare), "7B · 1KB · ≥8GB");
}

// Turns the pager's cells into one comparable line. The cells hold page numbers counted from 0, so
// 1 is added for display, and a cell without a number is a gap drawn as an ellipsis. c is the
// current page, also from 0, and p is the number of pages.
std::string cells(uint64_t c, uint64_t p) {
  std::string out;
  for (const auto& cell : pager_cells(c, p)) {
    if (!out.empty()) out += " ";
    out += cell ? std::to_string(*cell + 1) : "…";
  }
  return out;
}

TEST(ModelsPager, ShowsEndsNeighboursAndEllipses) {
  // First page, last page, the current page and its two neighbours are shown, and a gap stands for
  // what is left between them. For current 5 of 10 this is 1, then 5 6 7, then 10, with two gaps.
  // For current 2 of 5 the neighbours 2 and 4 touch the ends, so no gap appears.
  const std::vector<std::tuple<uint64_t, uint64_t, std::string>> cases{
      {0, 2, "1 2"},   {0, 10, "1 2 … 10"}, {5, 10, "1 … 5 6 7 … 10"}, {9, 10, "1 … 9 10"},
      {1, 3, "1 2 3"}, {0, 1, "1"},         {2, 5, "1 2 3 4 5"}};
  for (const auto& [c, p, want] : cases) EXPECT_EQ(cells(c, p), want) << c << "/" << p;
}

TEST(ModelsPager, WindowClampsTheStoredPage) {
  struct Case {
    size_t count;
    uint64_t stored;
    PageWindow want;
  };
  // The expected window lists the page, the number of pages, the first index and the index after
  // the last, at five items a page. For 12 items and stored page 7 there are 3 pages, the page is
  // clamped to 2 and the range is 10 to 12. An empty list still counts as one page, with the range
  // 0 to 0.
  for (const Case& c : std::vector<Case>{{0, 0, {0, 1, 0, 0}},
                                         {5, 0, {0, 1, 0, 5}},
                                         {6, 0, {0, 2, 0, 5}},
                                         {6, 7, {1, 2, 5, 6}},
                                         {12, 7, {2, 3, 10, 12}},
                                         {11, 1, {1, 3, 5, 10}}})
    EXPECT_EQ(page_window(c.count, c.stored), c.want) << c.count << " " << c.stored;
}

// ---- The control of one catalog model ----

struct World {
  data::domain::InstalledSet installed;
  std::unordered_set<std::string> updates;
  // The returned facts point into this World instead of copying its sets. The World must therefore
  // outlive them, and a later change to installed or updates shows through facts made earlier.
  ActionFacts facts() const {
    ActionFacts f;
    f.installed = &installed;
    f.updates = &updates;
    return f;
  }
};

TEST(ModelsAction, DecisionTreeGivesOneControlPerState) {
  English en;
  struct Case {
    std::string name;
    // Each case changes a fresh model, world and facts from the plain starting state, which is a
    // ready chat model that is not installed while nothing downloads or switches. What a case does
    // not touch keeps that state.
    std::function<void(CatalogModel&, World&, ActionFacts&)> set;
    ActionKind kind;
    std::string label;
    std::string id;
    bool clickable;
    // The text "*" asks for a tip that is not empty without fixing its words; an empty string here
    // means there must be no tip.
    std::string tip;
  };
  const std::vector<Case> cases{
      {"install", [](auto&, auto&, auto&) {}, ActionKind::Download, "Install", "dl-sub-chat-m",
       true, ""},
      {"update offered when not installed", [](auto&, World& w, auto&) { w.updates.insert("m"); },
       ActionKind::Download, "Update", "dl-sub-chat-m", true, ""},
      {"coming soon even while another downloads",
       [](CatalogModel& m, auto&, ActionFacts& f) {
         // Not being ready is tested before the running download, otherwise this case would give
         // Wait.
         m.ready = false;
         f.downloading = "x";
       },
       ActionKind::Soon, "Coming soon", "", false, ""},
      {"this model downloads",
       [](auto&, auto&, ActionFacts& f) {
         // The busy label is shown as it was passed in; the control adds nothing to it and cannot
         // be clicked.
         f.downloading = "m";
         f.busy_label = "Downloading 42% · 3.1 MB/s";
       },
       ActionKind::Busy, "Downloading 42% · 3.1 MB/s", "", false, ""},
      {"another model downloads", [](auto&, auto&, ActionFacts& f) { f.downloading = "x"; },
       ActionKind::Wait, "Please wait…", "dlwait-sub-m", false,
       "Another download in progress — available once it finishes (one at a time)"},
      {"engine too old", [](CatalogModel& m, auto&, auto&) { m.engine_supported = false; },
       ActionKind::NeedsEngine, "Update Orvalis", "needeng-sub-m", false,
       "Update Orvalis to use this: Settings › About › Check for updates"},
      {"weights do not fit",
       [](CatalogModel& m, auto&, auto&) { m.fit_level = data::FitLevel::cant_run; },
       ActionKind::CantRun, "Need more RAM", "cantrun-sub-m", false,
       "Model weights don't fit in this machine's memory — try a smaller size or compression "
       "option"},
      {"host block chip",
       [](CatalogModel& m, auto&, auto&) {
         // The code of the block chooses the label: "host_chip" has its own text, an unknown code
         // asks for an update, and an empty code falls back to "Can't run here".
         m.host_block = data::HostBlock{"host_chip", ""};
       },
       ActionKind::HostBlock, "Newer chip needed", "hostblk-sub-m", false, "*"},
      {"host block unknown code",
       [](CatalogModel& m, auto&, auto&) {
         m.host_block = data::HostBlock{"weird", ""};
       },
       ActionKind::HostBlock, "Update Orvalis", "hostblk-sub-m", false, "*"},
      {"installed starts", [](auto&, World& w, auto&) { w.installed.insert("m"); },
       ActionKind::Start, "Start", "start-sub-chat-m", true, ""},
      {"installed and current",
       [](auto&, World& w, ActionFacts& f) {
         w.installed.insert("m");
         f.current = true;
       },
       ActionKind::InUse, "In use", "inuse-sub-chat-m", true, "*"},
      {"installed, engine too old beats in use",
       [](CatalogModel& m, World& w, ActionFacts& f) {
         w.installed.insert("m");
         // The engine check comes before the in-use check, so a current model still shows that the
         // engine must be updated.
         m.engine_supported = false;
         f.current = true;
       },
       ActionKind::NeedsEngine, "Update Orvalis", "needeng-sub-m", false, "*"},
      {"installed add-on with a host block",
       [](CatalogModel& m, World& w, auto&) {
         w.installed.insert("m");
         // For an installed add-on the companion state is decided before the host block. The next
         // case has the same model without the installation, and there the block wins.
         m.companion = true;
         m.host_block = data::HostBlock{"", ""};
       },
       ActionKind::Companion, "Add-on · enable in transcription settings", "", false, ""},
      {"add-on not installed with a host block",
       [](CatalogModel& m, auto&, auto&) {
         m.companion = true;
         m.host_block = data::HostBlock{"", ""};
       },
       ActionKind::HostBlock, "Can't run here", "hostblk-sub-m", false, "*"},
      {"no capability for its category",
       [](CatalogModel& m, World& w, auto&) {
         // The category has no capability behind it, so an installed model gets no start button,
         // even though the call itself passes Domain::chat.
         w.installed.insert("m");
         m.category = "mystery";
       },
       ActionKind::NoLanding, "Not in the app yet", "", false, ""},
      {"switching to it, although current",
       [](auto&, World& w, ActionFacts& f) {
         w.installed.insert("m");
         f.current = true;
         // A running switch is tested before current, so a switch to the model already in use
         // shows as switching.
         f.switching = "m";
       },
       ActionKind::Switching, "Switching…", "", false, ""},
      {"another switch runs",
       [](auto&, World& w, ActionFacts& f) {
         w.installed.insert("m");
         // While another model is being switched to, the start button stays visible but has no id
         // and cannot be clicked.
         f.switching = "other";
       },
       ActionKind::StartGrey, "Start", "", false, ""},
  };
  for (const Case& c : cases) {
    CatalogModel m = model("m");
    World w;
    ActionFacts f;
    c.set(m, w, f);
    // The facts that the case filled have no pointers to the world's sets, so the call uses facts
    // from the world and takes over four fields by hand. A new case that sets some other field of
    // f needs a line here too, or its setting is lost without an error.
    ActionFacts all = w.facts();
    all.downloading = f.downloading;
    all.busy_label = f.busy_label;
    all.switching = f.switching;
    all.current = f.current;
    const Action a = primary_action("sub", Domain::chat, m, all);
    EXPECT_EQ(a.kind, c.kind) << c.name;
    EXPECT_EQ(a.label, c.label) << c.name;
    EXPECT_EQ(a.id, c.id) << c.name;
    EXPECT_EQ(a.clickable, c.clickable) << c.name;
    if (c.tip == "*")
      EXPECT_FALSE(a.tip.empty()) << c.name;
    else
      EXPECT_EQ(a.tip, c.tip) << c.name;
  }
}

TEST(ModelsAction, IdsCarryScopeAndCapabilityShortKey) {
  English en;
  World w;
  // The id is built from action, scope, short key and model id, as in dl-more-search-e1. The short
  // key follows the domain that is passed in, not the model's category: the same embed model gives
  // "search" for Domain::embed and "code" for Domain::code_agent.
  const CatalogModel m = model("e1", "embed");
  EXPECT_EQ(primary_action("more", Domain::embed, m, w.facts()).id, "dl-more-search-e1");
  EXPECT_EQ(primary_action("more", Domain::code_agent, m, w.facts()).id, "dl-more-code-e1");
  w.installed.insert("e1");
  const Action mine = primary_action("mine", Domain::embed, m, w.facts());
  EXPECT_EQ(mine.id, "start-mine-search-e1");
  EXPECT_TRUE(mine.outlined) << "my-models rows use the outlined start button";
  EXPECT_FALSE(primary_action("sub", Domain::embed, m, w.facts()).outlined);
}

TEST(ModelsAction, WritingModelInUseNamesItsModes) {
  World w;
  w.installed.insert("wm");
  ActionFacts f = w.facts();
  f.current = true;
  // The mode names are added to the label in the order of this list, joined by the separator of
  // the current language.
  f.write_modes = {data::write_mode::WriteMode::Proofread, data::write_mode::WriteMode::Slides};
  {
    // The English setting ends with this block, so the same call after it returns the Chinese
    // label.
    English en;
    EXPECT_EQ(primary_action("mine", Domain::write, model("wm", "write"), f).label,
              "In use · Proofread, Slides");
  }
  EXPECT_EQ(primary_action("mine", Domain::write, model("wm", "write"), f).label,
            "使用中·中文校对、幻灯片");
}

TEST(ModelsAction, UpdateControlFollowsTheDownload) {
  English en;
  World w;
  w.installed = {"a", "b"};
  w.updates = {"a", "b"};
  // f points to the sets of w, so clearing w.updates further down also changes what f reports,
  // without new facts being built.
  ActionFacts f = w.facts();
  // f is captured by reference, so each call sees the download state set just before it. The
  // helper returns an optional, which is empty when no update control is due.
  auto upd = [&](const std::string& id) {
    return primary_action("mine", Domain::chat, model(id), f).update;
  };
  // The value is read through the optional in the next lines, so the test has to stop here if it
  // is empty.
  ASSERT_TRUE(upd("a"));
  EXPECT_EQ(upd("a")->kind, UpdateControl::Kind::Button);
  EXPECT_EQ(upd("a")->id, "upd-mine-chat-a");
  // One download is shared by all rows: the row of "a" turns busy and gets a cancel id, while "b"
  // has to wait, with an id that starts with updwait.
  f.downloading = "a";
  f.busy_label = "Verifying…";
  EXPECT_EQ(upd("a")->kind, UpdateControl::Kind::Busy);
  EXPECT_EQ(upd("a")->cancel_id, "updcancel-mine-chat-a");
  EXPECT_EQ(upd("b")->kind, UpdateControl::Kind::Wait);
  EXPECT_EQ(upd("b")->id, "updwait-mine-chat-b");
  w.updates.clear();
  EXPECT_FALSE(upd("a")) << "no update offered: no control";
}

TEST(ModelsAction, FitNotesPreferTheHostBlock) {
  English en;
  CatalogModel m = model("m");
  EXPECT_FALSE(fit_exception(m));
  // A slow host alone gives a note with an id made from the model's id.
  m.host_slow = true;
  ASSERT_TRUE(fit_exception(m));
  EXPECT_EQ(fit_exception(m)->id, "slow-m");
  // host_slow is still true, so this shows that the block is tested first. The block's note has no
  // id and is marked bad.
  m.host_block = data::HostBlock{"host_memory", ""};
  m.min_memory_gb = 16;
  EXPECT_TRUE(fit_exception(m)->id.empty());
  EXPECT_TRUE(fit_exception(m)->bad);
  EXPECT_TRUE(fit_exception(m)->label.starts_with("⚠ "));
  CatalogModel s = model("s");
  s.fit_level = data::FitLevel::strained;
  EXPECT_EQ(fit_exception(s)->label, "⚠ May be slow here");
  // The same model with a good fit level has no note at all, so the optional is empty.
  s.fit_level = data::FitLevel::good;
  EXPECT_FALSE(fit_exception(s));
}

// ---- My models ----

struct Mine {
  std::vector<CatalogModel> catalog;
  data::domain::InstalledSet installed;
  std::vector<LocalEntry> ft, imported;
  // These ids count as current in whichever domain is asked about, because the is_current callback
  // in gather ignores its domain argument.
  std::set<std::string> current;
  std::vector<std::string> write_models;
  std::map<Domain, std::string> running;
  // Builds the facts from this object's fields and gathers at once. Both callbacks capture this
  // and read the live sets, so they are valid just as long as the object is.
  MineLists gather() const {
    MineFacts f{
        .catalog = catalog,
        .installed = &installed,
        .fine_tuned = ft,
        .imported = imported,
        .write_models = write_models,
        .is_current = [this](Domain,
                             std::string_view id) { return current.contains(std::string(id)); },
        .running_path =
            [this](Domain d) {
              // A domain with nothing running gives an empty path.
              auto it = running.find(d);
              return it == running.end() ? std::string() : it->second;
            }};
    return gather_mine(f);
  }
};

// Reduces a list to its keys in list order, so one comparison checks both which entries are
// present and how they are sorted.
std::vector<std::string> keys(const std::vector<MineEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.key);
  return out;
}

TEST(MyModels, EntriesLandInTheirTabs) {
  Mine w;
  // "gone" is not in the installed set and must appear nowhere. The two "mystery" models have no
  // known capability, so they are candidates for orphans.
  w.catalog = {model("c1", "chat"),    model("w1", "chat"),      model("o1", "mystery"),
               model("o2", "mystery"), model("t1", "translate"), model("gone", "chat")};
  // A model with family and variant is keyed by both, so c1 appears as mine-qwen3:8b; those
  // without them are keyed by id, like mine-t1.
  w.catalog[0].family = "qwen3";
  w.catalog[0].variant = "8b";
  w.installed = {"c1", "w1", "o1", "o2", "t1"};
  w.current = {"t1"};
  w.write_models = {"w1"};
  // Of these three, o2 alone reaches the exclusive tab: f2 is not installed and f3 has no
  // category. A missing category drops a fine-tuned model but makes an imported one chat.
  w.ft = {{.id = "o2", .name = "Tuned", .category = "chat", .path = "/ft/o2", .installed = true},
          {.id = "f2", .name = "Off", .category = "chat", .installed = false},
          {.id = "f3", .name = "NoCap", .category = "", .installed = true}};
  w.imported = {{.id = "i1", .name = "Imp", .category = "", .path = "/imp/i1", .installed = true}};
  // The running path equals the path of the imported entry, and that match is what puts i1 in use.
  // It stays in the exclusive tab as well, whereas t1 and w1 leave the downloaded tab once they
  // are in use.
  w.running[Domain::chat] = "/imp/i1";
  const MineLists l = w.gather();
  EXPECT_EQ(keys(l.in_use), (std::vector<std::string>{"mine-t1", "myimp-i1", "mine-w1"}))
      << "translate first, then chat, then write; the imported file runs chat";
  EXPECT_EQ(l.in_use.back().cap, Domain::write) << "a writing mode's model is listed under write";
  EXPECT_EQ(keys(l.downloaded), (std::vector<std::string>{"mine-qwen3:8b", "orphan-o1"}))
      << "an orphan whose id a fine-tuned model has is dropped";
  EXPECT_EQ(keys(l.exclusive), (std::vector<std::string>{"myimp-i1", "myft-o2"}));
  EXPECT_EQ(l.exclusive.front().cap, Domain::chat) << "an imported model without category is chat";
}

TEST(MyModels, DownloadedTabPutsTheNewestFirstAndOrphansLast) {
  Mine w;
  // The orphan stands first in the catalog and must still end last. a and b have no install time;
  // their places between the dated models and the orphan are not compared here.
  w.catalog = {model("orph", "mystery"), model("b", "chat"), model("a", "chat"),
               model("new", "chat"), model("old", "chat")};
  // Both times are set so that catalog order and time order agree for these two, while both must
  // still move ahead of b and a, which come earlier in the catalog.
  w.catalog[3].installed_at = 200;
  w.catalog[4].installed_at = 100;
  w.catalog[1].family = "b";
  w.catalog[2].family = "a";
  for (auto& m : w.catalog) w.installed.insert(m.id);
  const MineLists l = w.gather();
  // The size is asserted first because front, back and index 1 below need entries to exist.
  ASSERT_EQ(l.downloaded.size(), 5u);
  EXPECT_EQ(keys(l.downloaded).front(), "mine-new");
  EXPECT_EQ(l.downloaded[1].key, "mine-old");
  EXPECT_EQ(l.downloaded.back().key, "orphan-orph");
}

TEST(MyModels, TabChoiceAndEmptyState) {
  MineLists l;
  // The stored choice is ignored when all lists are empty, since there is nothing any tab could
  // show.
  EXPECT_FALSE(shown_tab(l, MineTab::Downloaded)) << "empty library: the empty state";
  l.exclusive.push_back(MineEntry{});
  // Without a stored choice the tab with content is taken; here just the exclusive list has an
  // entry.
  EXPECT_EQ(shown_tab(l, std::nullopt), MineTab::Exclusive);
  EXPECT_EQ(shown_tab(l, MineTab::Downloaded), MineTab::Downloaded)
      << "a stored tab shows even when its list is empty";
}

TEST(MyModels, DiskTotalCountsTheWholeList) {
  English en;
  // The bytes are added first and turned into text once: 600'000 and 400'000 make 1MB, which two
  // separate KB texts could not show. In the last case 1'260'000'000 rounds to 1.3GB. A sum of 0
  // gives no line at all.
  const std::vector<std::pair<std::vector<uint64_t>, std::optional<std::string>>> cases{
      {{0, 0}, std::nullopt},
      {{500}, "This group uses 1KB of disk"},
      {{999'999}, "This group uses 999KB of disk"},
      {{600'000, 400'000}, "This group uses 1MB of disk"},
      {{999'999'999}, "This group uses 999MB of disk"},
      {{1'000'000'000, 200'000'000, 60'000'000, 0, 0, 0, 0}, "This group uses 1.3GB of disk"}};
  for (const auto& [sizes, want] : cases) {
    std::vector<MineEntry> list;
    for (uint64_t s : sizes) list.push_back(MineEntry{.bytes = s});
    EXPECT_EQ(disk_total(list), want) << sizes.size();
  }
}

TEST(MyModels, RightTextAndMemory) {
  English en;
  EXPECT_EQ(storage_label(std::nullopt), std::nullopt);
  EXPECT_EQ(storage_label("builtin"), "Built-in disk");
  // The comparison is exact, so a capital letter or an empty string already counts as external. A
  // missing value is different and gives no label.
  EXPECT_EQ(storage_label("Builtin"), "External disk ⏏");
  EXPECT_EQ(storage_label(""), "External disk ⏏");
  // With neither a storage label nor a size there is no text, rather than an empty one.
  EXPECT_EQ(right_meta(std::nullopt, 0), std::nullopt);
  EXPECT_EQ(right_meta("builtin", 2'500'000'000), "Built-in disk · 2.5GB");
  // The input is in megabytes and the step to GB is 1000: 4321 gives 4.3, where 1024 would give
  // 4.2. Below that step whole megabytes are shown, so 850.4 becomes 850MB.
  EXPECT_EQ(mem_typical(4321), "~4.3GB RAM when running");
  EXPECT_EQ(mem_typical(850.4), "~850MB RAM when running");
}

// ---- Discover ----

CatalogModel variant(std::string family, std::string tier, std::string var, uint64_t size = 0) {
  // The id joins family and variant, for example F-a, and has to be built before the next lines
  // move both strings away. Tests that name current or installed models rely on this form.
  CatalogModel m = model(family + "-" + var);
  m.family = std::move(family);
  m.tier = std::move(tier);
  m.variant = std::move(var);
  m.size_bytes = size;
  return m;
}

TEST(Discover, ChipsFollowTheChipOrderWithOneChipPerClass) {
  English en;
  // Several categories can share a chip: tts and asr give one "asr" chip, vision goes to "ocr" and
  // code_agent to "chat". An unknown category keeps its own key after the known ones and is its
  // own label, and the empty category adds no key of its own.
  std::vector<CatalogModel> c{model("a", "tts"),        model("b", "asr"), model("c", "vision"),
                              model("d", "code_agent"), model("e", ""),    model("f", "zeta")};
  EXPECT_EQ(discover_chip_keys(c), (std::vector<std::string>{"asr", "ocr", "chat", "zeta"}));
  EXPECT_EQ(chip_label("asr"), "Voice");
  EXPECT_EQ(chip_label("zeta"), "zeta");
  EXPECT_TRUE(discover_chip_keys({}).empty());
}

// A search matches a variant's quantisation or its "family:variant" run id, lower-cased, the
// needle running across the colon too; names beyond ASCII are lower-cased as well.
TEST(Discover, VariantMatchesTheLowerCasedQuantOrRunId) {
  CatalogModel m = variant("Qwen3", "8B", "8B-Instruct");
  m.quant = "Q4_K_M";
  CatalogModel wide = variant("ÄÖ-Modell", "8B", "GROß");
  // "Q4" fails although the quant contains it, because the needle itself is not lower-cased by
  // this function; callers pass what search_needle returns. "qwen3 8b" fails because the run id
  // has a colon in that place, not a space.
  const struct {
    const CatalogModel* model;
    const char* needle;
    bool matches;
  } cases[] = {
      {&m, "q4_k", true},     {&m, "qwen3:8b", true},     {&m, "3:8b-in", true},
      {&m, "instruct", true}, {&m, "Q4", false},          {&m, "qwen3 8b", false},
      {&m, "llama", false},   {&wide, "äö-modell", true}, {&wide, "modell:groß", true},
      {&wide, "ÄÖ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(variant_matches(*c.model, c.needle), c.matches) << c.needle;
}

TEST(Discover, GroupsSearchAndFlip) {
  std::vector<CatalogModel> c{variant("Qwen3", "8B", "8b"), variant("Qwen3", "8B", "8b-q8"),
                              variant("Qwen3", "4B", "4b"), variant("Nova", "1B", ""),
                              variant("Nova", "2B", "2b")};
  c[1].quant = "Q8_0";
  // The groups hold pointers to the models in c, so c must not grow or be moved while they are in
  // use.
  auto groups = group_families(c);
  ASSERT_EQ(groups.size(), 3u) << "same family, other tier: two groups; no variant: left out";
  EXPECT_EQ(groups[0].models.size(), 2u);
  // Surrounding spaces are removed and the rest is lower-cased. Input made of spaces gives an
  // empty needle, which filters nothing out, as the last check on groups shows.
  EXPECT_EQ(search_needle("  QWEN "), "qwen");
  EXPECT_EQ(search_needle("   "), "");
  EXPECT_EQ(filter_groups(groups, "qwen").size(), 2u)
      << "the family text keeps its capital, the run id matches lower-cased";
  // Just c[1] has this quant, yet its sibling with the same family and tier comes along, because a
  // match selects the group and not the single variant.
  const auto by_quant = filter_groups(groups, "q8_0");
  ASSERT_EQ(by_quant.size(), 1u);
  EXPECT_EQ(by_quant[0].models.size(), 2u) << "the whole group stays";
  EXPECT_EQ(filter_groups(groups, "").size(), 3u);

  std::vector<CatalogModel> five;
  for (int i = 1; i <= 5; ++i) five.push_back(variant("G" + std::to_string(i), "t", "v"));
  // The two marked groups at the front stay where they are and the rest is reversed, so G3 G4 G5
  // becomes G5 G4 G3 behind G1 G2.
  five[0].memory_tier = data::TierLevel::entry;
  five[1].memory_tier = data::TierLevel::main;
  auto g = group_families(five);
  flip_groups(g);
  std::string order;
  for (const auto& x : g) order += x.models.front()->family;
  EXPECT_EQ(order, "G1G2G5G4G3");
  // Now the first group has no mark, so no marked run stands at the front. G2 still has its mark
  // but is reversed along with the others.
  five[0].memory_tier.reset();
  // The groups are built again because g is already flipped, and a second flip would start from
  // that order.
  g = group_families(five);
  flip_groups(g);
  order.clear();
  for (const auto& x : g) order += x.models.front()->family;
  EXPECT_EQ(order, "G5G4G3G2G1");
}

// Groups keep the order of their first model and their models the list's order, however the
// list interleaves them; a family and tier that only read alike when joined stay apart.
TEST(Discover, GroupsGatherInterleavedVariantsInListOrder) {
  // "ab" with "c" and "a" with "bc" both read "abc" when joined, so family and tier have to be
  // compared separately.
  std::vector<CatalogModel> c{variant("A", "1B", "a1"), variant("B", "1B", "b1"),
                              variant("A", "1B", "a2"), variant("ab", "c", "x"),
                              variant("a", "bc", "y"),  variant("B", "1B", "b2"),
                              variant("A", "2B", "a3"), variant("A", "1B", "a4")};
  const auto groups = group_families(c);
  std::vector<std::string> seen;
  for (const auto& g : groups) {
    std::string line;
    for (const CatalogModel* m : g.models) line += m->variant + " ";
    seen.push_back(line);
  }
  // a1, a2 and a4 stand at positions 0, 2 and 7 and end up in one group. a3 has another tier and
  // first appears at position 6, so its group comes last.
  EXPECT_EQ(seen, (std::vector<std::string>{"a1 a2 a4 ", "b1 b2 ", "x ", "y ", "a3 "}));
}

TEST(Discover, CardDomainKeepsSiblingsOfTheFilteredPage) {
  // A tts model found on the asr page keeps its own domain because the two share that page. A chat
  // model does not belong there, so the filter's domain is used instead. Without a filter the
  // category decides, and an unknown one becomes chat.
  EXPECT_EQ(card_domain(Domain::asr, "tts"), Domain::tts);
  EXPECT_EQ(card_domain(Domain::asr, "chat"), Domain::asr);
  EXPECT_EQ(card_domain(std::nullopt, "mystery"), Domain::chat);
  EXPECT_EQ(card_domain(std::nullopt, "ocr"), Domain::ocr);
  EXPECT_EQ(card_domain(Domain::chat, "code_agent"), Domain::chat);
  EXPECT_EQ(card_domain(Domain::chat, "mystery"), Domain::chat);
}

TEST(Discover, GroupDefaultByRecommendationSuffixAndSize) {
  struct Case {
    std::string name;
    std::string category, params;
    std::vector<std::string> variants;
    std::vector<uint64_t> sizes;
    std::string want;
  };
  // The suffix is preferred before size. Larger models take q4_k_m, while small speech models take
  // q8_0, and "600M" is read as the same size as "0.6B". Without a known suffix the smallest known
  // size wins: in {5, 0, 2} the 0 means unknown, so the third is chosen and not the second.
  const std::vector<Case> cases{
      {"chat 7B", "chat", "7B", {"m-q8_0", "m-q4_k_m", "m-q6_k"}, {}, "m-q4_k_m"},
      {"asr 0.6B", "asr", "0.6B", {"m-q8_0", "m-q4_k_m", "m-q6_k"}, {}, "m-q8_0"},
      {"asr 600M", "asr", "600M", {"m-q4_k_m", "m-q8_0"}, {}, "m-q8_0"},
      {"asr 3B", "asr", "3B", {"m-q8_0", "m-q4_k_m"}, {}, "m-q4_k_m"},
      {"no suffix: smallest known", "chat", "7B", {"a", "b", "c"}, {5, 0, 2}, "c"},
      {"all sizes unknown: first", "chat", "7B", {"a", "b"}, {0, 0}, "a"},
  };
  for (const Case& c : cases) {
    std::vector<CatalogModel> g;
    for (size_t i = 0; i < c.variants.size(); ++i) {
      CatalogModel m = variant("F", "t", c.variants[i], c.sizes.empty() ? 0 : c.sizes[i]);
      m.category = c.category;
      m.params = c.params;
      g.push_back(m);
    }
    // The pointers are collected in a second loop because push_back can move the models while g is
    // still growing.
    std::vector<const CatalogModel*> ptrs;
    for (const auto& m : g) ptrs.push_back(&m);
    EXPECT_EQ(group_default(ptrs).variant, c.want) << c.name;
  }
  std::vector<CatalogModel> g{variant("F", "t", "x-q4_k_m"), variant("F", "t", "y"),
                              variant("F", "t", "z")};
  // The pointers see this change and the one to g[1] below, so the same list is asked again
  // without being rebuilt. The order shown is memory_tier, then more_tier, then the suffix.
  g[2].more_tier = data::TierLevel::main;
  std::vector<const CatalogModel*> ptrs{&g[0], &g[1], &g[2]};
  EXPECT_EQ(group_default(ptrs).variant, "z") << "a second-choice mark beats the suffix";
  g[1].memory_tier = data::TierLevel::entry;
  EXPECT_EQ(group_default(ptrs).variant, "y") << "the recommended variant wins";
}

TEST(Discover, ShownVariantAndRowOrder) {
  // b has size 0, which means unknown, and c and d are equal at 2'000'000'000. On equal sizes the
  // earlier one is the default, so c is expected before d.
  std::vector<CatalogModel> g{variant("F", "t", "a", 5'000'000'000), variant("F", "t", "b", 0),
                              variant("F", "t", "c", 2'000'000'000),
                              variant("F", "t", "d", 2'000'000'000)};
  std::vector<const CatalogModel*> ptrs{&g[0], &g[1], &g[2], &g[3]};
  data::domain::InstalledSet installed{"F-a"};
  EXPECT_EQ(shown_variant(ptrs, {"F-b"}, installed).variant, "b") << "the current one first";
  EXPECT_EQ(shown_variant(ptrs, {}, installed).variant, "a") << "then an installed one";
  EXPECT_EQ(shown_variant(ptrs, {}, {}).variant, "c") << "else the default (smallest) when it runs";
  // An empty HostBlock is enough to rule c out, since its presence counts and not its code. With a
  // and b unsupported by the engine, d is the one left that can run.
  g[2].host_block = data::HostBlock{};
  g[0].engine_supported = false;
  g[1].engine_supported = false;
  EXPECT_EQ(shown_variant(ptrs, {}, {}).variant, "d") << "then the first runnable one";
  std::string order;
  // The chosen variant leads and the others follow by size: d first, then c with 2 GB, a with 5 GB
  // and b last because its size is unknown. Whether a variant can run does not change its place
  // here.
  for (const auto* m : ordered_quants(ptrs, g[3])) order += m->variant;
  EXPECT_EQ(order, "dcab");
}

}  // namespace

}  // namespace models_rules_test
