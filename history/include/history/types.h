// The three word-valued columns of the history database (role, direction, status) and their
// stored texts, which the engine tool reads too.
#pragma once

#include <optional>
#include <string_view>

namespace kelvarn_history {

enum class Role { User, Assistant, System };
enum class Direction { Input, Output };
enum class Status { Ok, Error };

std::string_view text_of(Role role);
std::string_view text_of(Direction direction);
std::string_view text_of(Status status);

// Exact, case-sensitive: any other text gives nothing.
std::optional<Role> parse_role(std::string_view text);
std::optional<Direction> parse_direction(std::string_view text);
std::optional<Status> parse_status(std::string_view text);

}  // namespace kelvarn_history
