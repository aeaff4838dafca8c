/*
 * Installs the command-line wrapper into a throwaway home folder, reads its status back and runs
 * it, then checks the PATH lookup and the hand-over to the packaged tool. The installer takes HOME
 * and APPIMAGE from the process environment, so the cases set these through ScopedEnv, which puts
 * the old values back at the end of the scope. The interface language is a global as well and is
 * fixed in the fixture's SetUp. Forwarding is tried in a forked child, because it can end the
 * process that calls it.
 */
#include "serve/cli_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "texts/i18n.h"

namespace fs = std::filesystem;
using namespace cli_install;

namespace {

// A file that can't be opened reads as empty text, so a missing wrapper shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets or, with nullopt, unsets one variable for the length of a scope. Objects in one scope are
// destroyed in reverse order, so two for the same name, as with HOME in the refusal case, unwind
// to the value before the first.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change below, since setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  // Empty when the variable was not set before, in which case the destructor unsets it instead of
  // leaving an empty value.
  std::optional<std::string> old_;
};

// SetUp creates the folders but does not touch HOME. A case that installs has to point HOME at
// root_/home itself, or the wrapper would go to the real user's folder.
class CliInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::EN = false;  // the cases read the default language's words, whatever ran before them
    // Process id and case name together keep parallel runs and successive cases out of each
    // other's folders.
    root_ = fs::temp_directory_path() /
            ("cli-install-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "app");
    std::ofstream(root_ / "app/orvalis") << "tool";
    fs::create_directories(appimage().parent_path());
    std::ofstream(appimage()) << "image";
    fs::permissions(appimage(), fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }
  // The space in the folder name is deliberate: a wrapper that did not quote this path would fail
  // to start the image.
  fs::path appimage() const { return root_ / "app/My Apps/Solvane.AppImage"; }
  fs::path wrapper() const { return root_ / "home/.local/bin/orvalis"; }
  fs::path tool() const { return root_ / "app/orvalis"; }
  fs::path root_;
};

}  // namespace

TEST_F(CliInstall, installs_an_executable_wrapper_that_quotes_the_path) {
  ScopedEnv home("HOME", (root_ / "home").string());
  ScopedEnv image("APPIMAGE", appimage().string());

  EXPECT_EQ(status_with(tool()), CliStatus::Installable);
  ASSERT_TRUE(install_with(tool()));
  EXPECT_EQ(read_file(wrapper()), wrapper_text(appimage().string()));
  EXPECT_NE(fs::status(wrapper()).permissions() & fs::perms::owner_exec, fs::perms::none);
  // The wrapper is written under a temporary name first; a finished install must not leave that
  // file behind.
  EXPECT_FALSE(fs::exists(wrapper().parent_path() / ".orvalis.tmp-install"));
  EXPECT_EQ(status_with(tool()), CliStatus::UpToDate);

  // Made non-executable, or written for another AppImage: offer a reinstall.
  fs::permissions(wrapper(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(status_with(tool()), CliStatus::Installable);
  std::ofstream(wrapper()) << wrapper_text("/elsewhere/x.AppImage");
  // Executable again, so that the different AppImage path is the only thing left that can make the
  // status Installable.
  fs::permissions(wrapper(), fs::perms::owner_all);
  EXPECT_EQ(status_with(tool()), CliStatus::Installable);
}

TEST_F(CliInstall, wrapper_runs_the_appimage_or_explains_why_not) {
  // A fake AppImage that prints its arguments.
  std::ofstream(appimage()) << "#!/bin/sh\nprintf '%s|' \"$@\"\n";
  fs::permissions(appimage(), fs::perms::owner_all);
  ScopedEnv home("HOME", (root_ / "home").string());
  ScopedEnv image("APPIMAGE", appimage().string());
  ASSERT_TRUE(install_with(tool()));

  // The wrapper's complaint about a missing image may go to stderr, and popen captures only
  // stdout, hence the 2>&1.
  const std::string run = "'" + wrapper().string() + "' list 'two words' 2>&1";
  FILE* p = ::popen(run.c_str(), "r");
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  EXPECT_EQ(WEXITSTATUS(::pclose(p)), 0);
  // The fake image puts a bar after each argument. "two words" between two bars shows that it
  // arrived as one argument, and the leading __cli is what the wrapper adds in front of the user's
  // own.
  EXPECT_EQ(std::string(buf, n), "__cli|list|two words|");

  fs::remove(appimage());
  p = ::popen(run.c_str(), "r");
  const size_t m = std::fread(buf, 1, sizeof buf - 1, p);
  // 127 is the shell's usual status for a command that was not found.
  EXPECT_EQ(WEXITSTATUS(::pclose(p)), 127);
  EXPECT_NE(std::string(buf, m).find("找不到Solvane模型 AppImage"), std::string::npos);
}

TEST_F(CliInstall, refusals_in_order_write_nothing) {
  ScopedEnv home("HOME", (root_ / "home").string());
  struct Case {
    std::optional<fs::path> bundled;
    std::optional<std::string> appimage;
    std::string want_prefix;
  };
  fs::create_directories(root_ / "app/we$ird");
  // The file does exist, so this refusal can only come from the "$" in its path and not from a
  // missing image.
  std::ofstream(root_ / "app/we$ird/x.AppImage") << "x";
  // Each row spoils one condition and leaves the others good, so the message shows which check
  // refused. An APPIMAGE that names no existing file is worded like one that is not set.
  const Case cases[] = {
      {std::nullopt, appimage().string(), "未找到包内命令行工具"},
      {tool(), std::nullopt, "仅 AppImage 版支持"},
      {tool(), (root_ / "app/missing.AppImage").string(), "仅 AppImage 版支持"},
      {tool(), (root_ / "app/we$ird/x.AppImage").string(), "AppImage 所在路径含特殊字符"},
  };
  for (const auto& c : cases) {
    ScopedEnv image("APPIMAGE", c.appimage);
    const auto r = install_with(c.bundled);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_text().starts_with(c.want_prefix)) << r.error();
    EXPECT_FALSE(fs::exists(wrapper()));
  }
  ScopedEnv image("APPIMAGE", appimage().string());
  // Hides the HOME set at the top of the case; tool and image are both fine here, so the missing
  // HOME is the only reason left.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(install_with(tool()).error().to_text(), "无法定位 ~/.local/bin（缺 $HOME）");
  EXPECT_EQ(status_with(tool()), CliStatus::NotSupported);
}

TEST_F(CliInstall, failed_rename_leaves_no_temporary_file) {
  ScopedEnv home("HOME", (root_ / "home").string());
  ScopedEnv image("APPIMAGE", appimage().string());
  // This also creates the parent folder, so the install gets past that step and fails at the
  // rename, which can't replace a folder with a file.
  fs::create_directories(wrapper() / "occupied");  // a non-empty folder where the wrapper goes
  const auto r = install_with(tool());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_text().starts_with("写入 " + wrapper().string() + " 失败："))
      << r.error();
  EXPECT_FALSE(fs::exists(wrapper().parent_path() / ".orvalis.tmp-install"));
}

