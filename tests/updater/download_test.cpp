// The updates directory's housekeeping: its mode, the lock, the sweeps and the digest check.
#include "updater/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "helpers.h"

namespace {

namespace fs = std::filesystem;
using dessaro_update::error::UpdateError;
using Kind = UpdateError::Kind;
using namespace dessaro_update::download;
using updater_test::TempDir;
using updater_test::write_file;

// Exercises the updates directory and the package download on real files in temporary folders,
// with a scripted runner in place of curl. The first group calls the prepare, lock, sweep and
// digest functions directly and compares both the returned error kind and what is left on disk.
// The second group goes through run_download, which builds an update context around ScriptedTools.
// That runner hands out its steps strictly in order: the first answers a call made before the
// transfer, the second plays the transfer itself, so a script also fixes how many tool calls a run
// may make.
TEST(UpdatesDir, is_created_private_and_an_existing_one_is_left_as_it_is) {
  TempDir tmp;
  const auto dir = tmp.path() / "home" / ".orvalis" / "updates";
  ASSERT_TRUE(prepare_updates_dir(dir).has_value());
  EXPECT_EQ(updater_test::mode_of(dir), 0700u);

  // Owner all plus group read and execute is 0750, which differs from the 0700 given to a new
  // folder, so a second call that reset the mode would show.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(prepare_updates_dir(dir).has_value());
  EXPECT_EQ(updater_test::mode_of(dir), 0750u) << "an existing folder keeps its mode";
  EXPECT_TRUE(fs::is_empty(dir)) << "and nothing is written into it";

  write_file(tmp.path() / "file", "x");
  const auto not_dir = prepare_updates_dir(tmp.path() / "file");
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().kind(), Kind::InstallFailed);
}

TEST(UpdatesLock, a_second_taker_gets_in_progress_at_once_until_the_first_lets_go) {
  TempDir tmp;
  {
    // The inner block bounds the life of the held lock: destroying this value lets go, which the
    // attempt after the block proves by succeeding.
    auto first = lock(tmp.path());
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(updater_test::mode_of(tmp.path() / ".lock"), 0600u);
    const auto started = std::chrono::steady_clock::now();
    // Both takers live in one process, so the lock must conflict between two separate opens.
    // Classic per-process fcntl record locks would let this second attempt through.
    const auto second = lock(tmp.path());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), Kind::InProgress);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(lock(tmp.path()).has_value());
}

TEST(UpdatesLock, an_unopenable_lock_file_is_install_failed) {
  TempDir tmp;
  // A directory in the lock file's place cannot be opened for writing even by root, so the case
  // works whatever user runs the tests.
  fs::create_directory(tmp.path() / ".lock");
  const auto got = lock(tmp.path());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::InstallFailed);
  // rfind with position 0 is a starts-with check. What follows the prefix is the system's own
  // message, which is left open here.
  EXPECT_EQ(got.error().payload().rfind("打不开暂存目录的锁文件：", 0), 0u);
}

TEST(UpdatesDir, probe_names_are_exactly_prefix_digits_dash_digits) {
  // The whole name has to match. "1-2-3" fails on its leftover "-3", "--1" on its empty first
  // number, and the name with a trailing space on that one extra character.
  const struct {
    const char* name;
    bool probe;
  } cases[] = {
      {".dessaro-write-probe-12-0", true},  {".dessaro-write-probe-1-2-3", false},
      {".dessaro-write-probe-ab-1", false}, {".dessaro-write-probe-1-", false},
      {".dessaro-write-probe--1", false},   {"x.dessaro-write-probe-1-1", false},
      {".dessaro-write-probe-1-1 ", false}, {".dessaro-write-probe-", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_probe_name(c.name), c.probe) << c.name;
}

TEST(UpdatesDir, the_stale_sweep_removes_old_packages_and_parts_only) {
  TempDir tmp;
  const auto& d = tmp.path();
  for (const char* name : {".lock", "orvalis-desktop-1.0.0.AppImage",
                           "orvalis-desktop-1.0.1.AppImage.part", "orvalis-desktop-1.0.2.AppImage",
                           "notes.txt", ".dessaro-write-probe-1-2", ".dessaro-write-probe-x-2"})
    write_file(d / name, "x");
  // The name is a valid probe name but the entry is a directory, so the sweep has to look at the
  // entry's type as well as its name.
  fs::create_directory(d / ".dessaro-write-probe-3-4");

  // The last argument is the package to keep. Of the eight entries three go: package 1.0.0, the
  // 1.0.1 part file and the probe file 1-2. The other five stay.
  ASSERT_TRUE(clean_stale(d, "orvalis-desktop-", d / "orvalis-desktop-1.0.2.AppImage"));
  // A set, because directory iteration has no defined order.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(d)) left.insert(e.path().filename());
  const std::set<std::string> want = {".lock", "orvalis-desktop-1.0.2.AppImage", "notes.txt",
                                      ".dessaro-write-probe-x-2", ".dessaro-write-probe-3-4"};
  EXPECT_EQ(left, want);
}

TEST(UpdatesDir, a_stale_entry_that_cannot_be_removed_stops_the_sweep) {
  TempDir tmp;
  // The directory is empty, so a removal that also takes empty directories, as fs::remove does,
  // would succeed and break this test. Unlike a directory with a probe name, one with a package
  // name is an error and is not skipped.
  fs::create_directory(tmp.path() / "orvalis-desktop-0.1.0.AppImage");
  const auto got = clean_stale(tmp.path(), "orvalis-desktop-", std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::InstallFailed);
  EXPECT_EQ(got.error().payload().rfind(
                "清不掉上次留下的 " + tmp.path().native() + "/orvalis-desktop-0.1.0.AppImage：", 0),
            0u)
      << got.error().payload();
}

TEST(UpdatesDir, verify_sha256_compares_the_whole_file) {
  TempDir tmp;
  // Long enough that a digest taken over only a first buffer of, say, 64 KB would not match.
  const std::string body(300000, 'z');
  write_file(tmp.path() / "pkg", body);
  EXPECT_TRUE(verify_sha256(tmp.path() / "pkg", updater_test::sha256_of(body)).has_value());
  const auto wrong = verify_sha256(tmp.path() / "pkg", updater_test::sha256_of(body + "!"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), Kind::Checksum);
  const auto missing = verify_sha256(tmp.path() / "none", updater_test::sha256_of(body));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Kind::InstallFailed);
}

