// The batch job's start: the output folder name and suffix table, the argument list, and a launch
// against the engine double (exact argv, tied, no consent, hotword file content and mode).
#include "serve/batch_calls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine_double_fixture.h"
#include "serve/gen_jobs.h"
#include "serve/runners.h"
#include "texts/i18n.h"

using namespace serve::batch;
namespace fs = std::filesystem;

// Each entry contributes a folder: a picked folder stands for itself, a picked file for its
// parent. The name is the last part of what they share, so /a/b/c/1.wav and /a/b/d/2.wav give b,
// while /a/b/c/1.wav with the folder /a/b/c gives c. There is no name when the shared part is the
// root, is missing or is not UTF-8.
TEST(BatchFolder, names_and_suffix) {
  struct Case {
    const char* name;
    // The flag in an Entry is true for a folder and false for a file; it decides whether the path
    // itself or its parent counts.
    std::vector<Entry> entries;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"one folder", {{"/x/Lectures", true}}, "Lectures"},
      {"one folder with a trailing slash", {{"/x/Lectures/", true}}, "Lectures"},
      {"files in sibling folders", {{"/a/b/c/1.wav", false}, {"/a/b/d/2.wav", false}}, "b"},
      {"a file and a folder", {{"/a/b/c/1.wav", false}, {"/a/b/c", true}}, "c"},
      {"one file", {{"/a/talks/1.wav", false}}, "talks"},
      {"a file in the root", {{"/1.wav", false}}, std::nullopt},
      {"common folder is the root", {{"/a/1.wav", false}, {"/b/2.wav", false}}, std::nullopt},
      {"a file without a parent", {{"1.wav", false}}, std::nullopt},
      {"not UTF-8", {{"/a/\xff\xfe", true}}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_name(c.entries), c.want) << c.name;

  // Here folder is the name already worked out, passed in separately from the entries. The entries
  // matter only for spotting that the output path would be one of the picked folders.
  struct Out {
    const char* name;
    std::vector<Entry> entries;
    std::optional<std::string> folder;
    fs::path want;
  };
  // Without the suffix, the first two rows would write transcripts into the very folder being
  // read. The comparison must therefore see through a trailing slash, but a folder of the same
  // name under /srv is no clash.
  const std::vector<Out> outs = {
      {"picked folder inside the export folder gets the suffix",
       {{"/home/u/Desktop/Lectures", true}},
       "Lectures",
       "/home/u/Desktop/Lectures (transcripts)"},
      {"same folder spelled with a trailing slash",
       {{"/home/u/Desktop/Lectures/", true}},
       "Lectures",
       "/home/u/Desktop/Lectures (transcripts)"},
      {"a folder elsewhere", {{"/srv/Lectures", true}}, "Lectures", "/home/u/Desktop/Lectures"},
      {"picked files are not compared",
       {{"/home/u/Desktop/Lectures", false}},
       "Lectures",
       "/home/u/Desktop/Lectures"},
      {"no name: the fallback",
       {{"/1.wav", false}},
       std::nullopt,
       "/home/u/Desktop/Batch transcripts"},
  };
  for (const auto& o : outs)
    EXPECT_EQ(output_folder("/home/u/Desktop", o.folder, o.entries, "Batch transcripts",
                            " (transcripts)"),
              o.want)
        << o.name;
  // The suffix is joined exactly as given, with no space added, so a translation brings its own
  // spacing.
  EXPECT_EQ(output_folder("/d", "L", {{"/d/L", true}}, "x", "（转录）"), fs::path("/d/L（转录）"));
}

TEST(BatchArgs, order_and_switches) {
  using V = std::vector<std::string>;
  // The dash follows a directory, so the argument starts with a slash and cannot be taken for a
  // switch.
  const std::vector<fs::path> paths = {"/a/-x.wav", "/a/dir"};
  EXPECT_EQ(
      batch_args("m", paths, "/out", false, false, std::nullopt),
      (V{"--json", "batch", "m", "/a/-x.wav", "/a/dir", "-o", "/out", "--progress", "ndjson"}));
  // The first flag alone adds word timestamps, after the fixed arguments.
  EXPECT_EQ(batch_args("m", paths, "/out", true, false, std::nullopt),
            (V{"--json", "batch", "m", "/a/-x.wav", "/a/dir", "-o", "/out", "--progress", "ndjson",
               "--timestamps", "word"}));
  // The second flag asks for speakers, and word timestamps come with it even though the first flag
  // is false. The hotword file is passed as @ plus its path, not as its content.
  EXPECT_EQ(batch_args("m", {"/f"}, "/o", false, true, fs::path("/t/h.in.txt")),
            (V{"--json", "batch", "m", "/f", "-o", "/o", "--progress", "ndjson", "--timestamps",
               "word", "--speakers", "--hotwords", "@/t/h.in.txt"}));
}

namespace {

class BatchLaunch : public EngineDoubleTest {
 protected:
  // Environment variables outlive a test within the process. Clearing the pace here also covers a
  // test that returned early from a failed ASSERT.
  void TearDown() override {
    ::unsetenv("ORVALIS_DOUBLE_JOB_PACE_MS");
    EngineDoubleTest::TearDown();
  }
};

}  // namespace

