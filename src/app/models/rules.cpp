/*
 * Turns catalog entries and plain fact structs into labels, ids and lists that a view can paint,
 * keeping nothing between calls but one scratch buffer for searching. The control of a model comes
 * from a chain of checks in primary_action where the first hit wins, so their order is the
 * behaviour. My-models data goes through gather_mine, then shown_tab picks a list and disk_total
 * sums one. Discover data goes through group_families and filter_groups, after which group_default
 * and shown_variant pick one member of a group. Entries and groups hold pointers into the caller's
 * catalog and local lists, which must stay alive and unmoved while the results are used.
 */
#include "app/models/rules.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <unordered_map>

#include "data/catalog.h"
#include "data/catalog_model.h"
#include "data/models_view.h"
#include "data/text.h"
#include "support/text.h"
#include "texts/i18n.h"
#include "texts/warning.h"

namespace vestral_desktop::app::models {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    // The test is on the text so far, not on the position: empty leading parts add no separator,
    // but an empty part further on still does.
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

std::string str(std::string_view s) { return std::string(s); }

// 0 (no size sent) sorts as the largest.
uint64_t size_key(const CatalogModel& m) {
  return m.size_bytes == 0 ? std::numeric_limits<uint64_t>::max() : m.size_bytes;
}

}  // namespace

// ---- Text helpers ----