// A failure is worded in the interface language, also after a switch while it is shown; the
// system's own words about the cause stay as the system gave them.
TEST_F(CliInstall, a_failure_reads_in_the_interface_language) {
  ScopedEnv home("HOME", (root_ / "home").string());
  ScopedEnv image("APPIMAGE", appimage().string());
  std::ofstream(root_ / "home/.local") << "a file where the folder goes";
  const auto r = install_with(tool());
  ASSERT_FALSE(r);
  const std::string dir = (root_ / "home/.local/bin").string();
  // The same error object is worded twice, so it must not hold finished text from the time of the
  // failure.
  i18n::EN = true;
  EXPECT_EQ(r.error().to_text(), "Couldn't create " + dir + ": Not a directory");
  i18n::EN = false;
  EXPECT_EQ(r.error().to_text(), "创建 " + dir + " 失败：Not a directory");
  EXPECT_FALSE(fs::exists(wrapper()));
}

// The tool is looked for beside the client's executable. If the path found is the client itself,
// returning it would make the client start itself over and over.
TEST_F(CliInstall, bundled_tool_is_never_the_client_itself) {
  const fs::path exe = root_ / "app/orvalis-desktop";
  std::ofstream(exe) << "client";
  EXPECT_EQ(bundled_cli_for(exe), tool());
  // The client started under the tool's own name finds itself only.
  EXPECT_EQ(bundled_cli_for(tool()), std::nullopt);
  // The alias has another name but leads to the same file, so comparing names would not be enough.
  fs::create_symlink(tool(), root_ / "app/alias");
  EXPECT_EQ(bundled_cli_for(root_ / "app/alias"), std::nullopt);
  fs::remove(tool());
  EXPECT_EQ(bundled_cli_for(exe), std::nullopt);
}

// A trailing or doubled slash still matches, a difference in letter case does not, and an empty or
// unset PATH holds nothing. The folder under /home/u need not exist for a match.
TEST(LocalBinOnPath, compares_paths_not_text) {
  ScopedEnv home("HOME", "/home/u");
  struct Case {
    const char* path;
    bool want;
  };
  const Case cases[] = {{"/usr/bin:/home/u/.local/bin", true},
                        {"/home/u/.local/bin/", true},
                        {"/home//u/.local/bin", true},
                        {"/home/U/.local/bin", false},
                        {"/usr/bin", false},
                        {"", false}};
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(local_bin_on_path_now(), c.want) << c.path;
  }
  ScopedEnv no_path("PATH", std::nullopt);
  EXPECT_FALSE(local_bin_on_path_now());
}

// The lambda returns the child's exit status and what it wrote to stderr. Status 0 means the call
// returned without forwarding, as it must for a marker in capitals or with a character added.
TEST(ForwardCli, only_the_exact_marker_forwards_and_no_tool_exits_127) {
  const auto run = [](std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    // The child leaves through _exit or the forwarding call and never returns into the test
    // runner, which would otherwise run the remaining cases twice.
    if (pid == 0) {
      ::dup2(fds[1], 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      forward_cli_if_requested(static_cast<int>(argv.size()), argv.data());
      ::_exit(0);  // not forwarded: the interface would start
    }
    ::close(fds[1]);
    std::string err;
    char buf[512];
    // read gives 0 only once the write ends are closed, so the parent closes its own before this
    // loop; with it open, the loop would wait forever. Reading comes before waitpid so that a
    // child can't block on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::pair(WEXITSTATUS(status), err);
  };
  EXPECT_EQ(run({"client"}).first, 0);
  EXPECT_EQ(run({"client", "__CLI"}).first, 0);
  EXPECT_EQ(run({"client", "__cli="}).first, 0);
  // The test binary has no packaged tool beside it.
  const auto [code, err] = run({"client", "__cli", "list"});
  EXPECT_EQ(code, 127);
  EXPECT_EQ(err, "未找到包内命令行工具（仅打包版可用）\n");
}
