/*
 * Checks how the folder for exported files is chosen, from the environment up to the stored
 * configuration. The tests climb in layers: the desktop default first, then the parser for the
 * configured text, then the two resolvers that join both, and last the variants that load the
 * configuration themselves. The dialog resolver ends in a usable folder in every case here, while
 * the write resolver reports an error when a configured folder is not there. TempHome comes first
 * in each test that reads the environment or disk, so paths land below its own home.
 */
#include "common/export_dir.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "temp_home.h"

namespace fs = std::filesystem;
namespace ed = kelvarn_common::export_dir;
using kelvarn_common::config::Config;

TEST(ExportDir, default_folder_table) {
  struct Case {
    const char* name;
    bool make_desktop;
    std::optional<std::string> xdg;  // "{home}" replaced
    std::string want;                // "{home}" replaced
  };
  // An XDG folder that is absolute but absent gives the home folder itself, even though Desktop
  // exists in that row; a relative value falls through to Desktop instead.
  const Case cases[] = {
      {"desktop below home", true, std::nullopt, "{home}/Desktop"},
      {"no desktop folder", false, std::nullopt, "{home}"},
      {"xdg folder that exists", true, "{home}/Schreibtisch", "{home}/Schreibtisch"},
      {"relative xdg is ignored", true, "Schreibtisch", "{home}/Desktop"},
      {"missing xdg folder gives home", true, "{home}/gone", "{home}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    auto fill = [&](std::string s) {
      if (auto at = s.find("{home}"); at != std::string::npos)
        s.replace(at, 6, home.path().string());
      return s;
    };
    if (c.make_desktop) fs::create_directories(home.path() / "Desktop");
    // Made for every row, so the relative row is refused for its form and not because no such
    // folder exists below home.
    fs::create_directories(home.path() / "Schreibtisch");
    if (c.xdg) ::setenv("XDG_DESKTOP_DIR", fill(*c.xdg).c_str(), 1);
    EXPECT_EQ(ed::default_dir(), fs::path(fill(c.want)));
  }
}

TEST(ExportDir, default_folder_without_home_is_the_working_folder) {
  TempHome home;
  ::unsetenv("HOME");
  // With HOME unset there is nothing to build on, and the result is the relative path ".".
  EXPECT_EQ(ed::default_dir(), fs::path("."));
}

// Parsing has three outcomes: a path, an error, or success holding an empty optional, which means
// the default applies. Blank text and the words for "unset" give the last, whatever their case.
TEST(ExportDir, parse_value_table) {
  struct Case {
    std::string value;
    std::optional<std::string> path;  // nothing and no error: unset
    std::string error;
  };
  // Outer spaces are cut from a good path, but the control character message quotes the text uncut
  // and escaped: the row " /a\tb" keeps its leading space there.
  const Case cases[] = {
      {"", std::nullopt, ""},
      {"   ", std::nullopt, ""},
      {"DEFAULT", std::nullopt, ""},
      {"Off", std::nullopt, ""},
      {"none", std::nullopt, ""},
      {"  /data/out  ", "/data/out", ""},
      {"exports", std::nullopt,
       "导出位置要写完整路径（如 /Users/<你>/Pictures 或 D:\\导出）：exports\n  "
       "恢复默认（桌面）：orvalis "
       "config set export-dir default"},
      {" /a\tb", std::nullopt, "路径里有控制字符，不能用作导出位置：\" /a\\tb\""},
      {"/a\u0085b", std::nullopt, "路径里有控制字符，不能用作导出位置：\"/a\\u{85}b\""},
  };
  for (const auto& c : cases) {
    const auto r = ed::parse_value(c.value);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.value << ": " << r.error();
    if (c.path) {
      EXPECT_EQ(*r, fs::path(*c.path));
    } else {
      EXPECT_FALSE(r->has_value()) << c.value;
    }
  }
}

TEST(ExportDir, resolvers_table) {
  struct Case {
    const char* name;
    std::optional<std::string> value;  // "{home}" replaced
    std::string dialog;                // "{home}" replaced
    std::string write;                 // "" when writing fails
  };
  // A relative value counts as no setting for both resolvers. An absolute path that is no folder
  // splits them: the dialog starts at Desktop, the write fails rather than going somewhere else.
  const Case cases[] = {
      {"absent", std::nullopt, "{home}/Desktop", "{home}/Desktop"},
      {"unset word", "none", "{home}/Desktop", "{home}/Desktop"},
      {"relative", "exports", "{home}/Desktop", "{home}/Desktop"},
      {"existing folder with spaces around", "  {home}/out ", "{home}/out", "{home}/out"},
      {"unplugged disk", "{home}/gone", "{home}/Desktop", ""},
      {"a regular file", "{home}/file", "{home}/Desktop", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    auto fill = [&](std::string s) {
      if (auto at = s.find("{home}"); at != std::string::npos)
        s.replace(at, 6, home.path().string());
      return s;
    };
    fs::create_directories(home.path() / "Desktop");
    fs::create_directories(home.path() / "out");
    home.write("file", "x");
    Config cfg;
    if (c.value) cfg.export_dir = fill(*c.value);
    EXPECT_EQ(ed::for_dialog(cfg), fs::path(fill(c.dialog)));
    const auto w = ed::resolve_for_write(cfg);
    if (c.write.empty()) {
      ASSERT_FALSE(w);
      // Failing rows must have a value, since it is dereferenced here, and must have no outer
      // spaces, since the message is compared with the value just as filled in.
      const std::string trimmed(fill(*c.value));
      EXPECT_EQ(w.error().display(), "导出位置 " + trimmed +
                                         " 不在了（移动盘拔了，或者文件夹被删了？）。插回盘、换一个"
                                         "位置，或恢复默认（桌面）：orvalis "
                                         "config set export-dir default");
    } else {
      ASSERT_TRUE(w) << w.error().display();
      EXPECT_EQ(*w, fs::path(fill(c.write)));
    }
  }
}

TEST(ExportDir, current_resolvers_read_the_configuration) {
  TempHome home;
  fs::create_directories(home.path() / "Desktop");
  home.write(".orvalis/profiles/default/config.toml",
             "export_dir = \"" + (home.path() / "gone").string() + "\"\n");
  EXPECT_EQ(ed::current_for_dialog(), home.path() / "Desktop");
  EXPECT_FALSE(ed::current_for_write());
  EXPECT_FALSE(kelvarn_common::log::default_export_dest(42));

  // A wrongly typed field breaks the whole configuration, not just that field: the dialog still
  // gets Desktop, but a write must not guess a folder and passes the parse error on.
  home.write(".orvalis/profiles/default/config.toml", "serve_port = \"broken\"\n");
  EXPECT_EQ(ed::current_for_dialog(), home.path() / "Desktop");
  const auto w = ed::current_for_write();
  ASSERT_FALSE(w);
  // A match at position 0 pins only the start of the message and leaves the parser's own details
  // free.
  EXPECT_EQ(w.error().message().rfind("配置解析失败: ", 0), 0u);

  // Without the file the configuration is valid and empty of settings, so the log export gets the
  // default folder, with the number 42 placed in the file name.
  fs::remove(home.data_root() / "profiles/default/config.toml");
  EXPECT_EQ(kelvarn_common::log::default_export_dest(42),
            home.path() / "Desktop/orvalis-logs-42.zip");
}
