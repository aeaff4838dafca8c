/*
 * Turns small snapshots of the app's state into what a capability page shows. page_root folds
 * related capabilities onto one page and feature_of picks the feature on it from the sub-page
 * fields; the slow notice and the gate banner are then tied to one feature. For the model bar,
 * shown_model names a model and model_state grades it. Nothing here changes the app's state, and
 * the order of the early returns is the priority among competing banners, models and states.
 */
#include "app/capability/rules.h"

#include <cmath>
#include <limits>

#include "app/selection/rules.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::capability {

// Each page named here maps to itself, so applying the function twice gives the same answer and
// callers may pass a page or a feature.
Domain page_root(Domain d) {
  switch (d) {
    case Domain::code_agent:
      return Domain::chat;
    case Domain::vision:
      return Domain::ocr;
    case Domain::tts:
    case Domain::duplex:
      return Domain::asr;
    case Domain::life_science:
      return Domain::research;
    case Domain::video:
    case Domain::music:
      return Domain::image;
    default:
      return d;
  }
}

namespace {
bool on_life_science(const SubPages& sub) {
  const auto tab = selection::pick_research_tab(sub.research_tab);
  return tab && *tab == "life_science";
}
bool on_science(const SubPages& sub) {
  const auto tab = selection::pick_research_tab(sub.research_tab);
  return tab && *tab == "science";
}
}  // namespace

// The root is folded first, so asking for tts with voice_sub 0 gives asr: the open tab wins over
// the capability named. A sub value without a case of its own, such as voice_sub 3, falls back to
// the page's first feature.
Domain feature_of(Domain root, const SubPages& sub) {
  switch (page_root(root)) {
    case Domain::asr:
      return sub.voice_sub == 1 ? Domain::tts : sub.voice_sub == 2 ? Domain::duplex : Domain::asr;
    case Domain::ocr:
      return sub.vision_tab != 0 ? Domain::vision : Domain::ocr;
    case Domain::research:
      return on_life_science(sub) ? Domain::life_science : Domain::research;
    case Domain::image:
      return sub.media_sub == 1   ? Domain::video
             : sub.media_sub == 2 ? Domain::music
                                  : Domain::image;
    default:
      return page_root(root);
  }
}

// The science tab has no Domain value of its own: feature_of answers research for it, so the
// feature alone cannot tell and the tab has to be looked at as well.
bool is_convo_page(Domain root, Domain feature, const SubPages& sub) {
  if (feature == Domain::chat || feature == Domain::vision) return true;
  return page_root(root) == Domain::research && on_science(sub);
}

std::string_view subtitle_key(Domain feature) {
  switch (feature) {
    case Domain::translate:
      return "cap.subtitle.translate";
    case Domain::asr:
      return "cap.subtitle.asr";
    case Domain::tts:
      return "cap.subtitle.tts";
    case Domain::duplex:
      return "cap.subtitle.duplex";
    case Domain::ocr:
      return "cap.subtitle.ocr";
    case Domain::vision:
      return "cap.subtitle.vision_qa";
    case Domain::chat:
    case Domain::code_agent:
      return "caps.general_desc";
    case Domain::write:
      return "cap.subtitle.write";
    case Domain::embed:
      return "cap.subtitle.search";
    case Domain::research:
    case Domain::life_science:
      return "cap.subtitle.research";
    case Domain::image:
      return "cap.subtitle.image";
    case Domain::video:
      return "cap.subtitle.video";
    case Domain::music:
      return "cap.subtitle.music";
    case Domain::decision:
      return "cap.subtitle.decision";
  }
  // Reached only by a value outside the enumerators, as the switch has a case for each of them.
  return "cap.subtitle.translate";
}

std::string_view display_key(Domain d) {
  // The name a capability has in the texts ("cap.name.search"), not its engine key ("embed"):
  // element ids and the gate banner's {cap} then name a capability by one list.
  constexpr std::string_view NAME = "cap.name.";
  const std::string_view key = data::domain::name_key(d);
  return key.starts_with(NAME) ? key.substr(NAME.size()) : data::domain::key(d);
}

// ---- Engine banners ----

