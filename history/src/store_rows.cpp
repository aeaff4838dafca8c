// Row mapping of the history store: message and artifact rows in and out, metadata JSON text,
// and the derived session title. Called by Store inside and outside its transactions.
#include "history/store_rows.h"

#include <fmt/format.h>

#include "sqlite_util.h"
#include "utf8.h"

namespace kelvarn_history::store::rows {

namespace {

// Counted in scalar values, not bytes: 60 three-byte characters make a title of 180 bytes.
constexpr std::size_t TITLE_CHARS = 60;

constexpr const char* INSERT_MESSAGE =
    "INSERT INTO history_message(session_id, seq, role, model_id, status, error, latency_ms, "
    "prompt_tokens, completion_tokens, created_at) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

constexpr const char* INSERT_ARTIFACT =
    "INSERT INTO history_artifact(message_id, direction, kind, content, uri, bytes, meta, "
    "created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// An INSERT gives back no rows, so SQLITE_DONE is the one result taken as success. The error is
// read from the connection at once, before another call on it can replace the message.
std::expected<void, HistoryError> step_done(sqlite3* conn, sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) return std::unexpected(sql::last_error(conn));
  return {};
}

// Writes one artifact under a message row that must already exist. Direction and created_at come
// from the message, not the artifact, so the artifacts of one message share them.
std::expected<void, HistoryError> insert_artifact(sqlite3* conn, std::int64_t message_id,
                                                  const NewMessage& message,
                                                  const ResolvedArtifact& artifact) {
  // Serialised before the statement is prepared, so metadata that can't become JSON text fails
  // without writing this row. The string also outlives the statement, which keeps the bound text
  // alive through the step.
  auto meta = json_str(artifact.meta);
  if (!meta) return std::unexpected(meta.error());
  auto stmt = sql::prepare(conn, INSERT_ARTIFACT);
  if (!stmt) return std::unexpected(stmt.error());
  sqlite3_stmt* s = stmt->get();
  sql::bind(s, 1, message_id);
  sql::bind(s, 2, text_of(message.direction));
  sql::bind(s, 3, std::string_view(artifact.kind));
  sql::bind(s, 4, artifact.content);
  sql::bind(s, 5, artifact.uri);
  sql::bind(s, 6, artifact.bytes);
  sql::bind(s, 7, std::string_view(*meta));
  sql::bind(s, 8, message.created_at);
  return step_done(conn, s);
}

// "列 N 读取失败: ..." for a message column that can't be read as its type.
template <typename T>
std::expected<T, std::string> column(std::expected<T, HistoryError::Sqlite> (*read)(sqlite3_stmt*,
                                                                                    int),
                                     sqlite3_stmt* row, int index) {
  // The index counts from 0, as SQLite result columns do, while the bind parameters of the inserts
  // count from 1.
  auto value = read(row, index);
  if (!value)
    return std::unexpected(fmt::format("列 {} 读取失败: {}", index, value.error().message));
  return std::move(*value);
}

}  // namespace

// Writes the message row, then its artifacts, stopping at the first failure. It opens no
// transaction: when the third artifact fails, the message and two artifacts stay written unless
// the caller rolls back a transaction around the call.
std::expected<void, HistoryError> insert_message(sqlite3* conn, const NewMessage& message) {
  auto stmt = sql::prepare(conn, INSERT_MESSAGE);
  if (!stmt) return std::unexpected(stmt.error());
  sqlite3_stmt* s = stmt->get();
  sql::bind(s, 1, message.session_id);
  sql::bind(s, 2, message.seq);
  sql::bind(s, 3, text_of(message.role));
  sql::bind(s, 4, message.model_id);
  sql::bind(s, 5, text_of(message.status));
  sql::bind(s, 6, message.error);
  sql::bind(s, 7, message.latency_ms);
  sql::bind(s, 8, message.prompt_tokens);
  sql::bind(s, 9, message.completion_tokens);
  sql::bind(s, 10, message.created_at);
  if (auto done = step_done(conn, s); !done) return done;
  // Must be read before the artifact loop, because each artifact insert changes the connection's
  // last rowid. Read later, it would give an artifact's id as the message_id of the next one.
  const std::int64_t message_id = sqlite3_last_insert_rowid(conn);
  // A null list means the message has no artifacts and is a success, the same as an empty list.
  if (message.artifacts == nullptr) return {};
  for (const ResolvedArtifact& artifact : *message.artifacts) {
    if (auto done = insert_artifact(conn, message_id, message, artifact); !done) return done;
  }
  return {};
}

