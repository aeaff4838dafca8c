// Engine replies read whole, each with one number no double holds: the bounded reader reads it as
// null, so only that member is lost, where the JSON library alone failed the whole reply with its
// own English text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "serve/bench_calls.h"
#include "serve/finetune_calls.h"
#include "serve/gen_calls.h"
#include "serve/import_calls.h"

namespace {

TEST(HugeNumberReplies, a_number_no_double_holds_spoils_only_its_member) {
  const std::string huge = "1e999";
  const struct {
    const char* kind;
    // The reply with the huge number inside; what it reads as ("" when it fails).
    std::function<std::string(const std::string&)> read;
    std::string reply;
    std::string want;
  } cases[] = {
      {"job record",
       [](const std::string& r) {
         const auto snap = serve_gen::parse_job_reply(r);
         return snap && *snap ? (*snap)->id + " " + (*snap)->kind : std::string();
       },
       R"({"id":"job-7","kind":"video","status":"running","created_at":)" + huge + "}",
       "job-7 video"},
      {"import scan",
       [](const std::string& r) {
         const auto found = serve::finetune::parse_scan(r);
         return found && found->size() == 1
                    ? found->front().displayName + " " + std::to_string(found->front().sizeBytes)
                    : std::string();
       },
       R"({"candidates":[{"source":"ollama","displayName":"Double 7B","ggufPath":"/m/a.gguf",)"
       R"("sizeBytes":)" +
           huge + "}]}",
       "Double 7B 0"},
      {"fine-tuning reply",
       [](const std::string& r) {
         const auto text = serve::finetune::as_json_reply(r);
         return text ? std::to_string(data::finetune::parse_recipes(*text).size()) : std::string();
       },
       R"({"recipes":[{"id":"glossary","title":"Glossary","capability":"translate","price":)" +
           huge + "}]}",
       "1"},
      {"bench export",
       [](const std::string& r) {
         const auto out = serve::bench::parse_export_reply(r);
         return out ? out->text : std::string();
       },
       R"({"text":"the report","tokens_per_second":)" + huge + "}", "the report"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.reply), c.want) << c.kind;
}

// A reply that is no JSON document at all is refused in the client's own words.
TEST(HugeNumberReplies, a_reply_that_is_no_document_is_refused_in_our_words) {
  EXPECT_EQ(serve_gen::parse_job_reply("{\"id\":").error().key(), "serve.err.bad_response");
  EXPECT_EQ(serve::finetune::parse_scan("nope").error().key(), "serve.err.bad_response");
  EXPECT_EQ(serve::finetune::as_json_reply("[1,").error().key(), "serve.err.bad_response");
  EXPECT_EQ(serve::bench::parse_export_reply("nope").error(),
            "读不懂引擎端出的导出结果：不是一份 JSON 文档");
}

}  // namespace
