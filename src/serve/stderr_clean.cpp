/*
 * Reduces raw tool output to the part worth showing a user. A crash report wins whenever
 * panic_message finds text in it; otherwise clean_stderr_error picks the last useful line, while
 * cli_stderr_error keeps the lines that are neither notes nor engine log lines. Only
 * cli_stderr_error repairs UTF-8 and removes terminal escapes first; the other two match prefixes
 * against the text as given.
 */
#include "serve/stderr_clean.h"

#include <vector>

#include "data/json_read.h"
#include "support/text.h"

namespace serve::engine {

namespace {

using dessaro_core::text::trim;

bool is_note_line(std::string_view line) {
  line = trim(line);
  return line.starts_with("note: run with") || line.starts_with("note: Some details are omitted") ||
         line == "stack backtrace:";
}

bool is_crash_header(std::string_view line) {
  // Trimming both ends is the same as trimming the front for a "starts with" test.
  const std::string_view t = trim(line);
  return t.starts_with("thread '") && line.find("panicked at") != std::string_view::npos;
}

// Both spellings are six bytes long, and one prefix at most is removed; the space after the colon
// stays for the caller to trim.
std::string_view strip_error_prefix(std::string_view text) {
  if (text.starts_with("Error:") || text.starts_with("error:")) text.remove_prefix(6);
  return text;
}

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  const auto is_space = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// "2026-01-02T03:04:05Z INFO …": the engine's own log lines are noise for the user.
bool is_engine_log_line(std::string_view line) {
  const auto words = split_words(line);
  if (words.size() < 2) return false;
  const std::string_view stamp = words[0];
  // A stamp as short as "2026-01-02T" has 11 bytes, so this check also keeps the fixed indexes
  // below in range.
  if (stamp.size() < 11) return false;
  for (int i = 0; i < 4; ++i)
    if (stamp[i] < '0' || stamp[i] > '9') return false;
  if (stamp[4] != '-' || stamp.find('T') == std::string_view::npos) return false;
  const std::string_view level = words[1];
  return level == "INFO" || level == "WARN" || level == "TRACE" || level == "DEBUG" ||
         level == "ERROR";
}

}  // namespace

// Joins the trimmed lines after the first crash header with single spaces, up to a note line or a
// second header. A header with no text after it gives nullopt, which sends both callers on to
// their line scans.
std::optional<std::string> panic_message(std::string_view text) {
  const auto lines = dessaro_core::text::split_cr_lf(text);
  size_t i = 0;
  while (i < lines.size() && !is_crash_header(lines[i])) ++i;
  if (i == lines.size()) return std::nullopt;
  std::string joined;
  for (++i; i < lines.size(); ++i) {
    if (is_note_line(lines[i]) || is_crash_header(lines[i])) break;
    const std::string_view t = trim(lines[i]);
    if (t.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::optional<std::string> clean_stderr_error(std::string_view text) {
  if (auto msg = panic_message(text)) return msg;
  const auto lines = dessaro_core::text::split_cr_lf(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view t = trim(*it);
    if (t.empty() || is_note_line(t)) continue;
    const std::string_view rest = trim(strip_error_prefix(t));
    // A bare "Error:" as the last useful line gives nullopt; earlier lines are not tried.
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
  }
  return std::nullopt;
}

std::string strip_terminal_escapes(std::string_view text) {
  constexpr char ESC = 27, BEL = 7;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != ESC) {
      out.push_back(text[i++]);
      continue;
    }
    if (i + 1 >= text.size()) break;  // a lone ESC at the end is dropped
    const char kind = text[i + 1];
    i += 2;
    // Parameters run up to a final byte from '@' to '~': ESC [ 3 1 m loses all five bytes. Without
    // a final byte the rest of the text is dropped.
    if (kind == '[') {
      while (i < text.size() && !(text[i] >= 64 && text[i] <= 126)) ++i;
      if (i < text.size()) ++i;
    } else if (kind == ']') {
      // Runs to BEL or ESC '\'. An ESC followed by anything else ends the command: that ESC goes,
      // and the character after it is read as ordinary text (or starts a new sequence).
      while (i < text.size()) {
        if (text[i] == BEL) {
          ++i;
          break;
        }
        if (text[i] == ESC) {
          i += (i + 1 < text.size() && text[i + 1] == '\\') ? 2 : 1;
          break;
        }
        ++i;
      }
    }
    // Any other character after ESC goes with it.
  }
  return out;
}

std::string cli_stderr_error(std::string_view stderr_bytes) {
  // Escapes must go before the line tests, since a colour code in front of "thread '" would hide
  // the crash header.
  const std::string cleaned = strip_terminal_escapes(dessaro_core::text::utf8_lossy(stderr_bytes));
  if (auto msg = panic_message(cleaned)) return *msg;
  std::string joined;
  for (const auto line : dessaro_core::text::split_cr_lf(cleaned)) {
    const std::string_view t = trim(line);
    if (t.empty() || is_note_line(t) || is_engine_log_line(t)) continue;
    if (!joined.empty()) joined += '\n';
    joined += t;
  }
  // Only the start of the joined text loses its prefix: "Error: a", "Error: b" becomes "a",
  // newline, "Error: b".
  const std::string_view result = trim(strip_error_prefix(joined));
  if (result.empty()) return "命令失败";
  return std::string(result);
}

}  // namespace serve::engine
