// The catalog document is read by a fast reader that declines what it cannot vouch for and by the
// general JSON library reader. These cases pin how edge documents are read and check that both
// readers give the same models wherever the fast one answers.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "data/catalog.h"
#include "data/catalog_fast.h"
#include "data/catalog_fields.h"
#include "support/text.h"
#include "test_support.h"

namespace {

using data::CatalogModel;
using data::catalog::models_from_json;
using data::catalog::models_from_json_fast;
using data::catalog::models_from_json_general;

// Where two model lists first differ, for a readable failure.
std::string first_difference(const std::vector<CatalogModel>& a,
                             const std::vector<CatalogModel>& b) {
  if (a.size() != b.size())
    return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return "model " + std::to_string(i) + " (" + a[i].id + ")";
  return "none";
}

// Reads `doc` through the public entry point and checks it against the general reader, and the
// fast reader too when it answers. `fast_expected` says whether the fast reader must answer.
std::vector<CatalogModel> read_checked(const std::string& doc,
                                       std::optional<bool> fast_expected = std::nullopt) {
  const auto general = models_from_json_general(doc);
  const auto fast = models_from_json_fast(doc);
  if (fast_expected) {
    EXPECT_EQ(fast.has_value(), *fast_expected) << doc;
  }
  if (fast) {
    EXPECT_TRUE(*fast == general) << first_difference(*fast, general) << "\n" << doc;
  }
  // The public entry point reads bytes that are no UTF-8 as U+FFFD; the readers refuse them.
  const auto models = models_from_json(doc);
  const auto replaced = models_from_json_general(dessaro_core::text::utf8_lossy(doc));
  EXPECT_TRUE(models == replaced) << first_difference(models, replaced) << "\n" << doc;
  // The installed picture's own pass over the reply takes the same records.
  const auto reading = data::catalog::read_catalog(doc);
  const auto marks = data::catalog::read_catalog_marks(doc);
  EXPECT_EQ(marks.has_value(), reading.has_value()) << doc;
  if (marks && reading) {
    EXPECT_EQ(marks->listed, reading->listed) << doc;
    std::vector<data::catalog::CatalogMark> expected;
    for (const CatalogModel& m : reading->models)
      expected.push_back({m.id, m.installed, m.outdated, m.update_available});
    EXPECT_TRUE(marks->marks == expected) << "marks\n" << doc;
  }
  return models;
}

std::vector<std::string> ids_of(const std::vector<CatalogModel>& models) {
  std::vector<std::string> ids;
  for (const auto& m : models) ids.push_back(m.id);
  return ids;
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CatalogReaders, OrdinaryDocumentsTakeTheFastReader) {
  for (const std::string& doc :
       {data_test::fixture("list.json"),
        std::string(R"({"models":[{"id":"fam-0b","tier":"0b","note":"x -0"},{"id":"a-0.5b"}]})"),
        std::string(R"({"models":[{"id":"a","fit":{"estTps":-0.0},"size_bytes":0}]})")}) {
    const auto models = read_checked(doc, true);
    EXPECT_FALSE(models.empty()) << doc;
  }
}

struct EdgeCase {
  std::string doc;
  std::vector<std::string> ids;
};

std::vector<EdgeCase> edge_cases() {
  const std::string entry_a = R"({"id":"a"})";
  return {
      // Bytes that are no UTF-8 read as U+FFFD, wherever they stand in a string.
      {"{\"models\":[{\"id\":\"a\",\"x\":\"\xff\"}]}", {"a"}},
      {"{\"models\":[{\"id\":\"a\xc3\"}]}", {"a\uFFFD"}},
      {"{\"models\":[{\"id\":\"a\",\"x\":\"\xed\xa0\x80\"}]}", {"a"}},  // encoded surrogate
      {"{\"models\":[{\"id\":\"\xe4\xb8\"},{\"id\":\"b\"}]}", {"\uFFFD", "b"}},
      // Anything else malformed fails the whole document, also in members the parser never reads.
      {R"({"models":[{"id":"a","x":"\ud800"}]})", {}},
      {R"({"models":[{"id":"a","x":"\udc00\ud800"}]})", {}},
      {R"({"models":[{"id":"a","x":"\q"}]})", {}},
      {"{\"models\":[{\"id\":\"a\",\"x\":\"tab\there\"}]}", {}},
      {R"({"models":[{"id":"a","x":[1,2,]}]})", {}},
      {R"({"models":[{"id":"a","x":tru}]})", {}},
      {R"({"models":[{"id":"a","x":01}]})", {}},
      {R"({"models":[{"id":"a","x":1.}]})", {}},
      {R"({"models":[{"id":"a","x":{"k" 1}}]})", {}},
      {R"({"models":[{"id":"a"}]}})", {}},
      {R"({"models":[{"id":"a"}]} {})", {}},
      {R"({"models":[{"id":"a"}]})"
       "\n\x01",
       {}},
      {"\xef\xbb\xbf\xef\xbb\xbf{\"models\":[{\"id\":\"a\"}]}", {}},
      // What the library accepts is read, also where a stricter reader would refuse.
      {std::string("{\"models\":[{\"id\":\"a\"}]}\0garbage", 31), {"a"}},
      {"\xef\xbb\xbf{\"models\":[{\"id\":\"a\"}]}", {"a"}},
      {" \t\r\n{\"models\":[{\"id\":\"a\"}]} \n", {"a"}},
      {R"({"models":[{"id":"a","x":)" + nested(1000) + "}]}", {"a"}},
      // Nested past what either reader takes: no document at all.
      {R"({"models":[{"id":"a","x":)" + nested(3000) + "}]}", {}},
      // A number no double holds spoils its member only, never the model or the list.
      {R"({"models":[{"id":"a","x":1e400},{"id":"b","sizeBytes":-1e999,"tags":[1E+400]}]})",
       {"a", "b"}},
      {R"({"models":[{"id":"a","x":123456789012345678901234567890}]})", {"a"}},
      {R"({"models":[{"id":"a","x":-123456789012345678901234567890}]})", {"a"}},
      {R"({"models":[{"id":"a","x":-0}]})", {"a"}},
      {R"({"models":[{"id":"a","x":1e-400}]})", {"a"}},
      // The last of duplicate keys counts, and keys are compared after unescaping.
      {R"({"models":[{"id":"a"}],"models":[{"id":"b"}]})", {"b"}},
      {R"({"models":[{"id":"a"}],"models":5})", {}},
      {R"({"models":[{"id":"a","id":7},{"id":7,"id":"c"}]})", {"c"}},
      {R"({"models":[{"id":"a","diarizeCoreml":true,"diarizeCoreml":false}]})", {"a"}},
      {R"({"models":[{"id":"a","backendCompanion":false,"backendCompanion":true}]})", {}},
      {R"({"mod\u0065ls":[{"\u0069d":"a"}]})", {"a"}},
      {R"({"models":[{"id\u0000":"a"},{"id":"b"}]})", {"b"}},
      // Escapes in values.
      {R"({"models":[{"id":"\u0000\ud83d\ude00\/\"\u00e9"}]})",
       {std::string("\0\xf0\x9f\x98\x80/\"\xc3\xa9", 9)}},
      {"{\"models\":[" + entry_a + "," + entry_a + "]}", {"a", "a"}},
      // Records are cut apart outside strings only, and every part must be valid on its own.
      {R"({"models":[{"id":"a]},{"},{"id":"b\"],\"x"}]})", {"a]},{", "b\"],\"x"}},
      {R"({ "models" : [ {"id":"a"} , 1 , "s" , null , [] , {"id":"b"} ] , "n" : 1 })", {"a", "b"}},
      {R"({"models":[{"id":"a"},]})", {}},
      {R"({"models":[{"id":"a"},,{"id":"b"}]})", {}},
      {R"({"models":[,{"id":"a"}]})", {}},
      {R"({"models":[{"id":"a"}})", {}},
      {R"({"models":[{"id":"a"}]],"x":1})", {}},
      {R"({"models":[{"id":"a"} {"id":"b"}]})", {}},
      {R"({"models":[{"id":"a"}],"x":[tru]})", {}},
      {R"({"a\"b":1,"models":[{"id":"a"}]})", {"a"}},
      {R"({"models":[]})", {}},
      {"{}", {}},
      // Only the records of the top-level `models` array are models.
      {R"({"other":[{"id":"x"}],"models":[{"id":"a"}],"more":[{"id":"y"}],"z":{"id":"w"}})", {"a"}},
      {R"({"models":[[{"id":"x"}],{"id":"a","card":{"id":"y"},"tags":[{"id":"z"}]},"b"]})", {"a"}},
      {R"({"x":{"models":[{"id":"a"}]}})", {}},
      {R"([{"models":[{"id":"a"}]}])", {}},
      {R"({"models":[{"id":"a","installed":true,"installed":1},{"id":"b","outdated":true,)"
       R"("updateAvailable":true,"installed":"true"},{"id":{"x":1},"installed":true}]})",
       {"a", "b"}},
  };
}

