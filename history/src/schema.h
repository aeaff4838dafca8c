// The schema script of the history database, run as one batch on every open.
#pragma once

namespace kelvarn_history::schema {

// The engine tool reads the same file, so this text must not drift: every statement keeps
// IF NOT EXISTS so that running it on an existing database changes nothing.
inline constexpr const char* SCRIPT = R"sql(
CREATE TABLE IF NOT EXISTS history_session (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  title TEXT,
  meta TEXT NOT NULL DEFAULT 'null',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_history_session_kind ON history_session(kind, updated_at DESC);
-- Lets the newest-first session list stop after its page instead of sorting every session. An
-- extra index changes no table and no answer, so readers that do not know it are unaffected.
CREATE INDEX IF NOT EXISTS idx_history_session_updated ON history_session(updated_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS history_message (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES history_session(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  model_id TEXT,
  status TEXT NOT NULL,
  error TEXT,
  latency_ms INTEGER,
  prompt_tokens INTEGER,
  completion_tokens INTEGER,
  created_at INTEGER NOT NULL
);
-- Sequence numbers are unique within a session: should two writers ever arrive at the same
-- number, the second insert fails instead of silently storing a duplicate. This backs up the
-- immediate write transaction in which every turn is written.
CREATE UNIQUE INDEX IF NOT EXISTS idx_history_message_session ON history_message(session_id, seq);
CREATE TABLE IF NOT EXISTS history_artifact (
  id INTEGER PRIMARY KEY,
  message_id INTEGER NOT NULL REFERENCES history_message(id) ON DELETE CASCADE,
  direction TEXT NOT NULL,
  kind TEXT NOT NULL,
  content TEXT,
  uri TEXT,
  bytes INTEGER,
  meta TEXT NOT NULL DEFAULT 'null',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_history_artifact_message ON history_artifact(message_id);
)sql";

}  // namespace kelvarn_history::schema