std::optional<serve::SlowNotice> slow_notice_for(const EnginePicture& e, Domain feature) {
  // An empty loaded_domain never equals a feature, so a model loaded without a known capability
  // gets no notice.
  if (!e.loaded_id || !e.running || e.degraded || e.loaded_domain != feature) return std::nullopt;
  // The kinds are the outer loop so that their order decides, not the order of the notices: a
  // CpuFallback listed after an OffloadDegraded for the same model still wins.
  for (const auto kind : {serve::SlowKind::CpuFallback, serve::SlowKind::OffloadDegraded})
    for (const auto& n : e.slow)
      if (n.kind == kind && n.model == *e.loaded_id) return n;
  return std::nullopt;
}

EngineBanners engine_banners(const EnginePicture& e, Domain feature) {
  EngineBanners b;
  b.degraded = e.degraded;
  b.safe_mode = e.safe_mode;
  b.slow = slow_notice_for(e, feature);
  // The CPU note gives way to a slow notice, so the two never stand together. The search page does
  // not show it at all.
  b.cpu_note = !b.slow && feature != Domain::embed && e.running && e.on_cpu && e.loaded_id &&
               e.loaded_domain == feature;
  b.restart_error = e.restart_error && (b.degraded || b.slow);
  return b;
}

// With 61000 ms left, 61000 / 60000 is 1 and the remainder adds one, giving 2; exactly 120000 ms
// also gives 2. A deadline already past counts as 0 left, which keeps the unsigned subtraction
// from wrapping, and is shown as 1. Testing the remainder, rather than adding 59999 first, cannot
// overflow.
uint64_t safe_mode_minutes(uint64_t until_ms, uint64_t now_ms) {
  const uint64_t left = until_ms > now_ms ? until_ms - now_ms : 0;
  const uint64_t minutes = left / 60'000 + (left % 60'000 != 0 ? 1 : 0);
  return minutes == 0 ? 1 : minutes;
}

// A ready-made time text wins over the deadline in milliseconds; with neither, the line says that
// safe mode is forced and names no time.
i18n::Message safe_mode_line(const serve::SafeMode& s, uint64_t now_ms) {
  if (s.until_text) return i18n::Message::trf("cap.safemode.until", {{"t", *s.until_text}});
  if (s.until_ms)
    return i18n::Message::trf("cap.safemode.left",
                              {{"n", std::to_string(safe_mode_minutes(*s.until_ms, now_ms))}});
  return i18n::Message::tr("cap.safemode.forced");
}

// ---- Gate banner ----

std::string gate_label(std::span<const data::CatalogModel> catalog, std::string_view id) {
  for (const auto& m : catalog) {
    if (m.id != id) continue;
    // Only the first entry with this id counts; without a parameter size the bare id is returned,
    // as for a model the catalog lacks.
    if (m.params.empty()) break;
    return std::string(id) + "\xEF\xBC\x88" + m.params + "\xEF\xBC\x89";
  }
  return std::string(id);
}

// The branches run from what blocks the model to what merely informs: a needed update hides a host
// block, which hides a running download, which hides a memory warning. Reordering them changes
// which banner the user sees when several conditions hold.
std::optional<GateBanner> gate_banner(const GatePicture& g, Domain feature) {
  if (g.awaiting != feature) return std::nullopt;
  // A ready gate still gets its banner when an update is needed or the host blocks the model.
  if (g.ready && !g.needs_update && !g.host_block) return std::nullopt;
  if (!g.model) return std::nullopt;
  const std::string& m = *g.model;
  const std::string label = dessaro_core::text::isolate(gate_label(g.catalog, m));
  const std::string cap(data::domain::name(feature));
  GateBanner b{GateState::Prompt, m, {}, std::nullopt, std::nullopt};
  if (g.needs_update) {
    b.state = GateState::NeedsUpdate;
    b.title = i18n::trf("cap.model_gate.needs_update_title", {{"cap", cap}});
    b.detail = std::string(i18n::tr("cap.model_gate.needs_update_body"));
  } else if (g.host_block) {
    b.state = GateState::HostBlock;
    // Stays 0 when the catalog does not list the model, and the tip is then asked for with 0.
    uint16_t gb = 0;
    for (const auto& c : g.catalog)
      if (c.id == m) {
        gb = c.min_memory_gb;
        break;
      }
    b.title = i18n::trf("host.gate_title", {{"cap", cap}});
    b.detail = g.host_block->tip(gb);
  } else if (g.downloading == m) {
    // A download of some other model does not count here; the gate goes on to the warning or the
    // prompt for its own model. Verifying is tested before progress, so a percentage left from the
    // transfer is not shown during the check.
    b.state = GateState::Downloading;
    if (g.verifying)
      b.title = i18n::trf("cap.model_gate.verifying", {{"model", label}});
    else if (!g.progress)
      b.title = i18n::trf("cap.model_gate.downloading", {{"model", label}});
    else
      b.title =
          i18n::trf("cap.model_gate.downloading_pct",
                    {{"model", label}, {"pct", g.progress->first}, {"speed", g.progress->second}});
    // Added to whichever of the three titles was chosen, so an empty tail leaves the title as it
    // is.
    b.title += g.dest_tail;
  } else if (g.warning && g.warning->first == m) {
    b.state = GateState::MemoryWarning;
    b.title = i18n::trf("cap.model_gate.title", {{"cap", cap}});
    b.detail = g.warning->second;
  } else {
    // The state is still Prompt from the initialiser, and the failure is filled in only when the
    // failed download was of this very model.
    b.title = i18n::trf("cap.model_gate.title", {{"cap", cap}});
    b.detail = i18n::trf("cap.model_gate.body", {{"model", label}});
    // A download that gave way to another open confirmation never began: the gate says so, and
    // what to do, rather than that it failed.
    if (g.failed_model == m)
      b.failure = g.failure && *g.failure == i18n::Message::tr("models.notice.another_open")
                      ? g.failure->to_text()
                      : i18n::trf("cap.model_gate.failed", {{"model", label}});
  }
  return b;
}