TEST(CatalogDocument, EdgeDocumentsAreReadAsTheJsonLibraryReadsThem) {
  for (const EdgeCase& c : edge_cases()) EXPECT_EQ(ids_of(read_checked(c.doc)), c.ids) << c.doc;
}

// The fast reader reads each record alone, cut from the document outside strings: these valid
// documents must not fall back to the general reader.
TEST(CatalogDocument, RecordsAreCutApartOutsideStrings) {
  const EdgeCase cases[] = {
      {R"({"models":[{"id":"a]},{"},{"id":"b\"],\"x","n":"\\"},{"id":"c"}]})",
       {"a]},{", "b\"],\"x", "c"}},
      {R"({ "models" : [ {"id":"a"} , 1 , "s\"" , null , [[{}]] , {"id":"b"} ] , "n" : 1 })",
       {"a", "b"}},
      {R"({"x":"\"models\":[{\"id\":\"q\"}]","models":[{"id":"a","m":{"models":[]}}]})", {"a"}},
  };
  for (const EdgeCase& c : cases) EXPECT_EQ(ids_of(read_checked(c.doc, true)), c.ids) << c.doc;
}

TEST(CatalogEntry, NumbersOutsideTheCountRuleAreNoCounts) {
  struct Case {
    const char* members;
    std::optional<uint64_t> installed_at;
    uint16_t min_memory_gb;
  } cases[] = {
      {R"("installedAt":18446744073709551615)", 18446744073709551615u, 0},
      {R"("installedAt":9223372036854775808)", 9223372036854775808u, 0},
      {R"("installedAt":18446744073709551616)", std::nullopt, 0},
      {R"("installedAt":0)", 0, 0},
      {R"("installedAt":-0)", std::nullopt, 0},
      {R"("installedAt":5.0)", std::nullopt, 0},
      {R"("installedAt":5e0)", std::nullopt, 0},
      {R"("installedAt":1E2)", std::nullopt, 0},
      {R"("installedAt":-5)", std::nullopt, 0},
      {R"("installedAt":1,"installedAt":"1")", std::nullopt, 0},
      {R"("installedAt":"1","installedAt":2)", 2, 0},
      {R"("minMemoryGb":-0,"min_mac_gb":12)", std::nullopt, 12},
      {R"("minMemoryGb":99999999999999999999,"min_mac_gb":12)", std::nullopt, 12},
      {R"("minMemoryGb":16.0,"min_mac_gb":99999999999999999999)", std::nullopt, 0},
      {R"("minMemoryGb":8, "minMemoryGb" : 70000, "min_mac_gb":-0)", std::nullopt, 0},
      {R"("min_mac_gb":18446744073709551615)", std::nullopt, 65535},
  };
  for (const Case& c : cases) {
    const auto models = read_checked(std::string(R"({"models":[{"id":"m",)") + c.members + "}]}");
    ASSERT_EQ(models.size(), 1u) << c.members;
    EXPECT_EQ(models[0].installed_at, c.installed_at) << c.members;
    EXPECT_EQ(models[0].min_memory_gb, c.min_memory_gb) << c.members;
  }
}