std::string human_size(uint64_t n) {
  if (n == 0) return {};
  // Integer division cuts rather than rounds: 1,999 bytes give "1KB" and 999,999,999 give "999MB".
  // Below 1,000 bytes the quotient is 0, which the max lifts to 1.
  if (n < 1'000'000) return std::to_string(std::max<uint64_t>(n / 1000, 1)) + "KB";
  if (n < 1'000'000'000) return std::to_string(n / 1'000'000) + "MB";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1fGB", static_cast<double>(n) / 1e9);
  return buf;
}

std::string_view discover_sort_arrow(std::string_view sort, bool reversed) {
  const bool descending = sort == "fit" || sort == "added" || sort == "popularity";
  // These three keys run from high to low by default, so reversing flips them to "↑". Any other
  // key starts at "↑" and turns to "↓" when reversed.
  return descending != reversed ? "↓" : "↑";
}

std::string run_id(const CatalogModel& m) {
  if (!m.family.empty() && !m.variant.empty()) return m.family + ":" + m.variant;
  return m.id;
}

std::string_view cap_id_key(Domain d) {
  if (d == Domain::embed) return "search";
  if (d == Domain::code_agent) return "code";
  return data::domain::key(d);
}

size_t display_rank(Domain d) {
  static constexpr std::array<Domain, 16> ORDER{
      Domain::translate, Domain::asr,          Domain::ocr,        Domain::chat,
      Domain::write,     Domain::embed,        Domain::code_agent, Domain::research,
      Domain::image,     Domain::vision,       Domain::tts,        Domain::decision,
      Domain::duplex,    Domain::life_science, Domain::video,      Domain::music};
  // A domain missing from ORDER gets 16, one past the last rank, and so sorts behind the listed
  // ones.
  return static_cast<size_t>(std::find(ORDER.begin(), ORDER.end(), d) - ORDER.begin());
}

// ---- Pager ----

PageWindow page_window(size_t count, uint64_t stored) {
  PageWindow w;
  // Rounds up, and the max keeps one page for an empty list so that pages - 1 below cannot wrap.
  // With 12 rows and a stored page of 9: pages is 3, page is clamped to 2, and the window is rows
  // 10 to 12, with `to` exclusive.
  w.pages = std::max<uint64_t>((count + PAGE_SIZE - 1) / PAGE_SIZE, 1);
  w.page = std::min(stored, w.pages - 1);
  // Both ends are capped at count, so an empty list gives from = to = 0 and the window can be used
  // to slice without further checks.
  w.from = std::min(count, static_cast<size_t>(w.page) * PAGE_SIZE);
  w.to = std::min(count, w.from + PAGE_SIZE);
  return w;
}

std::vector<std::optional<uint64_t>> pager_cells(uint64_t c, uint64_t p) {
  // First page, last page and current page; the set sorts them and drops duplicates, such as when
  // the current page is the first. The current page is not clamped here, so pass the page that
  // page_window returned.
  std::set<uint64_t> nums{0, p == 0 ? 0 : p - 1, c};
  if (c >= 1) nums.insert(c - 1);
  if (c + 1 < p) nums.insert(c + 1);
  std::vector<std::optional<uint64_t>> out;
  std::optional<uint64_t> prev;
  for (uint64_t n : nums) {
    // A jump of more than one puts a single ellipsis in the gap. With current 5 of 10 pages the
    // set is 0, 4, 5, 6, 9 and the cells are 0, none, 4, 5, 6, none, 9. A gap of just one page
    // also becomes an ellipsis.
    if (prev && n > *prev + 1) out.emplace_back(std::nullopt);
    out.emplace_back(n);
    prev = n;
  }
  return out;
}

// ---- The control of one catalog model ----

namespace {

std::string join_id(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '-';
    out += p;
  }
  return out;
}

// Companions are exempt, so an add-on is not held back by engine support.
bool needs_engine(const CatalogModel& m) { return !m.engine_supported && !m.companion; }

// A pill with no id and no tip that cannot be clicked; use grey_why when the user needs a tooltip,
// since that one carries an id.
Action grey(ActionKind kind, std::string_view key) {
  return Action{.kind = kind, .label = str(i18n::tr(key))};
}

Action grey_why(ActionKind kind, std::string id, std::string_view key, std::string_view tip_key) {
  return Action{.kind = kind,
                .id = std::move(id),
                .label = str(i18n::tr(key)),
                .tip = str(i18n::tr(tip_key))};
}

Action needs_engine_pill(std::string_view scope, const CatalogModel& m) {
  return grey_why(ActionKind::NeedsEngine, join_id({"needeng", scope, m.id}),
                  "models.needs_engine_update", "models.tip_needs_engine_update");
}

std::string_view host_pill_key(std::string_view code) {
  if (code.empty()) return "host.pill_unavailable";
  if (code == "host_chip") return "host.pill_chip";
  if (code == "host_memory") return "models.cant_run_action";
  if (code == "host_platform") return "host.pill_platform";
  // A code not listed above falls back to the engine update text, while an empty code gets the
  // general "unavailable" one.
  return "models.needs_engine_update";
}

// Reads m.host_block without a check, so callers must have tested that it is set.
Action host_pill(std::string_view scope, const CatalogModel& m) {
  return Action{.kind = ActionKind::HostBlock,
                .id = join_id({"hostblk", scope, m.id}),
                .label = str(i18n::tr(host_pill_key(m.host_block->code))),
                .tip = m.host_block->tip(m.min_memory_gb)};
}

std::optional<UpdateControl> update_control(std::string_view scope, std::string_view cap,
                                            const CatalogModel& m, const ActionFacts& f) {
  // No fact set or no entry for this model means no update control at all, whatever is
  // downloading.
  if (!f.updates || !f.updates->contains(m.id)) return std::nullopt;
  UpdateControl u;
  if (!f.downloading) {
    u.kind = UpdateControl::Kind::Button;
    u.id = join_id({"upd", scope, cap, m.id});
    u.label = str(i18n::tr("models.action_update"));
  } else if (*f.downloading != m.id) {
    // Another model holds the download, so this one shows a waiting pill with the reason in its
    // tip.
    u.kind = UpdateControl::Kind::Wait;
    u.id = join_id({"updwait", scope, cap, m.id});
    u.label = str(i18n::tr("models.dl_wait"));
    u.tip = str(i18n::tr("models.tip_dl_wait"));
  } else {
    // This model's own download: no id for the pill, only one for its cancel button. The
    // capability is part of the ids here, so a model shown under two capabilities gets different
    // ones.
    u.kind = UpdateControl::Kind::Busy;
    u.label = f.busy_label;
    u.cancel_id = join_id({"updcancel", scope, cap, m.id});
  }
  return u;
}

// The start, switching or in-use part for an installed model that already passed the engine, host
// and companion checks of primary_action.
Action start_area(std::string_view scope, Domain cap, const CatalogModel& m, const ActionFacts& f) {
  const std::string_view ck = cap_id_key(cap);
  // An empty category passes this test; only one that is set but maps to no domain ends here.
  if (!m.category.empty() && !data::domain::for_category(m.category))
    return grey(ActionKind::NoLanding, "models.no_landing");
  if (f.switching == m.id) return grey(ActionKind::Switching, "models.switching");
  // Asked before the general switching test below, so the in-use chip stays clickable while some
  // other model is being applied.
  if (f.current) {
    Action a{
        .kind = ActionKind::InUse, .id = join_id({"inuse", scope, ck, m.id}), .clickable = true};
    // One model can serve several writing modes, so the chip names them, joined with the
    // translated separator. With no modes given it falls back to the plain in-use label.
    if (cap == Domain::write && !f.write_modes.empty()) {
      std::vector<std::string> labels;
      for (auto mode : f.write_modes) labels.emplace_back(data::write_mode::label(mode));
      a.label =
          i18n::trf("models.in_use_sub", {{"s", join(labels, i18n::tr("models.in_use_sep"))}});
    } else {
      a.label = str(i18n::tr("models.in_use"));
    }
    a.tip = i18n::trf("models.in_use_goto", {{"d", data::domain::name(cap)}});
    return a;
  }
  // The switch to this very model returned earlier, so a set value here means another model is
  // being applied. Start is held back until that, or the applying of the writing defaults, is
  // over.
  if (f.switching || f.write_defaults_applying)
    return grey(ActionKind::StartGrey, "models.action_start");
  return Action{.kind = ActionKind::Start,
                .id = join_id({"start", scope, ck, m.id}),
                .label = str(i18n::tr("models.action_start")),
                .clickable = true,
                .outlined = scope == "mine"};
}

}  // namespace

