// The fine-tuning commands against the engine double (exact argument vectors, job ids, the tied
// download and its log) and the merge of data files (forms, line ends, the 16 MiB cap).
#include "serve/finetune_calls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "engine_double_fixture.h"

namespace {

namespace ft = serve::finetune;
using Args = std::vector<std::string>;

// The variables belong to the process, so a bad job id or a pace set by one test would reach the
// next one if it were not cleared here.
struct FtCalls : EngineDoubleTest {
  void TearDown() override {
    for (const char* v : {"ORVALIS_DOUBLE_FT_JOB_ID", "ORVALIS_DOUBLE_FT_DL_PACE_MS"})
      ::unsetenv(v);
    EngineDoubleTest::TearDown();
  }
};

TEST_F(FtCalls, commands_send_their_exact_argument_vectors) {
  ASSERT_TRUE(ft::finetune_recipes());
  // The result is not kept between calls: the check and the count run the tool twice, hence the
  // doubled entries in the expected list.
  EXPECT_EQ(ft::finetune_recipes()->size(), 2u);
  ASSERT_TRUE(ft::finetune_models());
  EXPECT_EQ(ft::finetune_models()->size(), 1u);
  auto v = ft::finetune_validate("glossary", "/tmp/d.tsv");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->estimated_mc, 1500u);
  auto job = ft::finetune_submit("glossary", "/tmp/d.tsv", "desk-1-2", 1500);
  ASSERT_TRUE(job);
  EXPECT_EQ(*job, "job-1") << "the trimmed output is the id";
  // A confirmed amount of 0 leaves --confirmed-mc out of the command, where 1500 above adds it.
  ASSERT_TRUE(ft::finetune_submit("glossary", "/tmp/d.tsv", "desk-1-3", 0));
  // Here false is the good outcome, the reverse of the calls above, and the list below shows that
  // the three commands did run.
  EXPECT_FALSE(ft::finetune_cancel("job-1"));
  EXPECT_FALSE(ft::finetune_rm("m-1"));
  EXPECT_FALSE(ft::serve_load("m-1"));
  const std::vector<Args> want{
      {"--json", "finetune", "recipes"},
      {"--json", "finetune", "recipes"},
      {"--json", "finetune", "models"},
      {"--json", "finetune", "models"},
      {"--json", "finetune", "validate", "glossary", "/tmp/d.tsv"},
      {"finetune", "create", "glossary", "/tmp/d.tsv", "--request-id", "desk-1-2", "-y",
       "--accept-cross-border", "--confirmed-mc", "1500"},
      {"finetune", "create", "glossary", "/tmp/d.tsv", "--request-id", "desk-1-3", "-y",
       "--accept-cross-border"},
      {"finetune", "cancel", "job-1"},
      {"finetune", "rm", "m-1"},
      {"serve", "load", "m-1"},
  };
  EXPECT_EQ(argvs(), want);
  // These short commands are not tied to this process, unlike the download further down.
  for (const auto& j : invocations()) EXPECT_TRUE(j["env"]["KELVARN_PARENT_PID"].is_null());
}

TEST_F(FtCalls, a_job_id_unfit_for_an_argument_fails_the_submission) {
  // The first id starts like an option, the second holds path steps, the third a blank.
  for (const char* bad : {"-rf", "../../x", "a b"}) {
    ::setenv("ORVALIS_DOUBLE_FT_JOB_ID", bad, 1);
    auto job = ft::finetune_submit("glossary", "/tmp/d.tsv", "desk-1-2", 0);
    ASSERT_FALSE(job) << bad;
    EXPECT_EQ(job.error(), i18n::Message::tr("finetune.err.bad_job_id"));
  }
  auto dl = ft::finetune_download_spawn("../evil");
  EXPECT_FALSE(dl) << "nothing starts and no file is named after it";
}