// ---- Notes ----

std::string at_list(std::span<const float> seconds) {
  std::string out;
  for (const float x : seconds) {
    uint64_t s = 0;
    // Written as a negation so that NaN lands here too, along with zero and negative positions.
    if (!(x > 0)) {
      s = 0;
    } else if (double(x) >= double(std::numeric_limits<uint64_t>::max())) {
      // Converting a float beyond the integer's range is undefined, so it is capped first. The
      // limit rounds up to 2^64 as a double, hence the >= in the test.
      s = std::numeric_limits<uint64_t>::max();
    } else {
      s = uint64_t(x);
    }
    // Fractions are already cut off: 3725.9 becomes 3725, so h is 1, m is 125 / 60 = 2 and r is 5,
    // written as "1:02:05". 125 seconds give "02:05".
    const uint64_t h = s / 3600, m = (s - h * 3600) / 60, r = s % 60;
    char buf[48];
    if (s >= 3600)
      std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", (unsigned long long)h,
                    (unsigned long long)m, (unsigned long long)r);
    else
      std::snprintf(buf, sizeof buf, "%02llu:%02llu", (unsigned long long)m, (unsigned long long)r);
    if (!out.empty()) out += "\xE3\x80\x81";
    out += buf;
  }
  return out;
}

std::optional<i18n::Message> sched_status_line(const std::optional<SchedSnapshot>& snap,
                                               Domain page_cap, bool own_switch_pending) {
  if (!snap || !snap->running) return std::nullopt;
  // Loading is looked at before the ability, so while a model loads the line names that model, or
  // stays away when the page's own switch is what loads it.
  if (snap->loading) {
    if (own_switch_pending) return std::nullopt;
    return i18n::Message::trf("cap.sched.loading_to",
                              {{"model", dessaro_core::text::isolate(*snap->loading)}});
  }
  if (!snap->ability) return std::nullopt;
  const std::string& a = *snap->ability;
  // An ability not matched below keeps this label, so unfamiliar work still gives a line.
  std::string_view label = "cap.sched.ab.other";
  if (a == "asr") {
    if (page_cap == Domain::asr) return std::nullopt;
    label = "cap.sched.ab.asr";
  } else if (a == "ocr") {
    if (page_cap == Domain::ocr) return std::nullopt;
    label = "cap.sched.ab.ocr";
  } else if (a == "chat") {
    label = "cap.sched.ab.chat";
  } else if (a == "embed") {
    label = "cap.sched.ab.embed";
  } else if (a == "unload") {
    label = "cap.sched.ab.unload";
  } else if (a == "diarize") {
    label = "cap.sched.ab.diarize";
  }
  // The label is resolved at paint time with the rest, so the whole line follows the language.
  std::string text = i18n::trf("cap.sched.other_busy", {{"cap", i18n::tr(label)}});
  // An absent queue length and a length of zero both add nothing.
  if (snap->queue_len && *snap->queue_len != 0)
    text += " · " + i18n::trf("cap.sched.queue_n", {{"n", std::to_string(*snap->queue_len)}});
  return i18n::Message::verbatim(std::move(text));
}

