/*
 * Checks how the client finds the engine's command-line tool and how it runs short commands with
 * it. The lookup tests build a fake install in a temporary folder and ask which tool is chosen for
 * a given client path. The capture tests put a double or a small script first on PATH and compare
 * the returned output byte for byte. The last test checks the double itself, whose saved settings
 * must show up in a later command.
 */
#include "serve/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "../common/temp_home.h"
#include "test_paths.h"

namespace fs = std::filesystem;
using serve::engine::resolve_engine_from;

namespace {

// A fake install below a temp folder: the client at <root>/w/x/y/z/bin/orvalis-desktop.
struct Layout {
  // The members are initialised from one another, so their order matters. Four folders lie between
  // root and bin, which puts root five levels above bin and the temporary home six, so even the
  // farthest path in the tables stays inside the temporary folder.
  TempHome home;
  fs::path root = home.path() / "layout";
  fs::path bin = root / "w/x/y/z/bin";
  fs::path self = bin / "orvalis-desktop";

  // The umask is set before any folder is made, so folders come out as 0755 whatever the shell had
  // set. With a looser mask they could be writable by the group, and the lookup refuses build
  // tools on such grounds.
  Layout() {
    ::umask(022);
    fs::create_directories(bin);
    tool(self);
  }
  // An executable file at `p`, its folders created.
  fs::path tool(const fs::path& p) const {
    fs::create_directories(p.parent_path());
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // mode changes.
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms(0755));
    return p;
  }
  // The folder `up` levels above bin (0: bin itself).
  fs::path above(int up) const {
    // For example, above(2) goes from w/x/y/z/bin to w/x/y.
    fs::path f = bin;
    for (int i = 0; i < up; ++i) f = f.parent_path();
    return f;
  }
};

}  // namespace