// Decides in two halves, installed and not installed, each with its own order of checks. Moving a
// check changes which reason the user sees when several hold at once.
Action primary_action(std::string_view scope, Domain cap, const CatalogModel& m,
                      const ActionFacts& f) {
  // A null installed set counts as "not installed", so the install half decides.
  const bool installed = f.installed && !f.installed->empty() && f.installed->contains(m.id);
  if (installed) {
    if (needs_engine(m)) return needs_engine_pill(scope, m);
    // An installed companion skips the host check and reports itself ready; one that is not
    // installed still meets the host check further down.
    if (m.host_block && !m.companion) return host_pill(scope, m);
    if (m.companion) return grey(ActionKind::Companion, "models.companion_ready");
    Action a = start_area(scope, cap, m, f);
    // The update control rides on the start area only, so installed models stopped by the checks
    // above do not offer an update.
    a.update = update_control(scope, cap_id_key(cap), m, f);
    return a;
  }
  if (!m.ready) return grey(ActionKind::Soon, "models.action_soon");
  // Comes before the engine, host and memory checks so that a download under way keeps its
  // progress label and cancel button even if one of those would block the model.
  if (f.downloading == m.id)
    return Action{.kind = ActionKind::Busy,
                  .label = f.busy_label,
                  .cancel_id = join_id({"dlcancel", scope, m.id})};
  if (needs_engine(m)) return needs_engine_pill(scope, m);
  if (m.host_block) return host_pill(scope, m);
  if (m.fit_level == data::FitLevel::cant_run)
    return grey_why(ActionKind::CantRun, join_id({"cantrun", scope, m.id}),
                    "models.cant_run_action", "models.tip_cant_run");
  // Reached only for a model with no blocker, so one that cannot run says so instead of asking the
  // user to wait.
  if (f.downloading)
    return grey_why(ActionKind::Wait, join_id({"dlwait", scope, m.id}), "models.dl_wait",
                    "models.tip_dl_wait");
  // The update set can name a model that the installed set lacks; the button then reads "update"
  // though its kind and id remain those of a download.
  const bool update = f.updates && f.updates->contains(m.id);
  return Action{.kind = ActionKind::Download,
                .id = join_id({"dl", scope, cap_id_key(cap), m.id}),
                .label = str(i18n::tr(update ? "models.action_update" : "models.action_install")),
                .clickable = true};
}

