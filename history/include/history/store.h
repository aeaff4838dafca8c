// The history store: one SQLite database per profile ("orvalis.sqlite"), shared with the engine
// tool, holding sessions, their messages and the messages' artifacts. The client's history
// adapter opens a fresh Store for each operation on a background task and drops it afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/error.h"
#include "history/records.h"

struct sqlite3;

namespace kelvarn_history {

// Media files larger than this are always referenced, never copied.
inline constexpr std::uint64_t MAX_COPY_BYTES = 268435456;  // 256 MiB
inline constexpr const char* DB_FILE_NAME = "orvalis.sqlite";

using Kinds = std::optional<std::vector<std::string>>;

class Store {
 public:
  // Opens (creating when missing) the database at `db_path`. An existing file must pass
  // "PRAGMA quick_check" or it is refused untouched (Corrupt; Busy when it is merely locked; a
  // disk-full Sqlite error when there is no room to run the check).
  // `copy_input` says whether media files are copied into the store.
  static std::expected<Store, HistoryError> open(const std::filesystem::path& db_path,
                                                 bool copy_input);
  // Opens an existing database for reading only, changing nothing beside it: for a store that
  // cannot be written (a read-only folder or disk, a full disk), whose sessions can still be
  // listed and loaded. The same integrity check applies; writes on the store fail.
  static std::expected<Store, HistoryError> open_read_only(const std::filesystem::path& db_path);
  // Opens "orvalis.sqlite" inside the given profile directory.
  static std::expected<Store, HistoryError> open_in(const std::filesystem::path& profile_dir,
                                                    bool copy_input);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  const std::filesystem::path& root() const { return root_; }
  sqlite3* conn() const { return conn_.get(); }
  std::uint64_t max_copy_bytes() const { return MAX_COPY_BYTES; }
  bool copy_input() const { return copy_input_; }

  // Writes one turn in one write transaction: all of it or nothing. Returns the session id.
  std::expected<std::int64_t, HistoryError> record_turn(RecordTurn turn);
  std::expected<SessionDetail, HistoryError> load_session(std::int64_t id);
  // Newest first (updated_at, then id); absent kinds list every kind, an empty list none.
  std::expected<std::vector<SessionSummary>, HistoryError> list_sessions_in(const Kinds& kinds,
                                                                            std::int64_t limit,
                                                                            std::int64_t offset);
  std::expected<std::int64_t, HistoryError> count_sessions(const Kinds& kinds);
  // True when a session was deleted; its messages and artifacts go with it, media files stay.
  std::expected<bool, HistoryError> delete_session(std::int64_t id);
  // Texts stay texts; media files become a uri (a stored copy or the file's own path).
  std::expected<std::vector<ResolvedArtifact>, HistoryError> resolve_artifacts(
      const std::vector<NewArtifact>& artifacts) const;

 private:
  struct ConnCloser {
    void operator()(sqlite3* db) const;
  };
  Store(std::filesystem::path root, std::unique_ptr<sqlite3, ConnCloser> conn, bool copy_input);

  std::filesystem::path root_;
  std::unique_ptr<sqlite3, ConnCloser> conn_;
  bool copy_input_ = false;
};

// Opens the active profile's database from what the foundation gives: the profile directory (or
// its error text) and a loader of the "artifacts_copy_input" setting. The loader runs only once
// the directory is known; when it fails, one "[history]" line goes to standard error and media
// is referenced, not copied.
std::expected<Store, HistoryError> open_profile_with(
    const std::expected<std::filesystem::path, std::string>& profile_dir,
    const std::function<std::expected<bool, std::string>()>& load_copy_setting);

// The active profile's database, with the copy setting read from its config.toml.
std::expected<Store, HistoryError> open_profile();
// The active profile's existing database for reading only (Store::open_read_only).
std::expected<Store, HistoryError> open_profile_read_only();

// The kinds filter as bound to the list and count queries: a compact JSON array, or nothing.
std::optional<std::string> kinds_json(const Kinds& kinds);

}  // namespace kelvarn_history
