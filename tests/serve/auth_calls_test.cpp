// The account answers and the device sign-in stream: status typing, stage lines, the explanation
// of a stream that ended without a result, and the reader over a real pipe.
#include "serve/auth_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "texts/i18n.h"

namespace {

using serve::auth::AuthStatus;
using serve::auth::LoginEvent;
using serve::auth::StatusAnswer;
using Kind = LoginEvent::Kind;
using i18n::Message;

// Text that is no JSON gives nullopt, so a caller can tell an unreadable answer from a signed-out
// one. Valid JSON without a literal true, an array included, gives the signed-out answer and drops
// the other members. A member of the wrong type falls back to its default without undoing the
// sign-in.
TEST(AuthStatusAnswer, only_the_literal_true_signs_in_and_members_are_typed) {
  struct Case {
    const char* json;
    std::optional<StatusAnswer> want;
  };
  const AuthStatus bare{};
  const Case cases[] = {
      {R"({"logged_in": true, "email": "a@b.c", "plan": "pro", "available": 3})",
       StatusAnswer{true, AuthStatus{"a@b.c", "pro", 3.0}}},
      {R"({"logged_in": true})", StatusAnswer{true, bare}},
      {R"({"logged_in": true, "email": 5, "plan": 1, "available": "many"})",
       StatusAnswer{true, bare}},
      {R"({"logged_in": true, "available": -5})", StatusAnswer{true, AuthStatus{"", {}, -5.0}}},
      {R"({"logged_in": true, "available": 2.5})", StatusAnswer{true, AuthStatus{"", {}, 2.5}}},
      {R"({"logged_in": "true", "email": "a@b.c"})", StatusAnswer{}},
      {R"({"logged_in": 1, "email": "a@b.c"})", StatusAnswer{}},
      {R"({"logged_in": false})", StatusAnswer{}},
      {R"({"email": "a@b.c"})", StatusAnswer{}},
      {R"([true])", StatusAnswer{}},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(serve::auth::parse_status(c.json), c.want) << c.json;
}

LoginEvent pending(std::string code, std::string uri, std::string complete) {
  return LoginEvent{.kind = Kind::Pending,
                    .user_code = std::move(code),
                    .verification_uri = std::move(uri),
                    .verification_uri_complete = std::move(complete)};
}
LoginEvent error(std::string text) {
  return LoginEvent{.kind = Kind::Error, .message = Message::verbatim(std::move(text))};
}

// A missing complete address falls back to the plain one, but an explicit null leaves it empty. An
// error stage keeps even an empty message; a missing or non-text one gets the fixed text. An error
// envelope counts without a stage, but only with a message that is not blank.
TEST(LoginStream, stage_lines_become_events_by_the_member_rules) {
  struct Case {
    const char* line;
    std::optional<LoginEvent> want;
  };
  const Case cases[] = {
      {R"({"stage":"pending","user_code":"AB","verification_uri":"https://x","verification_uri_complete":"https://x?c=AB"})",
       pending("AB", "https://x", "https://x?c=AB")},
      {R"({"stage":"pending","user_code":"AB","verification_uri":"https://x"})",
       pending("AB", "https://x", "https://x")},
      {R"({"stage":"pending","user_code":"AB","verification_uri":"https://x","verification_uri_complete":null})",
       pending("AB", "https://x", "")},
      {R"({"stage":"pending"})", pending("", "", "")},
      {R"(  {"stage":"done"}  )", LoginEvent{.kind = Kind::Done}},
      {R"({"stage":"error","message":"expired"})", error("expired")},
      {R"({"stage":"error","message":""})", error("")},
      {R"({"stage":"error","message":5})", error("登录失败")},
      {R"({"stage":"error"})", error("登录失败")},
      {R"({"error":{"code":"x","message":"no network"}})", error("no network")},
      {R"({"error":{"code":"x"}})", std::nullopt},
      // The envelope is read as everywhere else: its message trimmed, a blank one is none.
      {R"({"error":{"code":"x","message":"  no route  "}})", error("no route")},
      {R"({"error":{"code":"x","message":"   "}})", std::nullopt},
      {R"({"stage":"waiting"})", std::nullopt},
      {R"({"stage":1})", std::nullopt},
      {"not json", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(serve::auth::parse_login_line(c.line), c.want) << c.line;
}

TEST(LoginStream, an_end_without_result_is_explained_from_the_log) {
  const std::string long_line(250, 'x');
  // Each character takes three bytes in UTF-8, so 210 of them make 630 bytes. The limit of 200
  // counts characters: the reason is cut to 600 bytes and no character is split.
  const std::string long_cjk = [] {
    std::string s;
    for (int i = 0; i < 210; ++i) s += "错";
    return s;
  }();
  struct Case {
    std::string log;
    Message want;
  };
  const auto crashed = [](std::string reason) {
    return Message::trf("login.device.crashed", {{"reason", std::move(reason)}});
  };
  // The reason is the last line with text, trimmed, and a lone carriage return also ends a line.
  // After a panic the lines between its header and the backtrace are joined with spaces instead. A
  // log without text, or whose line is not valid UTF-8, gives the general interrupted message.
  const Case cases[] = {
      {"", Message::tr("login.device.interrupted")},
      {"\n  \r\n", Message::tr("login.device.interrupted")},
      {"starting\n  Error: no route to host  \n\n\n", crashed("Error: no route to host")},
      {"a\rb\r", crashed("b")},
      {"thread 'main' panicked at src/x.rs:1:2:\nfirst\nsecond\nstack backtrace:\nmore",
       crashed("first second")},
      {long_line, crashed(std::string(200, 'x'))},
      {long_cjk, crashed(long_cjk.substr(0, 200 * 3))},
      {"bad \xff bytes\n", Message::tr("login.device.interrupted")},
  };
  for (const Case& c : cases) EXPECT_EQ(serve::auth::abnormal_end_message(c.log), c.want) << c.log;
}

// Has no destructor, so the user closes both ends: read_all gives r to the reader's UniqueFd and
// closes w itself.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r = fds[0];
    w = fds[1];
  }
  void write(std::string_view s) const {
    ASSERT_EQ(::write(w, s.data(), s.size()), (ssize_t)s.size());
  }
};

// Feeds the chunks through a real pipe and returns the events in the order they were sent. The
// reader needs its own thread: a pipe holds a limited amount, so a large write blocks until the
// other end is drained. The log must exist before the stream ends, since that is when an
// explanation is looked up.
std::vector<LoginEvent> read_all(const std::vector<std::string>& chunks, const std::string& log) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("orvalis-login-test-" + std::to_string(::getpid()) + ".log");
  std::ofstream(path) << log;
  Pipe p;
  std::vector<LoginEvent> got;
  std::thread reader([&] {
    serve::auth::read_login_stream(dessaro_core::UniqueFd(p.r), path,
                                   [&](LoginEvent ev) { got.push_back(std::move(ev)); });
  });
  for (const auto& c : chunks) {
    p.write(c);
    // Gives the reader time to take each chunk on its own, so the splits fall between reads
    // instead of being merged in the pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(p.w);
  // Closing the write end gives the reader its end of file; without that the join would wait
  // forever. got is read only after the join, so it needs no lock.
  reader.join();
  std::filesystem::remove(path);
  return got;
}

// The first line is cut inside a member value and ends in CRLF, the second is cut inside its key,
// and the garbage line yields no event. The last line has no line feed and still counts at the end
// of the stream.
TEST(LoginStream, lines_split_across_reads_and_crlf_keep_their_order) {
  const auto got = read_all({R"({"stage":"pend)", "ing\",\"user_code\":\"A\"}\r\n{\"sta",
                             "ge\":\"pending\",\"user_code\":\"B\"}\ngarbage\n",
                             R"({"stage":"done"})"
                             "\n"
                             R"({"stage":"error","message":"late"})"},
                            "should not be read\n");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], pending("A", "", ""));
  EXPECT_EQ(got[1], pending("B", "", ""));
  EXPECT_EQ(got[2].kind, Kind::Done);
  EXPECT_EQ(got[3], error("late")) << "lines after a result are still sent, never an explanation";
}