TEST(EngineLookup, candidates_in_order) {
  struct Case {
    const char* name;
    std::vector<std::string> tools;  // relative to bin, with ".." allowed
    std::optional<std::string> want;
  };
  // The order is beside the client, then Resources, then the build folders from bin upwards.
  // Distance counts more than build kind: a debug build below bin beats a release build one folder
  // up, and release wins only within the same folder. The walk covers bin and five parents, so a
  // path with five ".." is found and one with six is not.
  const Case cases[] = {
      {"beside the client",
       {"orvalis", "../Resources/orvalis", "src/target/release/orvalis"},
       "orvalis"},
      {"resources next",
       {"../Resources/orvalis", "src/target/release/orvalis"},
       "../Resources/orvalis"},
      {"release before debug",
       {"src/target/debug/orvalis", "src/target/release/orvalis"},
       "src/target/release/orvalis"},
      {"nearer build folder first",
       {"../src/target/release/orvalis", "src/target/debug/orvalis"},
       "src/target/debug/orvalis"},
      {"debug build two folders up",
       {"../../src/target/debug/orvalis"},
       "../../src/target/debug/orvalis"},
      {"sixth folder of the walk",
       {"../../../../../src/target/release/orvalis"},
       "../../../../../src/target/release/orvalis"},
      {"beyond the sixth folder", {"../../../../../../src/target/release/orvalis"}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    for (const auto& t : c.tools) l.tool(l.bin / t);
    const auto got = resolve_engine_from(l.self);
    // Both paths are made canonical because either may contain "..", and canonical() needs the
    // file to exist, hence the ASSERT before it.
    if (c.want) {
      ASSERT_TRUE(got);
      EXPECT_EQ(fs::canonical(*got), fs::canonical(l.bin / *c.want));
    } else {
      EXPECT_FALSE(got) << *got;
    }
  }
}

TEST(EngineLookup, the_client_itself_is_never_chosen) {
  {
    Layout l;
    const fs::path self = l.tool(l.bin / "orvalis");  // a client that is itself named orvalis
    l.tool(l.bin / "../Resources/orvalis");
    // The client's own path is the first candidate here and must be passed over without ending the
    // search.
    EXPECT_EQ(resolve_engine_from(self), l.bin / "../Resources/orvalis");
  }
  {
    Layout l;
    // The link has another path than the client but leads to the same file, so comparing path
    // texts would not be enough.
    fs::create_symlink(l.self, l.bin / "orvalis");  // a link back to the client
    l.tool(l.bin / "src/target/release/orvalis");
    EXPECT_EQ(resolve_engine_from(l.self), l.bin / "src/target/release/orvalis");
  }
  {
    Layout l;
    fs::create_directories(l.bin / "orvalis");  // a folder, not a file
    EXPECT_FALSE(resolve_engine_from(l.self));
  }
}

TEST(EngineLookup, build_folder_tools_others_could_plant_are_skipped) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& tool)> loosen;
    bool taken;
    // Rows with this set are skipped for ordinary users, whose chown would fail.
    bool needs_root = false;  // only root can hand a file to another user
  };
  // The first row changes nothing and shows that the layout is accepted, so each refusal below
  // comes from its one change. Either the tool or the folder holding it is enough to refuse, and
  // the sticky bit does not excuse a shared folder.
  const Case cases[] = {
      {"safe", [](const fs::path&) {}, true},
      {"tool writable by group", [](const fs::path& t) { fs::permissions(t, fs::perms(0775)); },
       false},
      {"tool writable by others", [](const fs::path& t) { fs::permissions(t, fs::perms(0757)); },
       false},
      {"folder writable by others",
       [](const fs::path& t) { fs::permissions(t.parent_path(), fs::perms(0777)); }, false},
      {"sticky shared folder",
       [](const fs::path& t) { fs::permissions(t.parent_path(), fs::perms(01777)); }, false},
      {"tool owned by another user",
       [](const fs::path& t) { ASSERT_EQ(::chown(t.c_str(), 65534, 65534), 0); }, false, true},
      {"folder owned by another user",
       [](const fs::path& t) { ASSERT_EQ(::chown(t.parent_path().c_str(), 65534, 65534), 0); },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    Layout l;
    // The tool lands in w/x/y/src/target/release, which the upward walk reaches, and its
    // parent_path() is the release folder the rows loosen.
    const fs::path t = l.tool(l.above(2) / "src/target/release/orvalis");
    c.loosen(t);
    const auto got = resolve_engine_from(l.self);
    EXPECT_EQ(got.has_value(), c.taken);
  }
  // The folder beside the client is the install itself and is taken as it is.
  Layout l;
  fs::permissions(l.tool(l.bin / "orvalis"), fs::perms(0777));
  EXPECT_EQ(resolve_engine_from(l.self), l.bin / "orvalis");
}