Action use_action(std::string_view prefix, std::string_view id, Domain cap, bool current,
                  bool switching_to_it) {
  // A model that is both current and being switched to keeps its in-use chip, but the chip is not
  // clickable until the switch ends.
  if (switching_to_it && !current) return grey(ActionKind::Switching, "models.switching");
  if (current)
    return Action{.kind = ActionKind::InUse,
                  .id = join_id({prefix, "inuse", id}),
                  .label = str(i18n::tr("models.in_use")),
                  .tip = i18n::trf("models.in_use_goto", {{"d", data::domain::name(cap)}}),
                  .clickable = !switching_to_it};
  return Action{.kind = ActionKind::Start,
                .id = join_id({prefix, "use", id}),
                .label = str(i18n::tr("models.use")),
                .clickable = true,
                .outlined = true};
}

std::string spec_line(const CatalogModel& m) {
  std::vector<std::string> parts;
  // Quant wins over params, and with neither the line starts at the size. Size is dropped when it
  // is 0; minimum memory is shown in any case, so the line is not empty.
  if (!m.quant.empty())
    parts.push_back(i18n::trf("models.spec_quant_only", {{"quant", m.quant}}));
  else if (!m.params.empty())
    parts.push_back(m.params);
  if (m.size_bytes != 0) parts.push_back(human_size(m.size_bytes));
  parts.push_back(i18n::trf("models.spec_min_ram", {{"gb", std::to_string(m.min_memory_gb)}}));
  return join(parts, " · ");
}

std::string spec_tip(const CatalogModel& m) {
  std::string tip = str(i18n::tr("models.tip_spec"));
  if (!m.license) return tip;
  tip += "\n" +
         i18n::trf("models.license.tip", {{"name", dessaro_core::text::isolate(m.license->name)}});
  // The caveat is added only for a licence without a mark of its own; without a licence the tip
  // ends at the spec hint above.
  if (m.license->mark == data::license::LicenseMark::None && m.license->caveat)
    tip += "（" + *m.license->caveat + "）";
  return tip;
}

// The first match wins: a host block hides everything else, and a slow host hides both fit levels.
// No note means nothing to warn about in these fields.
std::optional<FitNote> fit_exception(const CatalogModel& m) {
  if (m.host_block)
    return FitNote{.label = i18n::warning_line(m.host_block->tip(m.min_memory_gb)), .bad = true};
  if (m.host_slow)
    return FitNote{.id = "slow-" + m.id,
                   .label = str(i18n::tr("models.fit.slow")),
                   .tip = str(i18n::tr("models.fit.slow_tip"))};
  if (m.fit_level == data::FitLevel::strained)
    return FitNote{.label = str(i18n::tr("models.fit.strained"))};
  if (m.fit_level == data::FitLevel::cant_run)
    return FitNote{.label = str(i18n::tr("models.fit.cant")), .bad = true};
  return std::nullopt;
}

// ---- My models ----

std::string_view mine_tab_key(MineTab t) {
  switch (t) {
    case MineTab::InUse:
      return "inuse";
    case MineTab::Downloaded:
      return "downloaded";
    case MineTab::Exclusive:
      return "exclusive";
  }
  // Reached for a value outside the enum, such as a bad cast from a stored number; MineLists::of
  // falls back to the same tab.
  return "inuse";
}

const std::vector<MineEntry>& MineLists::of(MineTab t) const {
  switch (t) {
    case MineTab::InUse:
      return in_use;
    case MineTab::Downloaded:
      return downloaded;
    case MineTab::Exclusive:
      return exclusive;
  }
  return in_use;
}