TEST(CatalogEntry, SpeedTakesAnyPositiveFiniteNumber) {
  struct Case {
    const char* est_tps;
    std::optional<double> tps;
  } cases[] = {
      {"100000000000000000000", 1e20},
      {"18446744073709551615", 18446744073709551615.0},
      {"5e-324", 5e-324},
      {"2.5e-324", 5e-324},
      {"2.4e-324", std::nullopt},
      {"1e-400", std::nullopt},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0.30000000000000004441", 0.30000000000000004},
      {"-0", std::nullopt},
      {"-0.0", std::nullopt},
      {"7", 7.0},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto models = read_checked(std::string(R"({"models":[{"id":"m","fit":{"estTps":)") +
                                     c.est_tps + R"(,"level":"good"}}]})");
    ASSERT_EQ(models.size(), 1u) << c.est_tps;
    EXPECT_EQ(models[0].est_tps, c.tps) << c.est_tps;
  }
}

TEST(CatalogReaders, NestedRecordsAgree) {
  const char* entries[] = {
      // terms
      R"({"id":"m","license":{"name":"  ","id":" MIT ","mark":"none","caveat":" c ",
          "tierLabel":"免费","tierLabelEn":" Free ","points":[" a ","",2," "],"pointsEn":"x"}})",
      R"({"id":"m","license":{"mark":"nonCommercial"}})",
      R"({"id":"m","license":{"mark":"plain","tier":"nonCommercial","name":"N","name":" "}})",
      R"({"id":"m","license":{"id":7,"mark":"none"}})",
      R"({"id":"m","license":{"name":"N","tierLabel":"免费"}})",
      R"({"id":"m","license":[]})",
      R"({"id":"m","license":null})",
      // model card
      R"({"id":"m","card":{"strengths":["a",1],"skills":"s","homepage":null,"licenseUrl":"u"}})",
      R"({"id":"m","card":{"strengths":[" a ","b\u3000"],"skills":["agent","x","coding","tool_use"],
          "homepage":"https://h.example","licenseUrl":"https://l.example"}})",
      R"({"id":"m","card":{"strengths":["a"," "],"homepage":"https://h.example",
          "licenseUrl":"https://l.example"}})",
      R"({"id":"m","card":{"strengths":["a",1],"skills":["coding"],"homepage":"https://h.example",
          "licenseUrl":"https://l.example"}})",
      R"({"id":"m","card":{"strengths":"a","homepage":"https://h.example",
          "licenseUrl":"https://l.example"}})",
      R"({"id":"m","card":{}})",
      R"({"id":"m","card":"c"})",
      // diarization accelerator
      R"({"id":"m","family":"f","diarizeAccel":{"model":" d ","state":"disabled"}})",
      R"({"id":"m","diarizeAccel":{"model":"\u3000","state":"installed"}})",
      R"({"id":"m","diarizeAccel":{"model":"d","state":"Installed"}})",
      R"({"id":"m","diarizeAccel":{"model":"d"}})",
      R"({"id":"m","diarizeAccel":["d"]})",
      // translation
      R"({"id":"m","translation":{"langs":[{"code":"zh","zh":"中","en":"Chinese","py":"z",
          "initial":9},{"code":"x"},3],"common":["zh","x",1,"zh"]}})",
      R"({"id":"m","translation":{"langs":[{"code":1,"zh":"a","en":"b"}]}})",
      R"({"id":"m","translation":{"langs":{}}})",
      R"({"id":"m","translation":[]})",
      // machine fit
      R"({"id":"m","hostFit":{"ok":false,"ok":true,"speed":"slow"}})",
      R"({"id":"m","hostFit":{"ok":true,"ok":false,"code":"c","code":"d"}})",
      R"({"id":"m","hostFit":[false]})",
      R"({"id":"m","fit":{"level":"cant_run","level":"strained","estTps":"3"}})",
      R"({"id":"m","fit":["good"]})",
      // flat members of every type
      R"({"id":"m","family":"","note":"n","tier":1,"variant":null,"category":["c"],"params":"7B",
          "quant":{},"ready":true,"frontier":1,"storageRoot":"/r","storageDir":"",
          "tasks":["t",null],"memoryTier":"entry","moreTier":"flagship","ladderTier":"Main",
          "derived":true,"experimental":false,"engineSupported":false,"acceptsReference":false,
          "imageMode":"edit","companion":true,"fastVariant":true,"enhances":["e"],
          "selfAligner":"true","nativeWordTimestamps":true,"diarization":true,"punctuation":true,
          "biasing":true,"displayTitle":"T","features":[],"subtasks":["s"],"slots":[],
          "system":"\n s \n"})",
  };
  for (const char* entry : entries) {
    const auto models = read_checked(std::string(R"({"models":[)") + entry + "]}", true);
    EXPECT_EQ(models.size(), 1u) << entry;
  }
}

