#include "support/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/log_follow.h"

using namespace dessaro_core;

namespace {

// A folder of the test's own below /tmp, removed at the end.
struct Scratch {
  std::filesystem::path dir;
  explicit Scratch(const char* name) {
    std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
    dir = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path write(const char* name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
};

}  // namespace

// Every outcome of a whole-file read: what is read, and which error each kind of path gives. A
// FIFO in the file's place is refused at once rather than waited on, and a link is read only
// where links are allowed.
TEST(ReadFile, reads_a_plain_file_and_tells_every_other_kind_apart) {
  const Scratch s("read-file");
  const auto text = s.write("text", "héllo\n");
  const auto bad = s.write("bad", "a\xff");
  const auto empty = s.write("empty", "");
  const auto big = s.write("big", std::string(40000, 'z'));
  std::filesystem::create_symlink(text, s.dir / "link");
  ASSERT_EQ(::mkfifo((s.dir / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::filesystem::path path;
    size_t limit;
    Links links;
    std::string want;
    std::errc error;  // std::errc{} when the read succeeds
  } cases[] = {
      {"a file", text, SIZE_MAX, Links::follow, "héllo\n", {}},
      {"an empty file", empty, SIZE_MAX, Links::follow, "", {}},
      {"a file past one block", big, SIZE_MAX, Links::refuse, std::string(40000, 'z'), {}},
      {"at its limit", text, 7, Links::follow, "héllo\n", {}},
      {"past its limit", text, 6, Links::follow, "", std::errc::file_too_large},
      {"past a large limit", big, 39999, Links::follow, "", std::errc::file_too_large},
      {"absent", s.dir / "none", SIZE_MAX, Links::follow, "", std::errc::no_such_file_or_directory},
      {"a folder", s.dir, SIZE_MAX, Links::follow, "", std::errc::is_a_directory},
      {"a FIFO", s.dir / "fifo", SIZE_MAX, Links::follow, "", std::errc::invalid_argument},
      {"a link, followed", s.dir / "link", SIZE_MAX, Links::follow, "héllo\n", {}},
      {"a link, refused", s.dir / "link", SIZE_MAX, Links::refuse, "",
       std::errc::too_many_symbolic_link_levels},
  };
  for (const auto& c : cases) {
    const auto got = read_bytes(c.path, c.limit, c.links);
    if (c.error == std::errc{}) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(got.error() == c.error) << c.name << ": " << got.error().message();
    }
  }
  EXPECT_EQ(read_utf8(text).value_or("?"), "héllo\n");
  EXPECT_TRUE(read_utf8(bad).error() == std::errc::illegal_byte_sequence);
  EXPECT_EQ(read_bytes(bad).value_or("?"), "a\xff") << "bytes are bytes";
}

// A job's log followed a poll at a time: each read hands out only the whole lines appended since
// the last, at most its budget of bytes; a line past the cap is dropped as it comes; the unended
// last line comes out once the writer is gone and the end is read.
TEST(LogFollow, reads_only_what_is_new_in_whole_lines_within_its_budget) {
  char dir[] = "/tmp/log-follow-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::filesystem::path path = std::filesystem::path(dir) / "job.log";
  std::ofstream out;
  const auto append = [&](const std::string& bytes) {
    if (!out.is_open()) out.open(path, std::ios::binary | std::ios::app);
    out << bytes << std::flush;
  };
  LogFollow follow(path, "\r\n", 8);
  EXPECT_EQ(follow.read_new(), "") << "no file yet";
  EXPECT_TRUE(follow.at_end());
  append("a\nb");
  EXPECT_EQ(follow.read_new(), "a\n");
  append("c\rd\n");
  EXPECT_EQ(follow.read_new(), "bc\rd\n") << "the held part comes out with its end";
  EXPECT_EQ(follow.read_new(), "");

  append(
      "0123456\n"
      "0123456\n"
      "tail");
  EXPECT_EQ(follow.read_new(), "0123456\n") << "one budget of bytes per read";
  EXPECT_FALSE(follow.at_end());
  EXPECT_EQ(follow.read_new(), "0123456\n");
  EXPECT_EQ(follow.read_new(), "");
  EXPECT_EQ(follow.read_new(true), "tail") << "the writer is gone: the unended line is whole";
  EXPECT_TRUE(follow.at_end());

  LogFollow wide(path, "\n");
  std::filesystem::remove(path);
  out.close();
  append(std::string(LogFollow::LINE_CAP + 10, 'x'));
  EXPECT_EQ(wide.read_new(), "");
  append("still the long line\nshort\n");
  EXPECT_EQ(wide.read_new(), "short\n") << "an over-long line is dropped, the next one read";
  std::filesystem::remove_all(dir);
}

// The follower reads a job's own file only: a link or a FIFO planted where the log belongs gives
// nothing (and never blocks), and the real log written there later is followed.
TEST(LogFollow, never_follows_a_link_nor_waits_on_a_fifo) {
  const Scratch s("log-follow-planted");
  const auto secret = s.write("secret", "private line\n");
  std::filesystem::create_symlink(secret, s.dir / "job.log");
  ASSERT_EQ(::mkfifo((s.dir / "pipe.log").c_str(), 0600), 0);
  for (const char* name : {"job.log", "pipe.log"}) {
    LogFollow follow(s.dir / name);
    EXPECT_EQ(follow.read_new(true), "") << name;
    EXPECT_TRUE(follow.at_end()) << name;
    std::filesystem::remove(s.dir / name);
    s.write(name, "{\"type\":\"progress\"}\n");
    EXPECT_EQ(follow.read_new(), "{\"type\":\"progress\"}\n") << name;
  }
}

// However much is new, `read_all_new` hands it out a budget at a time, in order, each piece ending
// at a line's end, and the offset says how far the file was read.
TEST(LogFollow, reads_all_that_is_new_in_pieces_of_its_budget) {
  const Scratch s("log-follow-all");
  std::string log;
  for (int i = 0; i < 500; ++i) log += "line " + std::to_string(i) + "\n";
  log += "unended";
  const auto path = s.write("job.log", log);
  const struct {
    size_t budget;
    bool finished;
  } cases[] = {{16, false}, {1000, false}, {LogFollow::BUDGET, false}, {16, true}, {777, true}};
  for (const auto& c : cases) {
    LogFollow follow(path, "\n", c.budget);
    std::string got;
    follow.read_all_new(
        [&](std::string_view text) {
          EXPECT_TRUE(text.ends_with('\n') || c.finished) << c.budget;
          EXPECT_LE(text.size(), c.budget + 16) << c.budget << ": a budget and the line held over";
          got += text;
        },
        c.finished);
    EXPECT_EQ(got, c.finished ? log : log.substr(0, log.rfind('\n') + 1)) << c.budget;
    EXPECT_EQ(follow.offset(), log.size()) << c.budget;
  }
}

// With heads kept, an over-long line stops the read it is met in and its head comes between the
// lines written before it and those after it, whether it ends inside one read or grows over many.
TEST(LogFollow, keeps_the_head_of_an_over_long_line_in_its_place) {
  const Scratch s("log-follow-heads");
  const std::string head(LogFollow::LINE_CAP, 'h');
  const std::string long_line = head + std::string(5000, 't');
  const struct {
    const char* name;
    std::vector<std::string> writes;  // appended one by one, a read after each
  } cases[] = {
      {"within one write", {"a\n" + long_line + "\nb\n"}},
      {"growing over writes", {"a\n" + head.substr(0, 1000), head.substr(1000) + "tt", "t\nb\n"}},
  };
  for (const auto& c : cases) {
    const auto path = s.dir / "job.log";
    std::filesystem::remove(path);
    LogFollow follow(path, "\n", LogFollow::BUDGET, true);
    std::vector<std::string> seen;  // lines, and heads marked "head:"
    for (const auto& w : c.writes) {
      std::ofstream(path, std::ios::binary | std::ios::app) << w;
      do {
        const std::string got = follow.read_new();
        for (size_t at = 0; at < got.size();) {
          const size_t nl = got.find('\n', at);
          seen.push_back(got.substr(at, nl - at));
          at = nl + 1;
        }
        if (const auto h = follow.take_long_head())
          seen.push_back("head:" + std::to_string(h->size()));
      } while (!follow.at_end());
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"a", "head:" + std::to_string(LogFollow::LINE_CAP), "b"}))
        << c.name;
  }
}