namespace {

bool name_less(const MineEntry& a, const MineEntry& b) { return a.name < b.name; }

void sort_by_capability(std::vector<MineEntry>& list) {
  std::stable_sort(list.begin(), list.end(), [](const MineEntry& a, const MineEntry& b) {
    // 99 lies above any rank display_rank can return, the highest being 16, so entries without a
    // capability go last.
    const size_t ra = a.cap ? display_rank(*a.cap) : 99, rb = b.cap ? display_rank(*b.cap) : 99;
    if (ra != rb) return ra < rb;
    return name_less(a, b);
  });
}

}  // namespace

MineLists gather_mine(const MineFacts& f) {
  MineLists out;
  auto has_local_id = [&](const std::string& id) {
    auto same = [&](const LocalEntry& e) { return e.id == id; };
    return std::ranges::any_of(f.fine_tuned, same) || std::ranges::any_of(f.imported, same);
  };
  std::vector<const CatalogModel*> kept;
  if (f.installed && !f.installed->empty())
    for (const CatalogModel& m : f.catalog)
      if (f.installed->contains(m.id)) kept.push_back(&m);
  // Named together: one walk of the catalog for all, however large it is.
  std::vector<std::string> names = data::models_view::family_display_names(f.catalog, kept);
  // names runs parallel to kept, so both must be read with the same index; each name is moved out
  // once.
  for (size_t i = 0; i < kept.size(); ++i) {
    const CatalogModel& m = *kept[i];
    MineEntry e;
    e.model = &m;
    e.name = std::move(names[i]);
    e.bytes = m.size_bytes;
    const auto d = data::domain::for_category(m.category);
    if (!d) {
      // A local list already knows this id, so an orphan row would show the model twice. The check
      // ignores whether the local entry is installed.
      if (has_local_id(m.id)) continue;
      e.kind = MineEntry::Kind::Orphan;
      e.key = "orphan-" + run_id(m);
      out.downloaded.push_back(std::move(e));
      continue;
    }
    e.key = "mine-" + run_id(m);
    // The model's own capability is asked first; only when it is not current there do the writing
    // models count, and then the row is filed under write rather than under its own category.
    if (f.is_current && f.is_current(*d, m.id)) {
      e.cap = d;
      out.in_use.push_back(std::move(e));
    } else if (std::ranges::find(f.write_models, m.id) != f.write_models.end()) {
      e.cap = Domain::write;
      out.in_use.push_back(std::move(e));
    } else {
      e.cap = d;
      out.downloaded.push_back(std::move(e));
    }
  }
  auto locals = [&](std::span<const LocalEntry> list, MineEntry::Kind kind, std::string_view pre,
                    bool empty_is_chat) {
    for (const LocalEntry& l : list) {
      if (!l.installed) continue;
      const std::string cat = l.category.empty() && empty_is_chat ? "chat" : l.category;
      const auto d = data::domain::for_category(cat);
      if (!d) continue;
      MineEntry e{.kind = kind,
                  .local = &l,
                  .cap = d,
                  .name = l.name,
                  .key = str(pre) + "-" + l.id,
                  .bytes = l.bytes};
      out.exclusive.push_back(e);
      // Local models are matched by the path that runs the capability, not by id. The entry is
      // copied into both lists, so later sorting of one leaves the other alone.
      if (f.running_path && f.running_path(*d) == l.path) out.in_use.push_back(e);
    }
  };
  locals(f.fine_tuned, MineEntry::Kind::FineTuned, "myft", false);
  locals(f.imported, MineEntry::Kind::Imported, "myimp", true);

  sort_by_capability(out.in_use);
  sort_by_capability(out.exclusive);
  std::stable_sort(out.downloaded.begin(), out.downloaded.end(),
                   [](const MineEntry& a, const MineEntry& b) {
                     const bool oa = a.kind == MineEntry::Kind::Orphan;
                     const bool ob = b.kind == MineEntry::Kind::Orphan;
                     // Orphans go behind all catalog models: when just one of the two is an
                     // orphan, a comes first exactly if b is the orphan.
                     if (oa != ob) return ob;
                     auto at = [](const MineEntry& e) -> std::optional<uint64_t> {
                       return e.model && e.kind == MineEntry::Kind::Catalog ? e.model->installed_at
                                                                            : std::nullopt;
                     };
                     const auto ta = at(a), tb = at(b);
                     // Models with an install time come before those without; among the timed ones
                     // the newest is first. Equal or missing times fall through to the name, which
                     // keeps the order strict as the sort requires.
                     if (ta.has_value() != tb.has_value()) return ta.has_value();
                     if (ta && *ta != *tb) return *ta > *tb;
                     return name_less(a, b);
                   });
  return out;
}

