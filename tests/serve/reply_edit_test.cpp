// The double's reply editor: what a sweep leans on to answer any command with a key left out, a
// value at its end, long texts or a long list. A rule that silently did nothing would make every
// sweep case pass on the untouched reply.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "engine_double_fixture.h"
#include "serve/engine.h"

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

}  // namespace
