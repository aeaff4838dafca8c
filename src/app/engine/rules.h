// Pure decisions of the engine supervision and the engine page: how a status reply lands in the
// state, what an upgrade answer asks for, whether the running engine predates the client, which
// loaded model the page names and opens, and the engine pill's text. Tested by tables; the ops
// and views call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine/state.h"
#include "app/selection/rules.h"
#include "data/catalog_model.h"
#include "data/engine_defaults.h"
#include "texts/message.h"

namespace vestral_desktop::app::engine {

// Steps of applying a status result that replace the engine's reported fields: every field of
// the snapshot replaces the old one except a memory kind the reply left out.
void apply_snapshot(EngineState& s, serve::EngineStatusSnapshot snapshot,
                    std::optional<LoadedModel> loaded, std::optional<double> avg_speed);

// The loaded model of a status reply with the capability the selection rules resolve it to;
// none when the reply names no model.
std::optional<LoadedModel> resolve_loaded(const selection::Picture& p,
                                          const std::optional<std::string>& id);

enum class UpgradeEffect { StopChecks, RefreshAfterRestart, StartEngine, None };
// The answer of `serve restart --if-outdated`, compared exactly; unknown text = no answer.
UpgradeEffect upgrade_effect(const std::optional<std::string>& reason);

// The engine reports it started at least 2 s before the client was built (saturating).
bool stale_engine(bool up, std::optional<uint64_t> started_at, uint64_t launched_at);

// Average speed for the "Loaded now" figure: nearest whole number, halves away from zero,
// saturating, not-a-number = 0.
int64_t rounded_speed(double v);

// Why the client sent nothing to the server on a port: another user's program holds it, or who
// holds it could not be checked (too many open files, with the system's words).
i18n::Message refusal_note(const serve::listener::Refusal& refusal);

// What the engine card says while the engine is down: that nothing is sent to the port's
// listener and why (`refusal`), else why the engine cannot be reached when its tool failed or did
// not answer (`fault`), else that the last start did not bring it up, else the idle hint.
// `failed`: one of the first three, drawn as a failure.
struct IdleNote {
  i18n::Message text;
  bool failed = false;
};
IdleNote idle_note(const std::optional<i18n::Message>& fault, bool start_failed,
                   const std::optional<serve::listener::Refusal>& refusal = std::nullopt);

// Retry loops of start and stop: keep probing while this holds.
inline bool keep_waiting(bool starting, bool up) { return starting ? !up : up; }
inline constexpr int START_RETRIES = 12;
inline constexpr int STOP_RETRIES = 10;

// What the engine page names as loaded and where a click on it goes.
struct LoadedInputs {
  bool up = false;
  const std::optional<LoadedModel>* loaded = nullptr;
  const std::optional<std::string>* load_error_model = nullptr;
  const std::optional<std::vector<serve::Resident>>* residents = nullptr;
  const selection::Picture* picture = nullptr;  // labels, resolution and the pages' models
  // Whether the speech, voice and life-science pages have a model of their own; without one
  // they run the model of the capability they fall back to.
  bool tts_available = false;
  bool duplex_available = false;
  bool life_science_available = false;
};
LoadedInputs loaded_inputs(const EngineState& s, const selection::Picture& picture);

std::optional<LoadedModel> shown_loaded(const LoadedInputs& in);
// (title, detail) in the current language; the detail may be empty.
std::pair<std::string, std::string> loaded_labels(const LoadedInputs& in);
// The capability page to open for the loaded model, and the model id.
std::optional<std::pair<data::domain::Domain, std::string>> loaded_target(const LoadedInputs& in);

// The sphere's animation frames; p is the progress of the element's own cycle (0..1).
struct RingFrame {
  double size;    // px, width and height
  double offset;  // px, top and left within the 176 px box
  double opacity;
};
inline constexpr double SPHERE_BOX = 176;
// The rings grow from 118 px to 222 px, past the sphere's box, which they stay centred on.
inline constexpr double RING_MIN = 118;
inline constexpr double RING_MAX = 222;
inline constexpr double RING_CYCLE_S = 2.8;
inline constexpr double GLOW_CYCLE_S = 2.6;
inline constexpr double DOT_CYCLE_S = 1.4;
inline constexpr int FLOW_DOTS = 7;
RingFrame ripple_frame(double p, double delay);
double glow_opacity(double p);
double flow_dot_opacity(double p, double delay);

// The engine pill's text: "Running · 11435" while the engine runs, else the stopped text
// (current language).
std::string engine_pill_text(bool running, uint16_t port);

}  // namespace vestral_desktop::app::engine
