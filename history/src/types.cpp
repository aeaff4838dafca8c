// Stored words of the role, direction and status columns.
#include "history/types.h"

namespace kelvarn_history {

// These words are stored in the database and must match parse_role. Changing one on either side
// alone makes row_to_message reject the rows written with it.
std::string_view text_of(Role role) {
  switch (role) {
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
    case Role::System:
      return "system";
  }
  // Reached only by a value outside the enumerators.
  return "user";
}

std::string_view text_of(Direction direction) {
  return direction == Direction::Input ? "input" : "output";
}

std::string_view text_of(Status status) { return status == Status::Ok ? "ok" : "error"; }

// Matches exactly, case included: "User" gives nullopt, which leaves it to the caller to refuse
// the row.
std::optional<Role> parse_role(std::string_view text) {
  if (text == "user") return Role::User;
  if (text == "assistant") return Role::Assistant;
  if (text == "system") return Role::System;
  return std::nullopt;
}

std::optional<Direction> parse_direction(std::string_view text) {
  if (text == "input") return Direction::Input;
  if (text == "output") return Direction::Output;
  return std::nullopt;
}

std::optional<Status> parse_status(std::string_view text) {
  if (text == "ok") return Status::Ok;
  if (text == "error") return Status::Error;
  return std::nullopt;
}

}  // namespace kelvarn_history