TEST_F(FtCalls, the_download_is_tied_and_its_log_shows_the_percentage) {
  ::setenv("ORVALIS_DOUBLE_FT_DL_PACE_MS", "20", 1);
  auto dl = ft::finetune_download_spawn("job-1");
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->log.filename(), "orvalis-ft-download-job-1" + serve::jobs::process_tag() + ".log");
  struct stat info {};
  // The mode is read before the wait, so the log must be there, closed to other users, as soon as
  // the spawn returns.
  ASSERT_EQ(::stat(dl->log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Waiting first makes the log final; read earlier, the percentage could still be lower than 42
  // or absent.
  auto status = dl->child.wait();
  ASSERT_TRUE(status && status->success());
  EXPECT_EQ(ft::read_ft_download_pct(dl->log), 42);
  const auto calls = invocations();
  ASSERT_FALSE(calls.empty());
  EXPECT_FALSE(calls.back()["env"]["KELVARN_PARENT_PID"].is_null());
  std::filesystem::remove(dl->log);
  // A log that is gone gives no percentage, not 0.
  EXPECT_EQ(ft::read_ft_download_pct(dl->log), std::nullopt);
}

// The process id in the folder name keeps two runs of this program at the same time from deleting
// each other's files.
struct Merge : ::testing::Test {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orvalis-merge-test-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Binary mode keeps CR LF and the 0xff byte as given. The temporary stream closes at the end of
  // its statement, so the file is complete before its path is returned.
  std::string file(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
  // Makes a file of exactly the given size in lines of 100 bytes, line feed included. The size
  // must be at least 1, because the first byte is overwritten.
  std::string sized(const std::string& name, size_t bytes) {
    std::string text(bytes, 'a');
    for (size_t i = 99; i < bytes; i += 100) text[i] = '\n';
    text[0] = 'x';
    return file(name, text);
  }
};

TEST_F(Merge, files_join_with_one_line_feed_each_and_one_form_only) {
  const std::string a = file("a.jsonl", "{\"m\":1}\r\n{\"m\":2}");
  const std::string b = file("b.jsonl", "# note\n\n{\"m\":3}\r\n");
  const std::string t = file("t.tsv", "甲\tA\n");
  const std::string comments = file("c.txt", "# only\n\n");
  const std::string empty = file("e.tsv", "");
  // The first file lacks a last line end and gets one, the CR LF inside it stays, and the CR LF
  // that ends the second file becomes a plain line feed.
  EXPECT_EQ(ft::merged_text({a, b}), "{\"m\":1}\r\n{\"m\":2}\n# note\n\n{\"m\":3}\n");
  // The empty file adds a lone line feed, and the two line feeds that end the comments become one.
  EXPECT_EQ(ft::merged_text({t, empty, comments}), "甲\tA\n\n# only\n");
  const std::string mixed =
      "这些文件格式不一致（有的是每行一条 JSON，有的是两列表格）——请分开提交，一次只用一种格式";
  EXPECT_EQ(ft::merged_text({a, t}), std::unexpected(mixed));
  // A file of comments alone counts as a table: it joins the table above but not the JSON lines.
  EXPECT_EQ(ft::merged_text({a, comments}), std::unexpected(mixed));
  EXPECT_EQ(ft::merged_text({}), std::unexpected(std::string("未添加数据文件")));
  const std::string missing = (dir / "gone.tsv").string();
  EXPECT_EQ(ft::merged_text({missing}),
            std::unexpected("读数据文件 " + missing + " 失败：No such file or directory"));
  // The byte 0xff can't occur in UTF-8, so the file is refused.
  const std::string bad = file("bad.tsv", "a\xff\n");
  EXPECT_FALSE(ft::merged_text({bad}));
}

TEST_F(Merge, the_cap_is_sixteen_mebibytes_together) {
  const std::string ten = sized("ten.tsv", 10u << 20);
  // 10,485,760 + 6,291,456 = 16,777,216. Neither file ends in a line feed, so the cap is held
  // against the files' own bytes, not the line feeds the merge adds.
  const std::string six = sized("six.tsv", 6u << 20);
  EXPECT_TRUE(ft::merged_text({ten, six})) << "exactly 16,777,216 bytes pass";
  const std::string one = file("one.tsv", "x");
  EXPECT_EQ(
      ft::merged_text({ten, six, one}),
      std::unexpected(std::string("数据文件合计过大（上限 16777216 字节）——微调样例无需这么大")));
}

TEST_F(Merge, the_merged_file_is_private_and_named_by_the_recipe) {
  const std::string t = file("t.tsv", "甲\tA");
  // The content is a table in all three rounds, so the extension follows the recipe kind and not
  // the text; an empty kind falls back to .tsv.
  for (const auto& [kind, ext] :
       {std::pair{"chat_samples", ".jsonl"}, {"term_pairs", ".tsv"}, {"", ".tsv"}}) {
    auto path = ft::merge_data_files({t}, kind);
    ASSERT_TRUE(path) << path.error();
    const std::filesystem::path p(*path);
    EXPECT_EQ(p.extension(), ext) << kind;
    EXPECT_TRUE(p.filename().string().starts_with("orvalis-finetune-data-" +
                                                  std::to_string(::getpid()) + "-"));
    struct stat info {};
    ASSERT_EQ(::stat(p.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(p);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "甲\tA\n");
    // The merged file outlives the call, so the test has to remove it.
    std::filesystem::remove(p);
  }
}

}  // namespace