// Reads by position, so the SELECT must give id, seq, role, model_id, status, error, latency_ms,
// prompt_tokens, completion_tokens, created_at as columns 0 to 9. Reordering the query without
// this function would put values into the wrong fields or fail on their type.
std::expected<Message, std::string> row_to_message(sqlite3_stmt* row) {
  Message m;
  auto id = column(sql::read_int, row, 0);
  if (!id) return std::unexpected(id.error());
  auto seq = column(sql::read_int, row, 1);
  if (!seq) return std::unexpected(seq.error());
  auto role = column(sql::read_text, row, 2);
  if (!role) return std::unexpected(role.error());
  auto model_id = column(sql::read_opt_text, row, 3);
  if (!model_id) return std::unexpected(model_id.error());
  auto status = column(sql::read_text, row, 4);
  if (!status) return std::unexpected(status.error());
  auto error = column(sql::read_opt_text, row, 5);
  if (!error) return std::unexpected(error.error());
  auto latency = column(sql::read_opt_int, row, 6);
  if (!latency) return std::unexpected(latency.error());
  auto prompt = column(sql::read_opt_int, row, 7);
  if (!prompt) return std::unexpected(prompt.error());
  auto completion = column(sql::read_opt_int, row, 8);
  if (!completion) return std::unexpected(completion.error());
  auto created = column(sql::read_int, row, 9);
  if (!created) return std::unexpected(created.error());

  // The words must be ones that text_of writes. An unknown word fails the whole row rather than
  // falling back to a default, and debug_quoted keeps control characters in it visible in the
  // error text.
  const auto parsed_role = parse_role(*role);
  if (!parsed_role) return std::unexpected("message.role 非法: " + debug_quoted(*role));
  const auto parsed_status = parse_status(*status);
  if (!parsed_status) return std::unexpected("message.status 非法: " + debug_quoted(*status));

  m.id = *id;
  m.seq = *seq;
  m.role = *parsed_role;
  m.model_id = std::move(*model_id);
  m.status = *parsed_status;
  m.error = std::move(*error);
  m.latency_ms = *latency;
  m.prompt_tokens = *prompt;
  m.completion_tokens = *completion;
  m.created_at = *created;
  return m;
}

// Expects the artifact's own columns at 1 to 8; column 0 is not read here. The error type keeps
// two cases apart: a HistoryError when SQLite can't deliver a column, a string when the direction
// word is unknown.
std::expected<Artifact, std::variant<HistoryError, std::string>> row_to_artifact(
    sqlite3_stmt* row) {
  using Err = std::variant<HistoryError, std::string>;
  auto fail = [](HistoryError::Sqlite e) {
    return std::unexpected(Err(HistoryError(std::move(e))));
  };
  auto id = sql::read_int(row, 1);
  if (!id) return fail(id.error());
  auto direction = sql::read_text(row, 2);
  if (!direction) return fail(direction.error());
  auto kind = sql::read_text(row, 3);
  if (!kind) return fail(kind.error());
  auto content = sql::read_opt_text(row, 4);
  if (!content) return fail(content.error());
  auto uri = sql::read_opt_text(row, 5);
  if (!uri) return fail(uri.error());
  auto bytes = sql::read_opt_int(row, 6);
  if (!bytes) return fail(bytes.error());
  auto meta = sql::read_text(row, 7);
  if (!meta) return fail(meta.error());
  auto created = sql::read_int(row, 8);
  if (!created) return fail(created.error());

  const auto parsed_direction = parse_direction(*direction);
  if (!parsed_direction) {
    return std::unexpected(Err("artifact.direction 非法: " + debug_quoted(*direction)));
  }
  Artifact a;
  a.id = *id;
  a.direction = *parsed_direction;
  a.kind = std::move(*kind);
  a.content = std::move(*content);
  a.uri = std::move(*uri);
  a.bytes = *bytes;
  // Metadata can't fail the row: text that is malformed or nested too deeply becomes a JSON null,
  // and the other fields are still returned.
  a.meta = parse_meta(*meta);
  a.created_at = *created;
  return a;
}

