// The plain records that go into and come out of the history store. Callers own them; the store
// keeps no reference. Timestamps are milliseconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "history/types.h"

namespace kelvarn_history {

// Key order of stored metadata is part of what the engine tool reads back, so objects keep it.
using JsonValue = nlohmann::ordered_json;

struct TextBody {
  std::string text;
};
struct MediaBody {
  std::filesystem::path path;
};
using ArtifactBody = std::variant<TextBody, MediaBody>;

// An artifact to be written. Its direction follows from the list of the turn that carries it.
struct NewArtifact {
  std::string kind;
  ArtifactBody body;
  JsonValue meta;  // null unless the caller sets it

  static NewArtifact text(std::string kind, std::string text);
  static NewArtifact media(std::string kind, std::filesystem::path path);
};

// Which session a turn goes to.
struct NewSession {
  std::string kind;
  std::optional<std::string> title;  // absent: derived from the first text input
  JsonValue meta;
};
struct ExistingSession {
  std::int64_t id = 0;
};
using SessionRef = std::variant<NewSession, ExistingSession>;

// One turn: the question (inputs) and the answer (outputs) with its outcome.
struct RecordTurn {
  SessionRef session;
  std::vector<NewArtifact> inputs;
  std::vector<NewArtifact> outputs;
  std::optional<std::string> model_id;
  Status status = Status::Ok;
  std::optional<std::string> error;
  std::optional<std::int64_t> latency_ms;
  std::optional<std::int64_t> prompt_tokens;
  std::optional<std::int64_t> completion_tokens;
};

// An artifact ready for its row: a text has `content`; a media file has `uri` and `bytes`.
struct ResolvedArtifact {
  std::string kind;
  std::optional<std::string> content;
  std::optional<std::string> uri;
  std::optional<std::int64_t> bytes;
  JsonValue meta;
};

struct Artifact {
  std::int64_t id = 0;
  Direction direction = Direction::Input;
  std::string kind;
  std::optional<std::string> content;
  std::optional<std::string> uri;
  std::optional<std::int64_t> bytes;
  JsonValue meta;  // text that is not JSON reads as null
  std::int64_t created_at = 0;
};

struct Message {
  std::int64_t id = 0;
  std::int64_t seq = 0;
  Role role = Role::User;
  std::optional<std::string> model_id;
  Status status = Status::Ok;
  std::optional<std::string> error;
  std::optional<std::int64_t> latency_ms;
  std::optional<std::int64_t> prompt_tokens;
  std::optional<std::int64_t> completion_tokens;
  std::int64_t created_at = 0;
  std::vector<Artifact> artifacts;  // by ascending artifact id
};

struct SessionSummary {
  std::int64_t id = 0;
  std::string kind;
  std::optional<std::string> title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t message_count = 0;
};

struct SessionDetail {
  std::int64_t id = 0;
  std::string kind;
  std::optional<std::string> title;
  JsonValue meta;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::vector<Message> messages;  // by seq, then id
};

}  // namespace kelvarn_history