std::optional<MineTab> shown_tab(const MineLists& lists, std::optional<MineTab> stored) {
  if (lists.empty()) return std::nullopt;
  // A stored tab is kept even when its own list is empty, as long as some other list has entries;
  // the view then has an empty list to show.
  if (stored) return stored;
  for (MineTab t : {MineTab::InUse, MineTab::Downloaded, MineTab::Exclusive})
    if (!lists.of(t).empty()) return t;
  return std::nullopt;
}

std::optional<std::string> disk_total(const std::vector<MineEntry>& list) {
  uint64_t sum = 0;
  // Entries with no known size add 0, so the total can be lower than the real use. Pass one list
  // at a time: a running local model sits in two of them.
  for (const MineEntry& e : list) sum += e.bytes;
  if (sum == 0) return std::nullopt;
  return i18n::trf("models.mine.total_disk", {{"size", human_size(sum)}});
}

std::optional<std::string> storage_label(const std::optional<std::string>& root) {
  if (!root) return std::nullopt;
  return str(i18n::tr(*root == "builtin" ? "models.loc.builtin" : "models.loc.external"));
}

std::optional<std::string> right_meta(const std::optional<std::string>& root, uint64_t bytes) {
  std::vector<std::string> parts;
  if (auto label = storage_label(root)) parts.push_back(*label);
  if (bytes != 0) parts.push_back(human_size(bytes));
  if (parts.empty()) return std::nullopt;
  return join(parts, " · ");
}

std::string mem_typical(double mb) {
  char buf[32];
  // The input is in megabytes with decimal steps: 4300 gives "4.3GB" and 850.4 gives "850MB".
  if (mb >= 1000)
    std::snprintf(buf, sizeof buf, "%.1fGB", mb / 1000);
  else
    std::snprintf(buf, sizeof buf, "%.0fMB", mb);
  return i18n::trf("models.mine.mem_typical", {{"size", buf}});
}

// ---- Discover ----

std::string discover_class(std::string_view c) {
  if (c == "tts" || c == "duplex") return "asr";
  if (c == "video" || c == "music") return "image";
  if (c == "vision") return "ocr";
  if (c == "code_agent") return "chat";
  if (c == "life_science") return "research";
  return str(c);
}

namespace {
size_t chip_rank(std::string_view cls) {
  static constexpr std::array<std::string_view, 9> ORDER{
      "translate", "asr", "ocr", "chat", "decision", "embed", "image", "research", "write"};
  // A class outside ORDER ranks 9, after the known ones. The stable sort in discover_chip_keys
  // then leaves such classes in the order the catalog first named them.
  return static_cast<size_t>(std::find(ORDER.begin(), ORDER.end(), cls) - ORDER.begin());
}
}  // namespace

std::vector<std::string> discover_chip_keys(std::span<const CatalogModel> catalog) {
  std::vector<std::string> keys;
  for (const CatalogModel& m : catalog) {
    std::string cls = discover_class(m.category);
    if (cls.empty() || std::ranges::find(keys, cls) != keys.end()) continue;
    keys.push_back(std::move(cls));
  }
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return chip_rank(a) < chip_rank(b);
  });
  return keys;
}

