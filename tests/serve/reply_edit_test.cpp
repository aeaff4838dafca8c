// The double's reply editor: what a sweep leans on to answer any command with a key left out, a
// value at its end, long texts or a long list. A rule that silently did nothing would make every
// sweep case pass on the untouched reply.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "engine_double_fixture.h"
#include "serve/endpoint.h"
#include "serve/engine.h"
#include "serve/gen_calls.h"
#include "serve/ocr_calls.h"

namespace {

using nlohmann::json;

class ReplyEdit : public EngineDoubleTest {
 protected:
  json run(const std::vector<std::string>& args, const std::string& rules) {
    ::setenv("ORVALIS_DOUBLE_REPLY_EDIT", rules.c_str(), 1);
    const auto out = serve::engine::engine_cmd_capture(args);
    ::unsetenv("ORVALIS_DOUBLE_REPLY_EDIT");
    if (!out) return json();
    return json::parse(*out, nullptr, false);
  }
};

TEST_F(ReplyEdit, EachActionChangesTheReplyAtThePlacesItsPathNames) {
  const json plain = run({"list", "--json"}, "");
  ASSERT_TRUE(plain.is_object());
  const size_t models = plain["models"].size();
  ASSERT_GT(models, 2u);

  // Every model's family left out, the first model's id left out: the rest stays as it was.
  json cut = run({"list", "--json"}, "list|/models/*/family|drop\nlist|/models/0/id|drop");
  ASSERT_EQ(cut["models"].size(), models);
  for (const auto& m : cut["models"]) EXPECT_FALSE(m.contains("family"));
  EXPECT_FALSE(cut["models"][0].contains("id"));
  EXPECT_EQ(cut["models"][1]["id"], plain["models"][1]["id"]);

  // A value set, a rule for another command passes this one by.
  json set = run({"list", "--json"}, "list|/models/0/size_bytes|=1e21\nconfig|/models|=[]");
  EXPECT_EQ(set["models"][0]["size_bytes"].get<double>(), 1e21);
  EXPECT_EQ(set["models"].size(), models);

  // A long text keeps what it lengthens at its start, so ids stay apart.
  json longer = run({"list", "--json"}, "*|/models/*/id|long:zh");
  for (size_t i = 0; i < models; ++i) {
    const std::string id = longer["models"][i]["id"];
    EXPECT_TRUE(id.starts_with(plain["models"][i]["id"].get<std::string>())) << id;
    EXPECT_GT(id.size(), 400u);  // 240 characters of three bytes each and more
  }

  // A list grown to 1,000: each added record's ids are numbered, so no two are alike.
  json grown = run({"list", "--json"}, "list|/models|repeat:1000");
  ASSERT_EQ(grown["models"].size(), 1000u);
  std::set<std::string> ids;
  for (const auto& m : grown["models"]) ids.insert(m["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_TRUE(run({"list", "--json"}, "list|/models|repeat:0")["models"].empty());
}

TEST_F(ReplyEdit, ADocumentWithoutAFinalLineEndIsEditedToo) {
  home_.write("fixtures/list.json", R"({"models": [{"id": "a", "family": "f"}]})");
  ::setenv("ORVALIS_DOUBLE_FIXTURES", (home_.path() / "fixtures").c_str(), 1);
  const json cut = run({"list", "--json"}, "list|/models/0/family|drop");
  ::unsetenv("ORVALIS_DOUBLE_FIXTURES");
  ASSERT_EQ(cut["models"].size(), 1u);
  EXPECT_EQ(cut["models"][0], json({{"id", "a"}}));
}

TEST_F(ReplyEdit, TheReplyLogHoldsEachDocumentAsSentBeforeTheEdit) {
  const auto log = home_.path() / "replies.jsonl";
  ::setenv("ORVALIS_DOUBLE_REPLY_LOG", log.c_str(), 1);
  run({"config", "show", "--json"}, "config|/data_dir|drop");
  ::unsetenv("ORVALIS_DOUBLE_REPLY_LOG");
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const json entry = json::parse(line);
  EXPECT_EQ(entry["args"], "config show --json");
  EXPECT_TRUE(entry["reply"].contains("data_dir"));
}

// The same rules on the double's HTTP side, read at every request: a test whose rules are a file
// changes what the running server answers without starting it again.
TEST_F(ReplyEdit, TheServerEditsTheJsonBodiesItSendsAndLogsThemAsSent) {
  using namespace std::chrono_literals;
  const uint16_t port = configure_free_port();
  const auto rules = home_.path() / "http-rules.txt";
  const auto log = home_.path() / "http-replies.jsonl";
  std::ofstream(rules) << "";
  ::setenv("ORVALIS_DOUBLE_REPLY_EDIT", ("@" + rules.string()).c_str(), 1);
  ::setenv("ORVALIS_DOUBLE_REPLY_LOG", log.c_str(), 1);
  serve::engine::start_detached({"serve", "--port", std::to_string(port)});
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  bool up = false;
  for (int i = 0; i < 250 && !(up = serve::status::health_within_at(base, 200ms)); ++i)
    std::this_thread::sleep_for(20ms);
  ::unsetenv("ORVALIS_DOUBLE_REPLY_EDIT");
  ::unsetenv("ORVALIS_DOUBLE_REPLY_LOG");
  ASSERT_TRUE(up) << "the double did not start";

  const auto submit = [](const std::string& prompt) {
    return serve_gen::submit("/v1/videos", {{"prompt", prompt}}).value_or("(refused)");
  };
  const struct {
    const char* rules;
    const char* prompt;
    std::function<bool(const std::string&)> id_ok;
  } cases[] = {
      {"", "plain", [](const std::string& id) { return id == "job-1"; }},
      {"POST /v1/videos|/id|=\"edited\"", "plain",
       [](const std::string& id) { return id == "edited"; }},
      // Matched by the request's body: only the submission whose prompt says so.
      {"sunset|/id|long:en", "a sunset",
       [](const std::string& id) { return id.starts_with("job-3") && id.size() > 200; }},
      {"sunset|/id|long:en", "a dog", [](const std::string& id) { return id == "job-4"; }},
      {"GET /v1/jobs|/id|drop", "plain", [](const std::string& id) { return id == "job-5"; }},
  };
  for (const auto& c : cases) {
    std::ofstream(rules) << c.rules << "\n";
    const std::string id = submit(c.prompt);
    EXPECT_TRUE(c.id_ok(id)) << c.rules << " / " << c.prompt << ": " << id;
  }

  // A rule on the job reads: the record without its status is no job the client can follow.
  std::ofstream(rules) << "GET /v1/jobs/|/status|drop\n";
  const auto dropped = serve_gen::get("job-1");
  ASSERT_TRUE(dropped.has_value());
  EXPECT_FALSE(dropped->has_value());
  std::ofstream(rules) << "";
  const auto kept = serve_gen::get("job-1");
  ASSERT_TRUE(kept.has_value() && kept->has_value());
  EXPECT_EQ((*kept)->id, "job-1");

  // An empty path sets the whole document, keys the reply lacked included.
  std::ofstream(rules) << R"(POST /v1/ocr||={"text":"whole","markdown":"# whole"})"
                       << "\n";
  const auto image = home_.path() / "page.png";
  std::ofstream(image) << "PNG";
  const auto ocr = serve_ocr::ocr_at(base, image.string(), "ocr-m");
  ASSERT_TRUE(std::holds_alternative<serve_ocr::OcrResult>(ocr));
  EXPECT_EQ(std::get<serve_ocr::OcrResult>(ocr).markdown, "# whole");

  serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
  // The log holds each body as it was before the edit, under the request's method and path.
  std::ifstream in(log);
  std::vector<json> videos, ocrs;
  for (std::string line; std::getline(in, line);) {
    json entry = json::parse(line);
    if (entry["args"] == "POST /v1/videos") videos.push_back(entry["reply"]);
    if (entry["args"] == "POST /v1/ocr") ocrs.push_back(entry["reply"]);
  }
  ASSERT_EQ(videos.size(), 5u);
  EXPECT_EQ(videos[1]["id"], "job-2");
  ASSERT_EQ(ocrs.size(), 1u);
  EXPECT_EQ(ocrs[0]["markdown"], "text of page.png");
}

}  // namespace
