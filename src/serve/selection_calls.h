// The engine calls of a default-model switch and of the migration of legacy overrides: load the
// model into the server (starting it and waiting for it when it is down), then write the slot's
// default. Blocking; background tasks only.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "texts/message.h"

namespace serve::selection {

struct SwitchOutcome {
  std::optional<i18n::Message> load_error;
  bool write_attempted = false;
  std::optional<i18n::Message> write_error;  // set when the attempted write failed
};
// A switch whose engine calls ended in an exception reads as a failed load with the exception's
// words: it ends as every failed switch does, its error shown on its capability's page.
inline SwitchOutcome task_failure(std::type_identity<SwitchOutcome>, const i18n::Message& why) {
  return {.load_error = why};
}

// `serve load <model>` for a served capability (after the health probe, and a start with up to
// 40 polls of 250 ms when the server is down), then `config set default-<slot>-model <model|none>
// --json` when a slot is known and the load did not fail.
SwitchOutcome switch_default(const std::string& model, const std::optional<std::string>& slot,
                             bool served, bool write_none);

}  // namespace serve::selection