TEST(LoginStream, a_stream_without_result_ends_with_the_log_explanation) {
  const auto got = read_all({"{\"stage\":\"pending\",\"user_code\":\"A\"}\n"},
                            "Error: account service closed the connection\n\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].kind, Kind::Error);
  EXPECT_EQ(got[1].message,
            Message::trf("login.device.crashed",
                         {{"reason", "Error: account service closed the connection"}}));
}

// A line longer than any stage line (here an error stage padded to megabytes, sent in pieces and
// at the very end without a line feed) is dropped whole; the short lines around it still count.
TEST(LoginStream, an_overlong_line_is_no_stage_line) {
  // 2 << 20 is 2097152 bytes, so the line goes out in 21 pieces of at most 100000. Its JSON is
  // valid: if it were parsed, an error event would appear between the pending and done ones.
  const std::string padding(2 << 20, 'x');
  const std::string huge = R"({"stage":"error","message":")" + padding + R"("})";
  std::vector<std::string> chunks{"{\"stage\":\"pending\",\"user_code\":\"A\"}\n"};
  for (size_t at = 0; at < huge.size(); at += 100000) chunks.push_back(huge.substr(at, 100000));
  chunks.push_back("\n{\"stage\":\"done\"}\n");
  const auto got = read_all(chunks, "");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], pending("A", "", ""));
  EXPECT_EQ(got[1].kind, Kind::Done);

  // With the line dropped, the stream has no result and the log is empty, so the closing event is
  // the general interrupted message and not the padded text.
  const auto unended = read_all({"{\"stage\":\"pending\",\"user_code\":\"A\"}\n", huge}, "");
  ASSERT_EQ(unended.size(), 2u);
  EXPECT_EQ(unended[1].message, Message::tr("login.device.interrupted"))
      << "an unended overlong line is no result either";
}

}  // namespace
