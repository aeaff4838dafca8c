#include "common/os.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "temp_home.h"

namespace fs = std::filesystem;
namespace os = vestral_desktop::os;

namespace {

// Puts a fake xdg-open first on PATH that records its arguments, one per line, in a file of its
// own that appears whole once the opener is done with it.
class FakeOpener {
 public:
  explicit FakeOpener(const TempHome& home) : records_(home.path() / "opened") {
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    fs::create_directories(records_);
    const auto script = home.write("bin/xdg-open", "#!/bin/sh\nf='" + records_.string() +
                                                       "'/$$\nfor a in \"$@\"; do printf '%s\\n' "
                                                       "\"$a\"; done > \"$f.part\"\n"
                                                       "mv \"$f.part\" \"$f.done\"\n");
    fs::permissions(script, fs::perms(0755));
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeOpener() { ::setenv("PATH", old_path_.c_str(), 1); }

  // The records of the openers that have finished so far.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(records_))
      if (e.path().extension() == ".done") out.push_back(TempHome::read(e.path()));
    return out;
  }
  // The records once `n` openers have finished (the start is fire and forget).
  std::vector<std::string> wait_records(size_t n) const {
    for (int i = 0; i < 1000 && records().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return records();
  }

 private:
  fs::path records_;
  std::string old_path_;
};

using Records = std::vector<std::string>;

}  // namespace

// A refused text starts no opener; one opener started after them all, for a path that is fine,
// is the only one that ever records.
TEST(RevealPath, refused_texts_start_nothing) {
  TempHome home;
  FakeOpener opener(home);
  fs::create_directories(home.path() / "a");
  const std::string base = home.path().string();
  for (const std::string& text :
       {base + "/a\n", base + "/a\t", base + "/a\u0085", base + "/a\u009f",
        std::string("file:///") + base, base + "/missing", base + std::string("/a\0b", 4)}) {
    EXPECT_FALSE(os::reveal_path(text)) << text;
  }
  ASSERT_TRUE(os::reveal_path(base + "/a"));
  EXPECT_EQ(opener.wait_records(1), Records{fs::canonical(home.path() / "a").string() + "\n"});
}

TEST(RevealPath, opens_the_canonical_path_as_one_argument) {
  TempHome home;
  FakeOpener opener(home);
  fs::create_directories(home.path() / "Music");
  fs::create_directories(home.path() / "odd name;$(x)");
  fs::create_directories(home.path() / "a:/b");
  fs::create_directory_symlink(home.path() / "Music", home.path() / "link");
  ASSERT_TRUE(os::reveal_path("~/link"));
  EXPECT_EQ(opener.wait_records(1), Records{fs::canonical(home.path() / "Music").string() + "\n"});
}

TEST(RevealPath, keeps_no_break_space_colons_and_shell_characters) {
  TempHome home;
  FakeOpener opener(home);
  const fs::path dir = home.path() / "x\u00a0y:/z;$(q)";
  fs::create_directories(dir);
  ASSERT_TRUE(os::reveal_path(dir.string()));
  EXPECT_EQ(opener.wait_records(1), Records{fs::canonical(dir).string() + "\n"});
}

// The opener is only ever handed a folder: it would open a file with its program, and a file such
// as a .desktop entry or a script it would start. For anything else the folder holding it opens.
TEST(RevealPath, anything_but_a_folder_shows_the_folder_that_holds_it) {
  TempHome home;
  FakeOpener opener(home);
  const fs::path models = home.path() / "模型 models";
  const fs::path other = home.path() / "other";
  fs::create_directories(models);
  fs::create_directories(other);
  home.write("模型 models/run.desktop", "[Desktop Entry]\nType=Application\nExec=touch /tmp/x\n");
  home.write("other/script.sh", "#!/bin/sh\n");
  fs::permissions(other / "script.sh", fs::perms(0755));
  fs::create_symlink(other / "script.sh", models / "link-to-script");
  ASSERT_EQ(::mkfifo((models / "pipe").c_str(), 0600), 0);
  struct Case {
    fs::path given;
    fs::path folder;
  } cases[] = {
      {models / "run.desktop", models},
      {other / "script.sh", other},
      // A link counts as what it points at.
      {models / "link-to-script", other},
      {models / "pipe", models},
  };
  for (const auto& c : cases) ASSERT_TRUE(os::reveal_path(c.given.string())) << c.given;
  Records want;
  for (const auto& c : cases) want.push_back(fs::canonical(c.folder).string() + "\n");
  auto got = opener.wait_records(want.size());
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// Only "~/" stands for the home folder.
TEST(RevealPath, tilde_alone_or_with_a_user_is_not_expanded) {
  TempHome home;
  FakeOpener opener(home);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(home.path());
  EXPECT_FALSE(os::reveal_path("~"));
  EXPECT_FALSE(os::reveal_path("~root/x"));
  ASSERT_TRUE(os::reveal_path("~/"));
  EXPECT_EQ(opener.wait_records(1), Records{fs::canonical(home.path()).string() + "\n"});
  fs::current_path(old_cwd);
}

TEST(Hardware, size_form_table) {
  constexpr uint64_t GIB = 1ull << 30;
  struct Case {
    uint64_t bytes;
    const char* want;
  };
  const Case cases[] = {
      {16 * GIB, "16G"},
      {static_cast<uint64_t>(15.5 * GIB), "16G"},
      {static_cast<uint64_t>(999.6 * GIB), "1000G"},
      {1000 * GIB, "1.0T"},
      {1536 * GIB, "1.5T"},
      {2000 * GIB, "2.0T"},
      {GIB / 4, "0G"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::size_form(c.bytes), c.want) << c.bytes;
}

TEST(Hardware, disk_of_home_prefers_the_longest_mount_point) {
  const std::vector<os::Disk> disks{{"/", 100}, {"/home", 200}, {"/homework", 300}, {"/home", 250}};
  EXPECT_EQ(os::disk_of("/home/a", disks)->total_bytes, 250u);  // later of equals
  EXPECT_EQ(os::disk_of("/homework/x", disks)->total_bytes, 300u);
  EXPECT_EQ(os::disk_of("/srv", disks)->total_bytes, 100u);
  EXPECT_FALSE(os::disk_of("/srv", {{"/home", 1}}));
}

TEST(Hardware, summary_of_this_machine) {
  const auto hw = os::hardware();
  ASSERT_TRUE(hw);
  EXPECT_FALSE(hw->host_name.empty());
  EXPECT_NE(hw->summary.find('G'), std::string::npos) << hw->summary;
}
