/*
 * Exercises the diagnostic log on a real file system, with a fresh temporary home for each case.
 * Notes are written through the library and the files are then read back to check the line format,
 * the access modes, the roll-over to the ".1" file and the refusal of odd names, links and other
 * users' files. Where the log cannot be written, standard error is captured to see that the
 * message still comes out there.
 */
#include "support/note.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "../common/temp_home.h"

namespace fs = std::filesystem;
namespace diag = dessaro_log::diag;

namespace {

// Captures what is written on standard error (fd 2) while alive.
class StderrCapture {
 public:
  // Works on the descriptor, not on the stream, so output that bypasses stdio is caught as well.
  // finish() has to be called once for each capture: it is the step that gives descriptor 2 back
  // and closes the temporary file.
  StderrCapture() {
    // Text buffered earlier must go to the real standard error, not into the capture.
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  std::string finish() {
    // Anything still buffered has to reach the temporary file before descriptor 2 points elsewhere
    // again.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    // The duplicated descriptor shares its offset with file_, so after the writes the position is
    // at the end.
    std::rewind(file_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    std::fclose(file_);
    return out;
  }

 private:
  FILE* file_;
  int saved_;
};

// "2026-12-15 17:13:08": digits where the pattern has 'd'.
bool is_stamp(std::string_view s) {
  constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // The cast matters because isdigit() is undefined for negative char values, which bytes of
    // non-ASCII text can be.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
      return false;
  }
  return true;
}

mode_t mode_of(const fs::path& p) {
  // lstat() describes a link itself and not its target. The mask drops the file type and keeps the
  // permission bits with setuid, setgid and sticky.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(DiagNote, note_line_has_stamp_tag_and_one_line_message) {
  TempHome home;
  diag::note(home.data_root(), "启动", "a\nb");
  diag::note(home.data_root(), "t", "c\r\nd");
  const std::string text = TempHome::read(home.data_root() / "logs/desktop.log");
  // The first entry ends at the first newline, so the second one starts right after it. Each stamp
  // takes 19 characters, and the tag follows from there.
  const size_t second = text.find('\n') + 1;
  EXPECT_TRUE(is_stamp(text.substr(0, 19))) << text;
  EXPECT_EQ(text.substr(19, second - 19), " [启动] a b\n");
  EXPECT_TRUE(is_stamp(text.substr(second, 19))) << text;
  // Just the newline turns into a space; the carriage return before it stays in the entry.
  EXPECT_EQ(text.substr(second + 19), " [t] c\r d\n");
  EXPECT_EQ(mode_of(home.data_root() / "logs"), 0700u);
  EXPECT_EQ(mode_of(home.data_root() / "logs/desktop.log"), 0600u);
}

// Whoever made the logs folder first, a note leaves it open to the user alone: the structured log
// of an older build, or the sign-in job, may have made it 0755.
TEST(DiagNote, a_logs_folder_open_to_others_is_closed_by_a_note) {
  for (const mode_t left : {0755u, 0777u, 0750u}) {
    TempHome home;
    const auto dir = home.data_root() / "logs";
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), left);
    diag::note(home.data_root(), "t", "m");
    EXPECT_EQ(mode_of(dir), 0700u) << std::oct << left;
    EXPECT_EQ(mode_of(dir / "desktop.log"), 0600u);
    ::chmod(dir.c_str(), left);
    // The folder was loosened again, so this shows that make_logs_dir() closes an existing folder
    // by itself, without a note being written.
    ASSERT_TRUE(diag::make_logs_dir(dir));
    EXPECT_EQ(mode_of(dir), 0700u) << std::oct << left;
  }
}