TEST(UpdatesDir, package_names_join_prefix_and_version) {
  EXPECT_EQ(package_name("orvalis-desktop-", "1.2.3"), "orvalis-desktop-1.2.3.AppImage");
}

}  // namespace

namespace {

using dessaro_core::tool::ToolError;

// Stands in for curl where a real server cannot provoke the failure: each run gets the argument
// list and the tick, and answers with the scripted result.
class ScriptedTools final : public dessaro_core::tool::ToolRunner {
 public:
  using Step = std::function<std::expected<std::string, ToolError>(
      const std::vector<std::string>&, const dessaro_core::tool::Tick&)>;
  explicit ScriptedTools(std::vector<Step> steps) : steps_(std::move(steps)) {}
  std::expected<std::string, ToolError> run(const std::string&,
                                            const std::vector<std::string>& args,
                                            std::chrono::nanoseconds,
                                            const dessaro_core::cancel::Cancel&,
                                            const dessaro_core::tool::Tick& tick) const override {
    // The index moves on before the step runs, and at() throws std::out_of_range once the script
    // is used up, so an unplanned extra tool call fails the test instead of being answered.
    return steps_.at(next_++)(args, tick);
  }

 private:
  std::vector<Step> steps_;
  // Mutable because run is const in the interface. Nothing guards it, so the calls must come one
  // after another.
  mutable size_t next_ = 0;
};

std::expected<std::string, ToolError> no_length(const std::vector<std::string>&,
                                                const dessaro_core::tool::Tick&) {
  return std::string();
}

std::expected<fs::path, UpdateError> run_download(const fs::path& dir, ScriptedTools& tools) {
  const updater_test::HomeRoot root;
  updater_test::NullDiag diag;
  const updater_test::TestWords words;
  const dessaro_update::manifest::kelvarn::KelvarnSchema schema;
  const dessaro_update::UpdateContext ctx{
      updater_test::test_product(), root, diag, tools, words, schema};
  // The digest has the right length but is never matched against a file: each scripted run fails
  // before a package is complete. Names under .invalid are reserved and do not resolve.
  const dessaro_update::manifest::Release release{"1.0.0", "https://x.invalid/p",
                                                  std::string(64, 'a')};
  return download(ctx, release, dir,
                  dessaro_update::manifest::Source::current(updater_test::test_product()),
                  dessaro_core::cancel::Cancel(), nullptr);
}

TEST(PackageDownload, a_part_file_growing_past_one_gib_stops_the_run) {
  TempDir tmp;
  ScriptedTools tools(
      {no_length,
       [&](const std::vector<std::string>& args,
           const dessaro_core::tool::Tick& tick) -> std::expected<std::string, ToolError> {
         const auto out = std::find(args.begin(), args.end(), "--output");
         // resize_file needs an existing file, so this also relies on the part file having been
         // created before the transfer starts.
         fs::resize_file(*(out + 1), PACKAGE_CAP);  // sparse, so cheap
         if (auto stop = tick()) return std::unexpected(*stop);
         // One byte past the cap. The tick answers with an error, the step returns it as a real
         // runner would, and the download has to turn that into BadPackage instead of reporting a
         // stopped tool.
         fs::resize_file(*(out + 1), PACKAGE_CAP + 1);
         if (auto stop = tick()) return std::unexpected(*stop);
         return std::string();
       }});
  const auto got = run_download(tmp.path(), tools);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), UpdateError(Kind::BadPackage, "安装包超过 1024 MB"));
  EXPECT_FALSE(fs::exists(tmp.path() / "orvalis-desktop-1.0.0.AppImage.part"));
}

TEST(PackageDownload, an_unwritable_output_probes_the_directory_and_leaves_no_probe) {
  TempDir tmp;
  // Exit code 23 is curl's write error, the one that raises the question whether the directory
  // itself still takes writes.
  const ToolError write_failed = ToolError::Exited{23, "curl: (23) Failure writing output"};
  ScriptedTools tools(
      {no_length,
       [&](const std::vector<std::string>&, const dessaro_core::tool::Tick&)
           -> std::expected<std::string, ToolError> { return std::unexpected(write_failed); }});
  const auto got = run_download(tmp.path(), tools);
  ASSERT_FALSE(got.has_value());
  // The directory took the probe, so the failure is curl's own.
  EXPECT_EQ(got.error(), UpdateError(Kind::InstallFailed, "curl " + write_failed.display()));
  // An empty directory rules out both a leftover probe and a leftover part file.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(PackageDownload, an_uncreatable_part_file_maps_its_error_with_the_path) {
  TempDir tmp;
  const auto part = tmp.path() / "orvalis-desktop-1.0.0.AppImage.part";
  fs::create_directory(part);
  // One step is enough: creating the part file fails before the transfer, and a second tool call
  // would run past the script's end.
  ScriptedTools tools({no_length});
  const auto got = run_download(tmp.path(), tools);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::InstallFailed);
  EXPECT_EQ(got.error().payload().rfind("建不了下载文件 " + part.native() + "：", 0), 0u)
      << got.error().payload();
}

}  // namespace
