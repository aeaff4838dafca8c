// The engine double's catalog commands, run as a real process and read by the real parsers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "data/catalog.h"
#include "data/domain.h"
#include "data/engine_defaults.h"
#include "data/unavailable.h"
#include "test_paths.h"
#include "test_support.h"

// POSIX leaves it to the program to declare this variable. The double's environment is built from
// it.
extern char** environ;

namespace {

using data::engine_defaults::EngineDefaults;

// A status of -1 means the process could not be started or was ended by a signal; it cannot clash
// with a real exit code, which lies between 0 and 255.
struct DoubleRun {
  int status = -1;
  std::string out;
};

// Runs the double with `args`; `fixtures` set (maybe empty) or unset in its environment.
DoubleRun run_double(const std::vector<std::string>& args,
                     const std::optional<std::string>& fixtures) {
  // The child inherits the environment without the ORVALIS_DOUBLE_ variables, so settings in the
  // shell that runs the tests cannot change its replies. The fixtures variable is then added only
  // when asked for, which keeps "unset" and "set but empty" apart.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("ORVALIS_DOUBLE_", 0) != 0) env_text.emplace_back(*e);
  if (fixtures) env_text.push_back("ORVALIS_DOUBLE_FIXTURES=" + *fixtures);
  // Pointers are collected only once env_text has stopped growing, since a reallocation could move
  // the strings and leave them dangling. The same holds for argv below; both arrays must end with
  // a null pointer.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  const std::string exe = std::string(test_paths::BIN_DIR) + "/orvalis";
  std::vector<std::string> argv_text{exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps the original pipe ends out of the child. The copy made by dup2 onto
  // standard output does not carry the flag, so it is the one that survives.
  EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end before reading; otherwise the pipe never reaches end of
  // file and the read loop hangs after the child has exited.
  close(pipe_fds[1]);
  DoubleRun run;
  // posix_spawn returns its error code directly. Without a child there is nothing to wait for, so
  // only the read end is left to close.
  if (rc != 0) {
    close(pipe_fds[0]);
    ADD_FAILURE() << "cannot start " << exe;
    return run;
  }
  char buf[4096];
  // Output is drained before waitpid: a child with more output than the pipe can hold would block
  // on writing while the parent blocked on waiting.
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
    run.out.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string fixtures_dir() { return std::string(test_paths::FIXTURES_DIR) + "/data"; }

TEST(DoubleCatalog, BuiltInRepliesParseIntoAUsableTable) {
  // Three ways of having no fixture folder: variable unset, set but empty, and naming a folder
  // that does not exist. Each must give the built-in replies.
  for (const auto& fixtures : {std::optional<std::string>{}, std::optional<std::string>{""},
                               std::optional<std::string>{"/nonexistent"}}) {
    const DoubleRun abilities = run_double({"--json", "abilities"}, fixtures);
    ASSERT_EQ(abilities.status, 0);
    const auto t = EngineDefaults::parse(abilities.out);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->feature("write", "proofread"));

    const DoubleRun list = run_double({"list", "--json"}, fixtures);
    ASSERT_EQ(list.status, 0);
    const auto catalog = data::catalog::models_from_json(list.out);
    ASSERT_GE(catalog.size(), 16u);
    // Every capability has a model in the catalog, and the engine's table names one for each
    // capability it knows.
    for (auto d : data::domain::ALL) {
      const bool in_catalog = std::any_of(catalog.begin(), catalog.end(), [&](const auto& m) {
        return data::domain::accepts_category(d, m.category);
      });
      EXPECT_TRUE(in_catalog) << data::domain::key(d);
      // decision is exempt because it is the capability the table is not expected to serve: the
      // catalog has a model for it, yet the check after the loop wants it reported as unsupported.
      if (d != data::domain::Domain::decision) {
        EXPECT_FALSE(data::domain::domain_model(d, *t, catalog).empty()) << data::domain::key(d);
      }
    }
    EXPECT_TRUE(data::unavailable::cell_unsupported(data::domain::Domain::decision, *t, catalog));
  }
}

TEST(DoubleCatalog, FixtureFolderRepliesAreServedAsWritten) {
  // The comparison is byte for byte on raw output, so reformatting the fixture or the reply would
  // break it even if the JSON meant the same.
  const DoubleRun list = run_double({"list", "--json", "--refresh"}, fixtures_dir());
  ASSERT_EQ(list.status, 0);
  EXPECT_EQ(list.out, data_test::fixture("list.json"));
  // Without list-discover.json the discover view falls back to list.json. The last check of this
  // test covers the other branch, where that file exists and wins.
  const DoubleRun discover =
      run_double({"list", "--json", "--view", "discover", "--sort", "popular"}, fixtures_dir());
  EXPECT_EQ(discover.out, data_test::fixture("list.json"));  // no discover file there
  const DoubleRun abilities = run_double({"--json", "abilities"}, fixtures_dir());
  EXPECT_EQ(abilities.out, data_test::fixture("abilities.json"));

  // A broken reply reaches the parsers unchanged, and they turn it into nothing.
  const auto dir = std::filesystem::path(test_paths::OUTPUT_DIR) / "double-catalog-broken";
  // Succeeds when the folder is left over from an earlier run, and the streams below truncate old
  // files. Each stream is a temporary, so its file is flushed and closed before the double starts.
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "list.json") << R"({"models": [{"id": "a"}, )";
  // Valid JSON this time, unlike the truncated list above, but refused because its only ability
  // has no slot.
  std::ofstream(dir / "abilities.json") << R"({"abilities": [{"ability": "chat"}]})";
  std::ofstream(dir / "list-discover.json") << R"({"models": [{"id": "found"}]})";
  EXPECT_TRUE(
      data::catalog::models_from_json(run_double({"list", "--json"}, dir.string()).out).empty());
  EXPECT_FALSE(EngineDefaults::parse(run_double({"--json", "abilities"}, dir.string()).out));
  const auto found = data::catalog::models_from_json(
      run_double({"list", "--json", "--view", "discover", "--sort", "x"}, dir.string()).out);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "found");
}

}  // namespace
