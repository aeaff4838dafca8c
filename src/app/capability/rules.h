// The capability workspace's decisions: which page root and which feature a capability page
// shows, its subtitle, whether it is a conversation page, which engine and gate banners stand
// above the body, the safe-mode minutes, the positions line of the transcription notices, the
// scheduler line, the model bar's model and state, and the capabilities grid's cards. Pure
// functions over small pictures of the state; the frame and the grid in views/capability paint
// what they decide, tests drive them with tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/records.h"
#include "nav/page.h"
#include "serve/status.h"
#include "texts/message.h"

namespace vestral_desktop::app::capability {

using data::domain::Domain;

// ---- Frame ----

// The page a capability is shown on: code on chat, vision on OCR, speech and duplex on voice,
// life science on research, video and music on media; the others are their own page.
Domain page_root(Domain d);

// The sub-page fields that pick the feature shown on a page root.
struct SubPages {
  uint8_t voice_sub = 0;
  uint8_t media_sub = 0;
  uint8_t vision_tab = 0;
  std::optional<std::string> research_tab;
};

// The feature a page shows: decided by the root's sub-page field, never by the capability the
// caller asked for.
Domain feature_of(Domain root, const SubPages& sub);
// The conversation pages (chat, vision questions, the research page's science tab) show the
// conversation panes as their whole body and fill the window's height.
bool is_convo_page(Domain root, Domain feature, const SubPages& sub);
std::string_view subtitle_key(Domain feature);
// The key used in element ids ("search" for embed, "code" for code_agent).
std::string_view display_key(Domain d);

// ---- Engine banners ----

struct EnginePicture {
  bool running = false;
  bool on_cpu = false;
  bool degraded = false;
  std::optional<std::string> loaded_id;
  std::optional<Domain> loaded_domain;
  std::optional<serve::SafeMode> safe_mode;
  std::span<const serve::SlowNotice> slow;
  bool restart_error = false;
};

// The slow notice of the loaded model on the page of its capability: CPU fallback before
// offload degraded; none while the engine is degraded or down.
std::optional<serve::SlowNotice> slow_notice_for(const EnginePicture& e, Domain feature);

struct EngineBanners {
  bool degraded = false;
  std::optional<serve::SafeMode> safe_mode;
  std::optional<serve::SlowNotice> slow;
  bool cpu_note = false;
  // Shown only inside the degraded or the slow banner's stack.
  bool restart_error = false;
  bool operator==(const EngineBanners&) const = default;
};
EngineBanners engine_banners(const EnginePicture& e, Domain feature);

// The time-left line of the safe-mode banner at `now_ms`.
i18n::Message safe_mode_line(const serve::SafeMode& s, uint64_t now_ms);
// Whole minutes left, rounded up and at least 1.
uint64_t safe_mode_minutes(uint64_t until_ms, uint64_t now_ms);

// ---- Gate banner ----

enum class GateState : uint8_t { NeedsUpdate, HostBlock, Downloading, MemoryWarning, Prompt };

struct GatePicture {
  std::optional<Domain> awaiting;
  bool needs_update = false;
  std::optional<data::HostBlock> host_block;
  bool ready = false;
  std::optional<std::string> model;  // the gate model
  std::span<const data::CatalogModel> catalog;
  std::optional<std::string> downloading;
  bool verifying = false;
  std::optional<std::pair<std::string, std::string>> progress;  // (pct, speed)
  std::string dest_tail;
  std::optional<std::string> failed_model;
  std::optional<i18n::Message> failure;  // why the last download of failed_model ended
  std::optional<std::pair<std::string, std::string>> warning;  // (model, engine's message)
};

struct GateBanner {
  GateState state;
  std::string model;  // the gate model's id
  std::string title;  // words in the current language
  std::optional<std::string> detail;
  std::optional<std::string> failure;
  bool operator==(const GateBanner&) const = default;
};

// The model's label in the banner: the id with the catalog's parameter size in full-width
// parentheses when there is one.
std::string gate_label(std::span<const data::CatalogModel> catalog, std::string_view id);
std::optional<GateBanner> gate_banner(const GatePicture& g, Domain feature);

// ---- Notes ----

// "mm:ss" (or "h:mm:ss" from an hour on) per position, joined with "、".
std::string at_list(std::span<const float> seconds);

// The engine scheduler as its poll reports it.
struct SchedSnapshot {
  bool running = false;
  std::optional<std::string> ability;
  std::optional<uint64_t> queue_len;
  std::optional<std::string> loading;
};
// The note that the engine is busy with other work, for the page of `page_cap`; none when the
// page's own work runs or the model bar already shows this page's switch.
std::optional<i18n::Message> sched_status_line(const std::optional<SchedSnapshot>& snap,
                                               Domain page_cap, bool own_switch_pending);

// ---- Model bar ----

enum class ModelState : uint8_t { NotDownloaded = 0, Loaded = 2, Downloaded = 3, Loading = 4 };

struct BarPicture {
  std::optional<std::string> switch_pending;
  std::optional<Domain> switch_pending_cap;
  std::vector<std::string> kb_scope_models;  // search: the models of the libraries in scope
  std::string domain_model;                  // the capability's resolved model (may be empty)
  std::optional<std::string> loaded_id;
  std::optional<Domain> loaded_domain;
  bool engine_running = false;
  std::vector<std::string> ready_residents;
  bool gate_ready = false;
  std::optional<std::pair<std::string, uint64_t>> download_marker;  // (model, counter then)
  uint64_t download_counter = 0;
  uint64_t defaults_download_epoch = 0;
  // Vision, and research on its science tab, pick their model in an engine default slot: the
  // slot (none when the defaults have none), the choice waiting in it and whether that model is
  // installed. Other capabilities leave these empty.
  bool slot_page = false;
  std::optional<std::string> slot;
  std::optional<std::string> slot_pending;
  bool slot_pending_installed = false;
};

// The model the bar names: none when several apply (search over libraries with different
// models), empty text when there is no model.
std::optional<std::string> shown_model(const BarPicture& b, Domain cap);
ModelState model_state(const BarPicture& b, Domain cap, const std::string& model);

// One card of the capabilities grid.
struct CapCard {
  std::optional<data::domain::Domain> target;  // none: the general entry
  std::string_view name_key;                   // empty: Domain::page_title of the target
  std::string_view desc_key;
  std::string_view icon;
  nav::Page page;
};
const std::array<CapCard, 9>& cap_cards();
// The card's name in the current language.
std::string cap_card_name(const CapCard& card);
// Enabled when general, or when its capability is among the shown ones.
bool cap_card_enabled(const CapCard& card, const data::domain::EngineDefaults& defaults);

}  // namespace vestral_desktop::app::capability