namespace {

// A pass over JSON text that builds nothing and stops at the first container past
// MAX_META_DEPTH. (The library's parser with a callback would bound the depth too, but it looks
// through the whole parent for a discarded element at every object's end: quadratic for a list
// of objects.)
struct DepthCheck {
  using Json = JsonValue;
  // Number of containers open at this point of the text; [[1],[2]] goes 1, 2, 1, 2, 1, 0, so
  // siblings don't add up.
  int depth = 0;
  // Counts the new container before comparing, so nesting of exactly MAX_META_DEPTH passes.
  // Returning false makes the parser stop there, which is why the count needs no undoing.
  bool open() { return ++depth <= MAX_META_DEPTH; }
  bool close() {
    --depth;
    return true;
  }
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return open(); }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  // Ends the pass on a syntax error without throwing. sax_parse then returns false, just as it
  // does for excess depth, and parse_meta treats the two alike.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
};

}  // namespace

// Reads the text twice: first to bound its depth without building values, then to build the tree.
// Swapping the passes would build a deep tree before its depth is known. Empty text is not valid
// JSON and gives null.
JsonValue parse_meta(std::string_view text) {
  DepthCheck check;
  if (!JsonValue::sax_parse(text, &check)) return JsonValue();
  // The false argument turns exceptions off, so a failure comes back as a discarded value, which
  // is replaced by null below.
  JsonValue value = JsonValue::parse(text, nullptr, false);
  if (value.is_discarded()) return JsonValue();
  return value;
}

// Turns the library's exceptions into an error value. dump() throws, for example, when a string in
// the value is not valid UTF-8.
std::expected<std::string, HistoryError> json_str(const JsonValue& value) {
  try {
    return value.dump();
  } catch (const JsonValue::exception& e) {
    return std::unexpected(HistoryError(HistoryError::Json{e.what()}));
  }
}

// Takes the first line that isn't blank from the first input with content, trimmed and cut to
// TITLE_CHARS. Content "  \n  Hello \nmore" gives "Hello". Only that one input is looked at: if
// its content is empty or blank there is no title, even when a later input has text.
std::optional<std::string> derive_title(const std::vector<ResolvedArtifact>& inputs) {
  const ResolvedArtifact* first_text = nullptr;
  for (const ResolvedArtifact& a : inputs) {
    if (a.content) {
      first_text = &a;
      break;
    }
  }
  if (first_text == nullptr) return std::nullopt;
  std::string_view rest(*first_text->content);
  while (true) {
    const std::size_t nl = rest.find('\n');
    // Without a newline nl is npos, and substr then takes the whole remainder as the last line.
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Trim Unicode white space from both ends, remembering where the kept part starts and ends.
    std::size_t start = std::string_view::npos;
    // One past the last character kept, as a byte offset. For "  ab c " the loop ends with start 2
    // and end 6, which keeps "ab c" with its inner space. A start still at npos means the line is
    // blank.
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < line.size();) {
      char32_t c = 0;
      const std::size_t n = utf8::next(line, pos, &c);
      if (!utf8::is_white_space(c)) {
        if (start == std::string_view::npos) start = pos;
        end = pos + n;
      }
      pos += n;
    }
    if (start != std::string_view::npos) {
      const std::string_view trimmed = line.substr(start, end - start);
      std::size_t cut = 0;
      // Moves by whole scalar values, so the cut never splits a valid multi-byte character. An
      // invalid byte counts as one character and is copied unchanged.
      for (std::size_t count = 0; cut < trimmed.size() && count < TITLE_CHARS; ++count) {
        char32_t c = 0;
        cut += utf8::next(trimmed, cut, &c);
      }
      return std::string(trimmed.substr(0, cut));
    }
    if (nl == std::string_view::npos) return std::nullopt;
    // Skips the newline too. Text that ends in one leaves an empty last line, on which the search
    // ends without a title.
    rest.remove_prefix(nl + 1);
  }
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative, compare below 0x20 and be
    // escaped as control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kelvarn_history::store::rows