// ---- Model bar ----

std::optional<std::string> shown_model(const BarPicture& b, Domain cap) {
  // A pending switch counts only on the page it was made for; after it come the choice waiting in
  // the slot, then the search scope, then the resolved model.
  if (b.switch_pending && b.switch_pending_cap == cap) return *b.switch_pending;
  if (b.slot_pending) return *b.slot_pending;
  if (cap == Domain::embed) {
    // The entries are counted, not compared, so the list must hold each model once: the same id
    // twice would read as several. An empty list falls through to domain_model.
    if (b.kb_scope_models.size() == 1) return b.kb_scope_models.front();
    if (b.kb_scope_models.size() > 1) return std::nullopt;
  }
  return b.domain_model;
}

// Works out first how far the model has got (`st`), then whether it may count as installed at all;
// if not, even Loaded is reported as NotDownloaded.
ModelState model_state(const BarPicture& b, Domain cap, const std::string& model) {
  if (b.switch_pending && b.switch_pending_cap == cap) return ModelState::Loading;
  // Code shares the chat model, so both the page and the loaded capability are folded to chat
  // before they are compared.
  const Domain as = cap == Domain::code_agent ? Domain::chat : cap;
  ModelState st = ModelState::Downloaded;
  const auto loaded_as =
      b.loaded_domain == Domain::code_agent ? std::optional(Domain::chat) : b.loaded_domain;
  if (b.loaded_id == model && loaded_as == as) {
    st = ModelState::Loaded;
  } else if (b.engine_running) {
    // Resident models count whatever capability they serve, but only while the engine runs.
    for (const auto& r : b.ready_residents)
      if (r == model) st = ModelState::Loaded;
  }
  // A choice waiting in the page's slot counts by the installed list alone.
  if (b.slot_pending == model) return b.slot_pending_installed ? st : ModelState::NotDownloaded;
  if (b.gate_ready) return st;
  // A download that has just finished counts while the engine defaults are not yet re-read.
  const bool just_downloaded = b.download_marker && b.download_marker->first == model &&
                               b.download_marker->second == b.download_counter &&
                               b.defaults_download_epoch != b.download_counter;
  // For example, marker (model, 5) with counter 5 and defaults read at 4 counts as downloaded.
  // Once the defaults are read at 5, gate_ready alone decides.
  return just_downloaded ? st : ModelState::NotDownloaded;
}

const std::array<CapCard, 9>& cap_cards() {
  static const std::array<CapCard, 9> CARDS{{
      {Domain::translate, "cap.name.translate", "caps.translate_desc", "icons/globe.svg",
       nav::Page::Translate},
      {Domain::asr, "", "caps.asr_desc", "icons/file.svg", nav::Page::Asr},
      {Domain::ocr, "", "caps.vision_desc", "icons/book-open.svg", nav::Page::Ocr},
      {std::nullopt, "caps.general_name", "caps.general_desc", "icons/bot.svg", nav::Page::Chat},
      {Domain::decision, "cap.name.decision", "caps.decision_desc", "icons/inbox.svg",
       nav::Page::Decision},
      {Domain::embed, "cap.name.search", "caps.search_desc", "icons/search.svg", nav::Page::Embed},
      {Domain::image, "", "caps.image_desc", "icons/palette.svg", nav::Page::Image},
      {Domain::research, "", "caps.research_desc", "icons/network.svg", nav::Page::Research},
      {Domain::write, "cap.name.write", "caps.write_desc", "icons/case-sensitive.svg",
       nav::Page::Write},
  }};
  return CARDS;
}

// A card without a target must have a name key, because the fallback dereferences the target
// unchecked. The general card keeps this rule.
std::string cap_card_name(const CapCard& card) {
  if (!card.name_key.empty()) return std::string(i18n::tr(card.name_key));
  return std::string(data::domain::page_title(*card.target));
}

// The target is compared as it stands, without page_root, so a card is enabled only by its own
// capability being in the list.
bool cap_card_enabled(const CapCard& card, const data::domain::EngineDefaults& defaults) {
  if (!card.target) return true;
  for (Domain d : data::domain::shown_capabilities(defaults))
    if (d == *card.target) return true;
  return false;
}

}  // namespace vestral_desktop::app::capability
