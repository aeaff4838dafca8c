// The batch transcription job's log: the engine's JSON-lines progress on standard output and its
// standard error, both appended to one file. `LogTail` reads the new complete lines once a second
// and folds them into a `BatchView` (one row per input, overall progress, summary, stopped flag,
// error); lines that are no JSON object are kept, capped, for the fallback error text. Plain C++;
// the batch feature calls `read` on a background thread and copies the view into its state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/log_follow.h"

namespace serve::batch_events {

struct Running {
  std::optional<uint32_t> total;  // chunks of the input
  uint32_t done = 0;
  bool operator==(const Running&) const = default;
};
struct Done {
  std::optional<std::string> output;
  bool partial = false;
  bool operator==(const Done&) const = default;
};
struct NoOutput {
  bool operator==(const NoOutput&) const = default;
};
struct Resumed {
  std::optional<std::string> output;
  bool operator==(const Resumed&) const = default;
};
struct Failed {
  std::string reason;
  std::string message;
  bool operator==(const Failed&) const = default;
};
struct NotRun {
  bool operator==(const NotRun&) const = default;
};
// A stopped job ended while the input was still running (set by the job, not by an event).
struct Cut {
  bool operator==(const Cut&) const = default;
};
using RowState = std::variant<Running, Done, NoOutput, Resumed, Failed, NotRun, Cut>;

struct Row {
  std::string input;  // exactly as the engine wrote it
  RowState state;
  bool operator==(const Row&) const = default;
};

struct BatchSummary {
  uint64_t total = 0, ok = 0, partial = 0, no_output = 0, failed = 0, resumed = 0, stopped = 0;
  bool operator==(const BatchSummary&) const = default;
};

struct BatchView {
  std::optional<uint64_t> progress_total;
  std::optional<BatchSummary> summary;
  std::vector<Row> rows;
  std::optional<std::string> error;
  uint64_t done = 0;
  bool stopped = false;

  // The input's row, appended as Running when there is none (inputs compared byte for byte).
  Row& row(std::string input);
  // Every row still Running becomes Cut.
  void cut_running();
  bool operator==(const BatchView&) const = default;
};

// The "message" member when it is a string.
std::optional<std::string> str_of(const nlohmann::json& event);

inline constexpr size_t TEXT_CAP = 32768;
inline constexpr size_t TEXT_KEEP = 16384;
// A log line longer than this is no event the engine writes: it is passed over unread, in
// pieces as it arrives, and memory stays bounded however long it grows.
inline constexpr size_t LINE_CAP = 1u << 20;

struct LogTail {
  BatchView view;
  std::string text;                               // non-JSON lines, each with a line feed, capped
  uint64_t offset = 0;                            // bytes consumed
  bool skipping = false;                          // inside an over-long line, up to its line feed
  std::optional<dessaro_core::LogFollow> follow;  // the file `read` follows

  // Reads on from where the last read of this log stopped, through the one log follower: whole
  // lines only unless `finished`; true when bytes were read. A log that cannot be opened changes
  // nothing.
  bool read(const std::filesystem::path& log, bool finished);
  // The same over bytes already read (what `read` does block by block).
  bool consume(std::string_view bytes, bool finished);

  // `view.row` through an index (a long batch has thousands of inputs).
  Row& row(std::string_view input);

 private:
  // `padded`: at least simdjson's padding of readable bytes follows each line, so it is parsed
  // where it lies instead of from a copy.
  bool consume(std::string_view bytes, bool finished, bool padded);
  void line(std::string_view raw, bool padded);
  // A line starting with "{" that is no event as read: not UTF-8, or what only the general JSON
  // library reads, or plain text.
  void odd_line(std::string_view trimmed);

  void reindex();

  // Input -> row: open addressing over positions in view.rows, at most half full, looked up by
  // the line's own bytes (no string is made for a lookup, no node is chased).
  struct Slot {
    uint32_t row = 0;   // position in view.rows + 1; 0: empty
    uint32_t hash = 0;  // low bits of the input's hash, compared before the input
  };
  std::vector<Slot> index_;
  size_t indexed_ = 0;  // view.rows.size() when index_ was last brought in step
};

}  // namespace serve::batch_events
