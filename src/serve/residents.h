// Unloading resident models one by one, merging the engine's per-model replies, and the note lines
// shown under the residents card. Called from background tasks of the engine supervision.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "texts/message.h"

namespace serve::residents {

// The merged reply: {"ok": true, "unloaded": [], "draining": [], "skipped": [], "errors": []}.
using Reply = nlohmann::ordered_json;

// One model's outcome: the engine's reply, or an error.
using Outcome = std::expected<nlohmann::ordered_json, i18n::Message>;

// Merges outcomes in order (an error goes into "errors" as the words of the moment); only when
// every model failed is the first error returned.
std::expected<Reply, i18n::Message> merge_unload_outcomes(const std::vector<Outcome>& outcomes);

// Runs `serve unload <model> --json` for each model in order and merges the replies.
std::expected<Reply, i18n::Message> unload_models(const std::vector<std::string>& models);

// Lines for the user: unloaded, draining, kept (pinned), later, then one per error; the model
// names are `label`'s, joined in the language of the moment.
std::vector<i18n::Message> unload_note_lines(
    const Reply& reply, const std::function<std::string(const std::string&)>& label);

struct Residency {
  std::string residency;
  std::string residency_effective;
  bool operator==(const Residency&) const = default;
};

std::optional<Residency> parse_residency(std::optional<std::string_view> reply);
// `config show --json`: the residency as set and as in force.
std::optional<Residency> config_residency();

}  // namespace serve::residents
