// Row mapping of the history store: writing a message with its artifacts, reading message and
// artifact rows, JSON text in and out, and the title derived for a new session.
// Used by Store; exposed so the mapping rules can be checked on their own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "history/error.h"
#include "history/records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kelvarn_history::store::rows {

struct NewMessage {
  std::int64_t session_id = 0;
  std::int64_t seq = 0;
  Role role = Role::User;
  std::optional<std::string> model_id;
  Status status = Status::Ok;
  std::optional<std::string> error;
  std::optional<std::int64_t> latency_ms;
  std::optional<std::int64_t> prompt_tokens;
  std::optional<std::int64_t> completion_tokens;
  std::int64_t created_at = 0;
  Direction direction = Direction::Input;
  const std::vector<ResolvedArtifact>* artifacts = nullptr;  // borrowed
};

// Inserts the message and its artifacts on `conn`, inside the caller's open transaction.
std::expected<void, HistoryError> insert_message(sqlite3* conn, const NewMessage& message);

// A message row (columns id .. created_at); a text says which column or word was wrong.
std::expected<Message, std::string> row_to_message(sqlite3_stmt* row);
// An artifact row (columns 1..8 of the artifact query): a database error for an unreadable
// column, a text for an unknown direction word.
std::expected<Artifact, std::variant<HistoryError, std::string>> row_to_artifact(sqlite3_stmt* row);

// Meta values nested deeper than this read as null: the JSON library copies and writes values
// recursively, and a row the engine or a damaged file left must not run a thread out of stack
// when a session is rebuilt. The bound of the client's readers of engine replies.
inline constexpr int MAX_META_DEPTH = 1024;

// JSON text that does not parse, or nests deeper than MAX_META_DEPTH, reads as null; never fails.
JsonValue parse_meta(std::string_view text);
// Compact JSON text, keys in their order; a value that can't be written (invalid UTF-8) is Json.
std::expected<std::string, HistoryError> json_str(const JsonValue& value);
// The first non-blank line of the first text input, cut to 60 characters.
std::optional<std::string> derive_title(const std::vector<ResolvedArtifact>& inputs);

// A text in double quotes with quote marks, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

}  // namespace kelvarn_history::store::rows