std::string chip_label(const std::string& cls) {
  if (const auto d = data::domain::for_category(cls)) return str(data::domain::page_title(*d));
  // A class that maps to no domain is shown by its raw key.
  return cls;
}

std::vector<FamilyGroup> group_families(std::span<const CatalogModel> models) {
  std::vector<FamilyGroup> groups;
  // Each family and tier finds its group at once: a list of 100,000 models holds tens of
  // thousands of groups.
  std::unordered_map<std::string, size_t> index;
  std::string key;
  for (const CatalogModel& m : models) {
    // Without family, tier and variant a model cannot be placed on a card, so it appears in no
    // group.
    if (m.family.empty() || m.tier.empty() || m.variant.empty()) continue;
    // The length in front keeps the border between family and tier: "ab" with "c" gives "2:abc"
    // and "a" with "bc" gives "1:abc", which would otherwise be one key.
    key = std::to_string(m.family.size()) + ":" + m.family + m.tier;
    // Stores the position the new group is about to take. A position stays valid when the vector
    // grows, where a pointer to a group would not.
    const auto [it, added] = index.try_emplace(key, groups.size());
    if (added)
      groups.push_back(FamilyGroup{{&m}});
    else
      groups[it->second].models.push_back(&m);
  }
  return groups;
}

// Every search below lowers the text but not the needle, so a needle has to pass through here
// first.
std::string search_needle(std::string_view text) {
  return data::text::to_lower(data::text::trim(text));
}

namespace {
// Whether the lower case of `parts` put together holds `needle`. A keystroke asks it of every
// model in the catalogue: the text is put together in one buffer kept across calls, and plain
// ASCII (nearly every name) is lowered in place rather than through a new string.
bool lower_contains(std::initializer_list<std::string_view> parts, std::string_view needle) {
  thread_local std::string joined;
  joined.clear();
  for (std::string_view p : parts) joined += p;
  bool ascii = true;
  for (char& c : joined) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ascii) return contains(joined, needle);
  // By now joined may be lowered up to the first non-ASCII byte, so the text is built again from
  // the untouched parts and lowered in full.
  std::string whole;
  for (std::string_view p : parts) whole += p;
  return contains(data::text::to_lower(whole), needle);
}
}  // namespace

bool variant_matches(const CatalogModel& m, std::string_view needle) {
  // Quant and run id are searched apart, so a needle cannot match across the two. Typing
  // "family:variant" with the colon does match.
  return lower_contains({m.quant}, needle) || lower_contains({m.family, ":", m.variant}, needle);
}

std::vector<FamilyGroup> filter_groups(std::vector<FamilyGroup> groups, std::string_view needle) {
  if (needle.empty()) return groups;
  std::erase_if(groups, [&](const FamilyGroup& g) {
    // Compares the family as spelled, a quick way out for lower-case names; a family with capitals
    // is still found through variant_matches. Groups must have a member, as those from
    // group_families do. One hit keeps the whole group, not just the matching variant.
    if (contains(g.models.front()->family, needle)) return false;
    return std::ranges::none_of(g.models,
                                [&](const CatalogModel* m) { return variant_matches(*m, needle); });
  });
  return groups;
}

void flip_groups(std::vector<FamilyGroup>& groups) {
  // Finds the first group without a memory tier; everything from there on is reversed, later
  // recommended groups included. With R for recommended, R1 A R2 B becomes R1 B R2 A. If all
  // groups are recommended nothing moves.
  auto head = std::ranges::find_if(groups, [](const FamilyGroup& g) {
    return std::ranges::none_of(g.models,
                                [](const CatalogModel* m) { return m->memory_tier.has_value(); });
  });
  std::reverse(head, groups.end());
}

