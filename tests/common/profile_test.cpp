/*
 * Checks where profile data lives and which profile is in use. The data root follows HOME, a
 * marker file in it names the active profile, and the name must pass validation before it becomes
 * a folder below "profiles". The dir() call joins these steps: it reads the marker, moves an old
 * configuration file when no profiles exist yet, refuses symbolic links and creates the folder.
 * Errors are compared as full text, either the outer message alone or the whole chain joined by
 * colons.
 */
#include "common/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_home.h"

namespace fs = std::filesystem;
namespace profile = kelvarn_common::profile;

namespace {

// Follows the refused path in the message, whereas CHAR_MSG below goes in front of the refused
// name.
const std::string LINK_MSG_TAIL = " 是符号链接，拒绝（profile 必须是真实目录，防写到隔离区外）";
const std::string CHAR_MSG = "profile 名只能含字母/数字/下划线/短横（拒 / \\ . .. 等路径字符）: ";

}  // namespace

// An empty HOME counts as unset; both give a root relative to the working folder, not "/.orvalis".
TEST(Profile, data_root_follows_home) {
  TempHome home;
  EXPECT_EQ(profile::root(), home.path() / ".orvalis");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(profile::root(), fs::path(".") / ".orvalis");
  ::unsetenv("HOME");
  EXPECT_EQ(profile::root(), fs::path(".") / ".orvalis");
}

TEST(Profile, validate_name_table) {
  struct Case {
    std::string name;
    std::optional<std::string> error;
  };
  const std::string max(64, 'a');
  // The bounds are tried at 64 and 65 characters. Length is judged before the characters, so an
  // empty name gets the length message. The Chinese name is short enough and fails on its
  // characters, which shows that only ASCII letters pass.
  const Case cases[] = {
      {"default", std::nullopt},
      {"Work_2-b", std::nullopt},
      {max, std::nullopt},
      {max + "a", "profile 名须 1-64 字符: \"" + max + "a\""},
      {"", "profile 名须 1-64 字符: \"\""},
      {"a.b", CHAR_MSG + "a.b"},
      {"..", CHAR_MSG + ".."},
      {"a/b", CHAR_MSG + "a/b"},
      {"a b", CHAR_MSG + "a b"},
      {"工作", CHAR_MSG + "工作"},
  };
  for (const auto& c : cases) {
    const auto r = profile::validate_name(c.name);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().display(), *c.error);
    } else {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r) << c.name << ": " << r.error().display();
    }
  }
}

// Only a missing marker means "default". A marker that exists but is blank, malformed or
// unreadable is an error, so a damaged file can't silently switch the user to another profile's
// data.
TEST(Profile, active_profile_file_table) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    std::optional<std::string> profile;
    std::string error;  // whole chain, with {path} for the file's path
  };
  // The size limit applies to the raw file before trimming: 4096 spaces plus "work" is 4100 bytes
  // and is refused, while 4090 plus 4 is 4094 and is read, then trimmed to "work".
  const Case cases[] = {
      {"missing file means default", std::nullopt, "default", ""},
      {"trailing line break is trimmed", "work\n", "work", ""},
      {"unicode spaces are trimmed", "\u3000work\u00a0\r\n", "work", ""},
      {"blank is invalid, not default", "   ", std::nullopt,
       "active_profile 标记内容非法: {path}（请修复或删除）: profile 名须 1-64 字符: \"\""},
      {"empty is invalid", "", std::nullopt,
       "active_profile 标记内容非法: {path}（请修复或删除）: profile 名须 1-64 字符: \"\""},
      {"path characters are invalid", "../x", std::nullopt,
       "active_profile 标记内容非法: {path}（请修复或删除）: " + CHAR_MSG + "../x"},
      {"not utf-8", std::string("\xff\xfe"), std::nullopt,
       "读取 active_profile 失败: {path}: Invalid or incomplete multibyte or wide character (os "
       "error 84)"},
      {"a name padded past 4 KiB is not read", std::string(4096, ' ') + "work", std::nullopt,
       "读取 active_profile 失败: {path}: File too large (os error 27)"},
      {"a name within 4 KiB of padding is read", std::string(4090, ' ') + "work", "work", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    // The root exists in every row, so the first one tests a missing marker and not a missing
    // root.
    fs::create_directories(home.data_root());
    const fs::path file = home.data_root() / "active_profile";
    if (c.content) home.write(".orvalis/active_profile", *c.content);
    const auto r = profile::active_at(home.data_root());
    if (c.profile) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, *c.profile);
    } else {
      ASSERT_FALSE(r);
      std::string want = c.error;
      // Each error text in the table needs {path}: without it find() gives npos and replace()
      // throws.
      want.replace(want.find("{path}"), 6, file.string());
      EXPECT_EQ(r.error().display(), want);
    }
  }
}