// Entries built at random from members of every kind, including duplicates, packages and
// non-objects; both readers must give the same list.
std::string random_catalog(std::mt19937& rng) {
  // Every member the readers know, plus an unknown one and a near miss in letter case.
  static const auto KEYS = [] {
    std::vector<std::string> keys(data::catalog::detail::FIELD_NAMES.begin(),
                                  data::catalog::detail::FIELD_NAMES.end());
    keys.insert(keys.end(), {"unknown", "Id"});
    return keys;
  }();
  static const char* VALUES[] = {
      R"("x")",
      R"("")",
      R"(" \u3000 ")",
      R"("WHISK")",
      R"("whisk")",
      R"("slow")",
      R"("good")",
      R"("main")",
      R"("flagship")",
      R"("installed")",
      "0",
      "1",
      "70000",
      "65535",
      "18446744073709551615",
      "2.5",
      "1e3",
      "-3",
      "true",
      "false",
      "null",
      "[]",
      R"(["a","whisk",1])",
      R"(["zh"])",
      "{}",
      R"({"ok":false,"code":"c","message":"m","speed":"slow"})",
      R"({"level":"perfect","estTps":12.25})",
      R"({"name":" N ","mark":"nonCommercial","points":[" p "]})",
      R"({"strengths":["s"],"homepage":"h"})",
      R"({"model":"d","state":"not_installed"})",
      R"({"langs":[{"code":"zh","zh":"中","en":"C"}],"common":["zh","en"]})"};
  std::uniform_int_distribution<size_t> key(0, KEYS.size() - 1);
  std::uniform_int_distribution<size_t> value(0, std::size(VALUES) - 1);
  std::uniform_int_distribution<int> members(0, 12);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string doc = R"({"models":[)";
  for (int e = 0; e < 300; ++e) {
    if (e) doc += ",";
    if (percent(rng) < 3) {
      doc += VALUES[value(rng)];
      continue;
    }
    doc += "{";
    if (percent(rng) < 90) doc += R"("id":"m)" + std::to_string(e) + R"(",)";
    const int n = members(rng);
    for (int i = 0; i < n; ++i) doc += "\"" + KEYS[key(rng)] + "\":" + VALUES[value(rng)] + ",";
    doc += R"("z":0})";
  }
  return doc + "]}";
}