// Picks the domain a card acts under from the task filter q and the model's category. Without a
// filter it is the model's own domain, or chat if it has none.
Domain card_domain(std::optional<Domain> q, std::string_view category) {
  const auto d = data::domain::for_category(category);
  if (!q) return d.value_or(Domain::chat);
  if (!d) return *q;
  auto root = [](Domain x) {
    return data::domain::for_category(discover_class(data::domain::key(x))).value_or(x);
  };
  // Compares the chip classes of both. When they differ, the model is listed under a task other
  // than its own class, and the task wins.
  if (root(*d) != root(*q)) return *q;
  auto fold = [](Domain x) { return x == Domain::code_agent ? Domain::chat : x; };
  // Within one class the model's own domain is the finer answer: filter asr with a tts model gives
  // tts. Chat and code_agent count as equal here, so for that pair the filter stays.
  return fold(*d) == fold(*q) ? *q : *d;
}

// Needs at least one model. A memory tier wins, then a more tier, then the preferred quant by
// variant suffix, then the smallest download.
const CatalogModel& group_default(std::span<const CatalogModel* const> models) {
  for (const CatalogModel* m : models)
    if (m->memory_tier) return *m;
  for (const CatalogModel* m : models)
    if (m->more_tier) return *m;
  std::vector<const CatalogModel*> cands;
  for (const CatalogModel* m : models)
    if (!m->derived) cands.push_back(m);
  // When all members are derived there is nothing better to choose from, so they all become
  // candidates again.
  if (cands.empty()) cands.assign(models.begin(), models.end());
  const CatalogModel& first = *cands.front();
  std::string suffix = "-q4_k_m";
  static constexpr std::array<std::string_view, 4> SMALL{"asr", "ocr", "code_agent", "embed"};
  if (std::ranges::find(SMALL, first.category) != SMALL.end()) {
    // Small models of these categories prefer the larger quant: 1.7 billion parameters give
    // "-q8_0", while exactly 3.0 or an unreadable text keeps "-q4_k_m". The first candidate's
    // category and params decide for the whole group.
    const auto b = data::engine_status::parse_params_b(first.params);
    if (b && *b < 3.0) suffix = "-q8_0";
  }
  for (const CatalogModel* m : cands)
    if (data::text::to_lower(m->variant).ends_with(suffix)) return *m;
  const CatalogModel* best = cands.front();
  // Unknown sizes count as the largest through size_key, so they win only if no candidate has a
  // size. On a tie the earlier one stays.
  for (const CatalogModel* m : cands)
    if (size_key(*m) < size_key(*best)) best = m;
  return *best;
}

const CatalogModel& shown_variant(std::span<const CatalogModel* const> models,
                                  const std::vector<std::string>& current_ids,
                                  const data::domain::InstalledSet& installed) {
  // A current model outranks everything, so the card shows what is in use; with several, the first
  // in group order is taken, not the first in current_ids.
  for (const CatalogModel* m : models)
    if (std::ranges::find(current_ids, m->id) != current_ids.end()) return *m;
  const CatalogModel& def = group_default(models);
  // Installed variants come before runnable ones, the default first among them, so a card does not
  // offer a download while another variant is already on disk.
  if (installed.contains(def.id)) return def;
  for (const CatalogModel* m : models)
    if (installed.contains(m->id)) return *m;
  auto runnable = [](const CatalogModel& m) { return m.engine_supported && !m.host_block; };
  if (runnable(def)) return def;
  for (const CatalogModel* m : models)
    if (runnable(*m)) return *m;
  // Nothing is installed or runnable: the default is shown anyway, and primary_action gives the
  // reason it is blocked.
  return def;
}

std::vector<const CatalogModel*> ordered_quants(std::span<const CatalogModel* const> models,
                                                const CatalogModel& shown) {
  std::vector<const CatalogModel*> out(models.begin(), models.end());
  std::stable_sort(out.begin(), out.end(), [&](const CatalogModel* a, const CatalogModel* b) {
    const bool sa = a->id == shown.id, sb = b->id == shown.id;
    // The shown variant leads whatever its size; the rest go from small to large with unknown
    // sizes at the end, and equal sizes keep their group order.
    if (sa != sb) return sa;
    return size_key(*a) < size_key(*b);
  });
  return out;
}

}  // namespace vestral_desktop::app::models