namespace {

// Puts `dir` first on PATH for the life of the object.
class PathFirst {
 public:
  // The old value is saved in the initialiser, before the body overwrites PATH.
  explicit PathFirst(const fs::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
  }
  ~PathFirst() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

std::vector<nlohmann::json> log_lines(const fs::path& log) {
  std::vector<nlohmann::json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace

TEST(EngineCapture, short_command_runs_the_double_without_parent_pid) {
  TempHome home;
  PathFirst path(test_paths::BIN_DIR);
  const fs::path log = home.path() / "double.jsonl";
  ::setenv("ORVALIS_DOUBLE_LOG", log.c_str(), 1);
  ::setenv("KELVARN_PARENT_PID", "4711", 1);
  const auto out = serve::engine::engine_cmd_capture({"config", "show", "--json"});
  ::unsetenv("KELVARN_PARENT_PID");
  ASSERT_TRUE(out);
  // The path in the reply lies below the temporary home, so the command used this test's HOME.
  EXPECT_EQ(nlohmann::json::parse(*out)["path"],
            (home.data_root() / "profiles/default/config.toml").string());
  const auto lines = log_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["argv"], nlohmann::json({"config", "show", "--json"}));
  // The variable was set in this process when the command ran, so null means it was taken out of
  // the child's environment.
  EXPECT_TRUE(lines[0]["env"]["KELVARN_PARENT_PID"].is_null());
  ::unsetenv("ORVALIS_DOUBLE_LOG");
}

TEST(EngineCapture, failures_give_nothing) {
  TempHome home;
  {
    PathFirst path(test_paths::BIN_DIR);
    ::setenv("ORVALIS_DOUBLE_FAIL", "config", 1);
    // The switch names one command: config fails, while --version still works under the same
    // setting.
    EXPECT_FALSE(serve::engine::engine_cmd_capture({"config", "show", "--json"}));
    EXPECT_TRUE(serve::engine::engine_cmd_capture({"--version"}));
    ::unsetenv("ORVALIS_DOUBLE_FAIL");
  }
  const std::string old = std::getenv("PATH");
  ::setenv("PATH", (home.path() / "empty").c_str(), 1);
  // PATH now names a folder that was never created, so the tool cannot be started at all, which
  // must also give no result.
  EXPECT_FALSE(serve::engine::engine_cmd_capture({"--version"}));
  ::setenv("PATH", old.c_str(), 1);
}

TEST(EngineCapture, empty_input_drained_outputs_and_exact_bytes) {
  TempHome home;
  // A stand-in tool: echoes its standard input (which must be empty at once), floods standard
  // error past any pipe buffer, then prints raw bytes and its arguments.
  const auto script =
      home.write("bin/orvalis",
                 "#!/bin/sh\ncat\nhead -c 300000 /dev/zero >&2\n"
                 "printf 'a\\000b\\n'\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                 "[ \"$1\" = fail ] && exit 1\nexit 0\n");
  fs::permissions(script, fs::perms(0755));
  PathFirst path(home.path() / "bin");
  // The script's cat would wait forever if standard input stayed open, and the 300000 bytes on
  // standard error would block it if nobody read them. The arguments hold a space and shell syntax
  // to show that no shell interprets them.
  const auto out = serve::engine::engine_cmd_capture({"x y", "$(z)"});
  ASSERT_TRUE(out);
  // The length is given because the text contains a zero byte, at which a plain literal would end:
  // 4 bytes from the first printf, 5 for [x y] and 6 for [$(z)] make 15.
  EXPECT_EQ(*out, std::string("a\0b\n[x y][$(z)]", 15));
  // The script prints its output before it exits with 1, so output alone does not make a success.
  EXPECT_FALSE(serve::engine::engine_cmd_capture({"fail"}));
}

TEST(EngineCapture, command_names_the_located_tool_or_the_bare_name) {
  const auto cmd = serve::engine::engine_cli_command();
  EXPECT_TRUE(cmd.arguments().empty());
  // The test binary has no tool beside it, so the bare name goes to the search path.
  EXPECT_EQ(cmd.program(), "orvalis");
}

TEST(EngineDouble, config_set_persists_for_the_next_show_in_the_active_profile) {
  TempHome home;
  PathFirst path(test_paths::BIN_DIR);
  // The newline after the name must not become part of the profile's folder.
  home.write(".orvalis/active_profile", "work\n");
  ASSERT_TRUE(serve::engine::engine_cmd_capture({"config", "set", "serve-port", "12001"}));
  ASSERT_TRUE(serve::engine::engine_cmd_capture({"config", "set", "api-key", "sk-1"}));
  ASSERT_TRUE(serve::engine::engine_cmd_capture({"config", "set", "experimental", "true"}));
  const auto out = serve::engine::engine_cmd_capture({"config", "show", "--json"});
  ASSERT_TRUE(out);
  const auto reply = nlohmann::json::parse(*out);
  EXPECT_EQ(reply["path"], (home.data_root() / "profiles/work/config.toml").string());
  // Each value was passed as text, yet the port comes back as a number and experimental as a
  // boolean.
  EXPECT_EQ(reply["serve_port"], 12001);
  EXPECT_EQ(reply["api_key"], "sk-1");
  EXPECT_EQ(reply["experimental"], true);
  EXPECT_EQ(reply["models_dir_source"], "default");
  const std::string toml = TempHome::read(home.data_root() / "profiles/work/config.toml");
  // Looks into the file as well: the option serve-port is stored under the key serve_port, as a
  // bare number.
  EXPECT_NE(toml.find("serve_port = 12001"), std::string::npos) << toml;
}