TEST(Profile, active_profile_that_is_a_folder_is_a_read_error) {
  TempHome home;
  fs::create_directories(home.data_root() / "active_profile");
  const auto r = profile::active_at(home.data_root());
  ASSERT_FALSE(r);
  // Compares the outer message only, leaving out the system's reason that display() would append.
  EXPECT_EQ(r.error().message(),
            "读取 active_profile 失败: " + (home.data_root() / "active_profile").string());
}

TEST(Profile, dir_creates_the_default_profile) {
  TempHome home;
  const auto d = profile::dir();
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(*d, home.data_root() / "profiles" / "default");
  EXPECT_TRUE(fs::is_directory(*d));
}

// A link is refused at either level, the "profiles" folder or the single profile inside it,
// because following one would put profile data outside the data root.
TEST(Profile, dir_refuses_symbolic_links) {
  for (const bool link_profiles : {true, false}) {
    SCOPED_TRACE(link_profiles ? "profiles is a link" : "profile folder is a link");
    TempHome home;
    fs::create_directories(home.path() / "real");
    fs::create_directories(home.data_root() / "profiles");
    const fs::path link =
        link_profiles ? home.data_root() / "profiles2" : home.data_root() / "profiles/default";
    if (link_profiles) {
      // The empty real folder has to go first, or its name would not be free for the link.
      fs::remove(home.data_root() / "profiles");
      fs::create_directory_symlink(home.path() / "real", home.data_root() / "profiles");
    } else {
      fs::create_directory_symlink(home.path() / "real", link);
    }
    const fs::path refused = link_profiles ? home.data_root() / "profiles" : link;
    const auto d = profile::dir();
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().display(), refused.string() + LINK_MSG_TAIL);
    // The refusal must come before any folder is created: with "profiles" linked, a late check
    // would already have left "default" inside the target.
    EXPECT_TRUE(fs::is_empty(home.path() / "real")) << "nothing is created through the link";
  }
}

// The old file belongs to the default profile even when another is active: here "work" is returned
// and stays empty, while the configuration lands in "default".
TEST(Profile, legacy_config_moves_once_into_default_profile) {
  TempHome home;
  home.write(".orvalis/config.toml", "serve_port = 1\n");
  home.write(".orvalis/active_profile", "work");
  const auto d = profile::dir();
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(*d, home.data_root() / "profiles/work");
  EXPECT_TRUE(fs::is_empty(*d));
  EXPECT_FALSE(fs::exists(home.data_root() / "config.toml"));
  EXPECT_EQ(TempHome::read(home.data_root() / "profiles/default/config.toml"), "serve_port = 1\n");

  // With profiles present a new legacy file is left alone.
  home.write(".orvalis/config.toml", "serve_port = 2\n");
  // This second call finds "profiles" from the first one. Moving again would overwrite the
  // settings already kept in "default", so both files must keep their own port number.
  ASSERT_TRUE(profile::dir());
  EXPECT_EQ(TempHome::read(home.data_root() / "config.toml"), "serve_port = 2\n");
  EXPECT_EQ(TempHome::read(home.data_root() / "profiles/default/config.toml"), "serve_port = 1\n");
}

// The move takes a regular file only; a folder of the same name stays put and doesn't make dir()
// fail.
TEST(Profile, legacy_config_that_is_a_folder_is_not_moved) {
  TempHome home;
  fs::create_directories(home.data_root() / "config.toml");
  ASSERT_TRUE(profile::dir());
  EXPECT_TRUE(fs::is_directory(home.data_root() / "config.toml"));
  EXPECT_FALSE(fs::exists(home.data_root() / "profiles/default/config.toml"));
}

TEST(Profile, unwritable_data_root_reports_the_profile_folder) {
  // Permission bits don't stop root, so the creation below would succeed and the test would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  TempHome home;
  fs::create_directories(home.data_root());
  // Read and execute without write: the root can still be searched for a marker, but nothing can
  // be created in it.
  fs::permissions(home.data_root(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto d = profile::dir();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(),
            "建 profile 目录失败: " + (home.data_root() / "profiles/default").string());
  // Two entries: the message naming the profile folder, and the cause beneath it.
  EXPECT_EQ(d.error().chain.size(), 2u);
}

TEST(Profile, now_millis_is_wall_clock_milliseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const uint64_t now = kelvarn_common::now_millis();
  EXPECT_GE(now, static_cast<uint64_t>(before));
  // Five seconds of slack allow for a slow machine, yet still catch a wrong unit such as seconds
  // or microseconds.
  EXPECT_LT(now, static_cast<uint64_t>(before) + 5000);
}