TEST(CatalogReaders, RandomCatalogsReadAlike) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 20; ++round) {
    const std::string doc = random_catalog(rng);
    const auto models = read_checked(doc, true);
    EXPECT_FALSE(models.empty());
  }
}

// simdjson picks a kernel for the processor it runs on; each one must read documents alike.
class Kernel {
 public:
  explicit Kernel(const simdjson::implementation* kernel)
      : saved_(simdjson::get_active_implementation()) {
    simdjson::get_active_implementation() = kernel;
  }
  ~Kernel() { simdjson::get_active_implementation() = saved_; }
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

 private:
  const simdjson::implementation* saved_;
};

TEST(CatalogReaders, EveryKernelOfThisProcessorReadsAlike) {
  for (const simdjson::implementation* kernel : simdjson::get_available_implementations()) {
    if (!kernel->supported_by_runtime_system()) continue;
    SCOPED_TRACE(kernel->name());
    const Kernel use(kernel);
    ASSERT_EQ(simdjson::get_active_implementation()->name(), kernel->name());
    for (const EdgeCase& c : edge_cases()) EXPECT_EQ(ids_of(read_checked(c.doc)), c.ids) << c.doc;
    std::mt19937 rng(7);
    for (int round = 0; round < 3; ++round) read_checked(random_catalog(rng), true);
    read_checked(data_test::fixture("list.json"), true);
  }
}

}  // namespace
