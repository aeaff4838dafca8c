/*
 * Checks how a failed command's stderr is reduced to a message worth showing. One reader extracts
 * the text of a panic, one takes the last line that means something, and both give nothing when
 * they find none. The command-line reader instead gives a text in every case of its table, with a
 * fixed fallback when only log lines or nothing is left. Terminal escapes are stripped without
 * losing the text around them.
 */
#include "serve/stderr_clean.h"

#include <gtest/gtest.h>

using namespace serve::engine;

// The message is the lines between the panic's head and the next note, backtrace or second head,
// each trimmed, blanks dropped, joined by one space. The first panic wins.
TEST(PanicMessage, table) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"thread 'main' panicked at src/x.rs:1:2:\nboom\nnote: run with `RUST_BACKTRACE=1`", "boom"},
      {"  thread 'w' panicked at a\r\n  first \n\n second\nstack backtrace:\nmore", "first second"},
      {"thread 'a' panicked at x\nmsg\nthread 'b' panicked at y\nother", "msg"},
      {"thread 'main' panicked at x\nnote: run with", std::nullopt},
      {"nothing to see", std::nullopt},
      {"thread 'main' started", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(panic_message(c.text), c.want) << c.text;
}

// The prefix is matched by exact case, so ERROR: stays. A line holding nothing but the prefix
// gives no message.
TEST(CleanStderrError, last_meaningful_line_without_error_prefix) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"loading\nError: disk full\n", "disk full"},
      {"ERROR: stays\n", "ERROR: stays"},
      {"message line\nError:   bad thing  \nnote: run with `RUST_BACKTRACE=1`\n\n", "bad thing"},
      {"Error:   \n", std::nullopt},
      {"\n  \nnote: Some details are omitted\n", std::nullopt},
      {"thread 'main' panicked at x\nreal cause\n", "real cause"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_stderr_error(c.text), c.want) << c.text;
}

// Log lines go only when they start with a full timestamp; a bare 2026 is kept. The Error: prefix
// is removed only at the start of the remaining text, so it stays on a second line. A panic
// without a message falls back to its head.
TEST(CliStderrError, table) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The titled row splits its literal after \x07 because E is a hex digit and would otherwise be
  // read into the escape.
  const Case cases[] = {
      {"", "命令失败"},
      {"2026-01-02T03:04:05.123Z INFO starting\n\n2026-01-02T03:04:06Z WARN slow\n", "命令失败"},
      {"2026-01-02T03:04:05Z INFO starting\nError: model not found\n", "model not found"},
      {"first\nError: second\n", "first\nError: second"},
      {"\x1b[31mError:\x1b[0m bad key\n", "bad key"},
      {"\x1b]0;title\x07"
       "Error: titled\n",
       "titled"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\ text", "link text"},
      {"a\x1b"
       "Zb",
       "ab"},
      {"end\x1b", "end"},
      {"thread 'main' panicked at src/main.rs\nno such model\nnote: run with", "no such model"},
      {"thread 'main' panicked at src/main.rs:3\nnote: run with `X`",
       "thread 'main' panicked at src/main.rs:3"},
      {"2026 INFO short stamp is kept\n", "2026 INFO short stamp is kept"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_stderr_error(c.text), c.want) << c.text;
}

TEST(StripTerminalEscapes, osc_interrupted_by_another_escape_keeps_the_following_text) {
  // An ESC inside an OS command that is not followed by a backslash ends the command; the
  // character after it is ordinary text again.
  EXPECT_EQ(strip_terminal_escapes("\x1b]0;t\x1bXrest"), "Xrest");
  // The second ESC ends the title and the third opens a sequence of its own, so [1m is stripped
  // too instead of showing as text.
  EXPECT_EQ(strip_terminal_escapes("\x1b]0;t\x1b\x1b[1mbold"), "bold");
}
