// How a generation job ended when it produced no result. Shared by the generation pages' job
// record (app/gen/job.h) and the engine job client (gen_calls.h), which reads the same ends from
// the engine's job records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "texts/message.h"

namespace gen_outcome {

namespace outcome {
struct Failed {
  i18n::Message message;  // an engine message (verbatim), an error text or the fallback
  bool operator==(const Failed&) const = default;
};
// The engine refused the job at a stage ("reference", "output" …).
struct Blocked {
  std::string stage;
  std::optional<std::string> action;
  std::optional<std::string> reason;
  bool operator==(const Blocked&) const = default;
};
struct Cooldown {
  uint64_t retry_after_s = 0;
  bool operator==(const Cooldown&) const = default;
};
struct Stopped {
  bool operator==(const Stopped&) const = default;
};
}  // namespace outcome

using Outcome =
    std::variant<outcome::Failed, outcome::Blocked, outcome::Cooldown, outcome::Stopped>;

}  // namespace gen_outcome