TEST_F(BatchLaunch, argv_hotwords_and_files) {
  i18n::EN = true;
  const fs::path desk = home_.path() / "Desktop";
  fs::create_directories(desk / "Lectures");
  ::setenv("XDG_DESKTOP_DIR", desk.c_str(), 1);
  ::setenv("ORVALIS_DOUBLE_JOB_PACE_MS", "300", 1);
  // A relative name that begins with a dash is the hard case: passed on unchanged, it would look
  // like a switch. The argv check below expects it joined to the working directory, which is why
  // that is the home folder during launch.
  const fs::path rel = "-odd.wav";
  const fs::path cwd = fs::current_path();
  fs::current_path(home_.path());
  std::ofstream(rel) << "x";
  Request req;
  req.paths = {desk / "Lectures", rel};
  req.model = "asr-m";
  req.hotwords = "Kelvin\nOrvalis";
  req.gen = 7;
  req.speakers = true;
  auto job = launch(req);
  // Restored before the ASSERT, which returns from the test on failure and would otherwise leave
  // later tests in this test's home folder.
  fs::current_path(cwd);
  ASSERT_TRUE(job) << job.error();
  // The inputs are Desktop/Lectures and a file directly in the home folder, so their common folder
  // is the home folder, and its last name part becomes the output name on the desktop.
  const fs::path out = desk / home_.path().filename();
  EXPECT_EQ(job->out_dir, out) << "named after the common folder of Lectures and the file";
  // The hotword file's path is derived from the log path, so the log is all a caller has to keep
  // to find it.
  const fs::path hot = serve::jobs_gen::input_path_of(job->log);
  struct stat st {};
  ASSERT_EQ(::stat(hot.c_str(), &st), 0);
  // The mask keeps only the permission bits; 0600 lets the owner alone read and write the
  // hotwords.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(job->log.filename().string().starts_with("orvalis-batch-"));
  // The 7 is the request's gen, which ends the log name.
  EXPECT_TRUE(job->log.filename().string().ends_with("-7.log"));
  (void)job->child.wait();

  std::vector<std::string> argv;
  std::optional<std::string> hotwords;
  nlohmann::json env;
  // The double may record several calls, so the batch one is picked by its second argument, as the
  // first is --json. The hotword content is looked for in every record, whether or not that record
  // holds the argv.
  for (const auto& j : invocations()) {
    if (j.contains("batch_hotwords")) hotwords = j["batch_hotwords"].get<std::string>();
    if (j.contains("argv") && j["argv"].size() > 1 && j["argv"][1] == "batch") {
      argv = j["argv"].get<std::vector<std::string>>();
      env = j["env"];
    }
  }
  EXPECT_EQ(argv, (std::vector<std::string>{
                      "--json", "batch", "asr-m", (desk / "Lectures").string(),
                      (home_.path() / rel).string(), "-o", out.string(), "--progress", "ndjson",
                      "--timestamps", "word", "--speakers", "--hotwords", "@" + hot.string()}));
  EXPECT_EQ(hotwords, "Kelvin\nOrvalis");
  // Indexing a missing key of a non-const nlohmann object yields null, so null here also covers a
  // variable that was not set at all.
  EXPECT_FALSE(env["KELVARN_PARENT_PID"].is_null()) << "started tied";
  EXPECT_TRUE(env["KELVARN_NOTICE_CLIENT"].is_null()) << "no consent client";
  // One call with the log path must remove both the log and the hotword file derived from it.
  serve::jobs_gen::remove_round_files(job->log);
  EXPECT_FALSE(fs::exists(hot));
  EXPECT_FALSE(fs::exists(job->log));
  ::unsetenv("XDG_DESKTOP_DIR");
}

TEST_F(BatchLaunch, unusable_export_folder_creates_nothing) {
  Request req;
  req.paths = {"/nowhere/a.wav"};
  req.model = "m";
  req.hotwords = "w";
  // A configured export folder that is gone (a removable disk taken away): the job must not start
  // and no output folder may appear anywhere else instead.
  const fs::path gone = home_.path() / "gone";
  // The export folder is set in the profile's configuration but never created on disk.
  home_.write(".orvalis/profiles/default/config.toml", "export_dir = \"" + gone.string() + "\"\n");
  const fs::path desk = home_.path() / "Desktop";
  // The desktop exists and is empty, so output that fell back to it would be noticed below.
  fs::create_directories(desk);
  ::setenv("XDG_DESKTOP_DIR", desk.c_str(), 1);
  auto job = launch(req);
  ::unsetenv("XDG_DESKTOP_DIR");
  // Runs only if the launch wrongly succeeded: the child is waited for and its files removed
  // before the ASSERT leaves the test.
  if (job) {
    (void)job->child.wait();
    serve::jobs_gen::remove_round_files(job->log);
  }
  ASSERT_FALSE(job) << "a batch started with its export folder gone";
  EXPECT_FALSE(job.error().empty());
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::is_empty(desk)) << "the output went to the desktop instead";
  EXPECT_TRUE(argvs().empty()) << "the engine was asked to run the batch";
}