TEST(DiagNote, stamp_is_local_civil_time) {
  EXPECT_TRUE(is_stamp(diag::stamp())) << diag::stamp();
  const auto now = dessaro_log::time::now();
  EXPECT_GT(now.epoch_secs, 1'600'000'000);
  ASSERT_TRUE(now.local.has_value());
  EXPECT_GE(now.local->month, 1u);
  EXPECT_LE(now.local->month, 12u);
}

// Cap is 1 MiB counted as current size plus the entry: the boundary itself does not roll over.
TEST(DiagNote, roll_over_boundary) {
  struct Case {
    const char* name;
    size_t existing;
    size_t entry;
    bool rolls;
  };
  // 1,048,570 + 6 is 1,048,576, exactly the cap, and stays; with 7 it is one over and rolls. An
  // entry longer than the cap still goes whole into an empty file, where rolling would free no
  // room.
  const Case cases[] = {
      {"exactly 1 MiB stays", 1'048'570, 6, false},
      {"one byte over rolls", 1'048'570, 7, true},
      {"long entry into non-empty file rolls first", 10, diag::CAP_BYTES + 5, true},
      {"long entry into empty file is written at once", 0, diag::CAP_BYTES + 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const std::string old_content(c.existing, 'o');
    // This relative path has to land under home.data_root(), where write_entry() looks for the
    // log.
    const auto file = home.write(".orvalis/logs/desktop.log", old_content);
    home.write(".orvalis/logs/desktop.log.1", "previous generation");
    const std::string entry(c.entry, 'n');
    ASSERT_TRUE(diag::write_entry(home.data_root(), "desktop.log", entry));
    const std::string now = TempHome::read(file);
    const std::string rolled = TempHome::read(home.data_root() / "logs/desktop.log.1");
    if (c.rolls) {
      EXPECT_EQ(now, entry);
      EXPECT_EQ(rolled, old_content);  // the old .1 is replaced whole
    } else {
      EXPECT_EQ(now.size(), c.existing + c.entry);
      EXPECT_EQ(now, old_content + entry);
      EXPECT_EQ(rolled, "previous generation");
    }
  }
}

TEST(DiagNote, bad_file_names_are_refused) {
  TempHome home;
  // The explicit length 3 keeps the zero byte in the last name; without it the string would end at
  // "a", an ordinary name.
  for (const std::string& name :
       {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
        std::string("a:b"), std::string("a\\b"), std::string("a\0b", 3)}) {
    auto r = diag::write_entry(home.data_root(), name, "x\n");
    ASSERT_FALSE(r) << name;
    // rfind() with position 0 matches at the start alone, so this tests for a prefix.
    EXPECT_EQ(r.error().text().rfind("日志文件名只能是一个名字：\"", 0), 0u) << r.error().text();
  }
  EXPECT_EQ(diag::write_entry(home.data_root(), std::string("a\0b", 3), "x").error().text(),
            "日志文件名只能是一个名字：\"a\\0b\"");
  // The name is checked before anything is created, so a refusal leaves no logs folder behind.
  EXPECT_FALSE(fs::exists(home.data_root() / "logs"));
}

TEST(DiagNote, never_writes_through_links_or_into_foreign_files) {
  struct Case {
    const char* name;
    // Runs on a home of its own for each case, before the first write.
    std::function<void(const TempHome&)> arrange;
    std::optional<std::string> message;  // our own message, when the system's is not used
  };
  const Case cases[] = {
      {"note file is a symbolic link",
       [](const TempHome& h) {
         h.write("victim", "untouched");
         fs::create_directories(h.data_root() / "logs");
         fs::create_symlink(h.path() / "victim", h.data_root() / "logs/desktop.log");
       },
       std::nullopt},
      {"note file is a directory",
       [](const TempHome& h) { fs::create_directories(h.data_root() / "logs/desktop.log"); },
       "日志文件不是自己的普通文件"},
      {"logs is a symbolic link",
       [](const TempHome& h) {
         fs::create_directories(h.path() / "elsewhere");
         fs::create_directories(h.data_root());
         fs::create_directory_symlink(h.path() / "elsewhere", h.data_root() / "logs");
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    c.arrange(home);
    auto r = diag::append_to(home.data_root(), "desktop.log", "s", "t", "m");
    ASSERT_FALSE(r);
    if (c.message) {
      EXPECT_EQ(r.error().text(), *c.message);
    }
    // note() returns no error to look at. When the file is refused, the bare message goes to
    // standard error, without stamp or tag.
    StderrCapture cap;
    diag::note(home.data_root(), "t", "shown instead");
    EXPECT_EQ(cap.finish(), "shown instead\n");
    // The victim file exists in the first case alone; the check after it matters for the case
    // where logs itself is a link.
    if (fs::exists(home.path() / "victim")) {
      EXPECT_EQ(TempHome::read(home.path() / "victim"), "untouched");
    }
    EXPECT_FALSE(fs::exists(home.path() / "elsewhere/desktop.log"));
  }
}

TEST(DiagNote, another_users_file_is_left_untouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
  TempHome home;
  const auto file = home.write(".orvalis/logs/desktop.log", "theirs");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  auto r = diag::append_to(home.data_root(), "desktop.log", "s", "t", "m");
  // Root could write to this file whatever its mode, so the refusal has to come from comparing the
  // owner.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "日志文件不是自己的普通文件");
  EXPECT_EQ(TempHome::read(file), "theirs");
}

TEST(DiagNote, own_file_with_loose_mode_is_tightened) {
  TempHome home;
  const auto file = home.write(".orvalis/logs/desktop.log", "");
  // Set explicitly, so that the starting mode does not depend on the umask of the test run.
  fs::permissions(file, fs::perms(0644));
  diag::note(home.data_root(), "t", "m");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(DiagNote, without_data_root_prints_message_only_and_creates_nothing) {
  TempHome home;
  StderrCapture cap;
  diag::note(std::nullopt, "启动", "起不来：x");
  EXPECT_EQ(cap.finish(), "起不来：x\n");
  // With no data root there is no place for a log, so not even a folder may appear in the home.
  EXPECT_TRUE(fs::is_empty(home.path()));
}
