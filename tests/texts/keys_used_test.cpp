// Every text key the client code names must exist: a missing one would show up on screen as the
// raw key. Literal keys are found by reading the sources; keys built or picked at run time are
// listed here by the code that uses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"
#include "texts/i18n.h"

namespace {

namespace fs = std::filesystem;

// Keys that reach the lookup through a variable (static tables, state fields, mappings).
// Add to this list when code passes a key that is not a literal at the call.
const std::string_view RUNTIME_KEYS[] = {
    "brand.name",  // window title at creation and on language switch
};

struct Use {
  std::string key;
  std::string where;
};

bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// tr("key"), trf("key", ...) and entry("key"), with or without the i18n:: prefix: the key and
// its byte offset for each call in `body`.
std::vector<std::pair<std::string, std::size_t>> literal_calls(const std::string& body) {
  std::vector<std::pair<std::string, std::size_t>> found;
  for (const std::string_view name : {"tr(", "trf(", "entry("}) {
    for (std::size_t at = body.find(name); at != std::string::npos; at = body.find(name, at + 1)) {
      if (at > 0 && is_ident(body[at - 1])) continue;
      std::size_t i = at + name.size();
      while (i < body.size() && (body[i] == ' ' || body[i] == '\n' || body[i] == '\t')) ++i;
      if (i >= body.size() || body[i] != '"') continue;
      const std::size_t start = ++i;
      while (i < body.size() && is_key_char(body[i])) ++i;
      if (i == start || i >= body.size() || body[i] != '"') continue;
      found.emplace_back(body.substr(start, i - start), at);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  return found;
}

std::vector<Use> literal_keys_in(const fs::path& root) {
  std::vector<Use> uses;
  for (const auto& file : fs::recursive_directory_iterator(root)) {
    const auto ext = file.path().extension();
    if (!file.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::ifstream in(file.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    for (const auto& [key, offset] : literal_calls(body)) {
      const auto line =
          1 + std::count(body.begin(), body.begin() + static_cast<long>(offset), '\n');
      uses.push_back({key, fs::relative(file.path(), root).string() + ":" + std::to_string(line)});
    }
  }
  return uses;
}

bool known(std::string_view key) { return i18n::entry(key).zh.data() != key.data(); }

TEST(KeysUsed, every_literal_key_in_the_client_sources_exists) {
  const fs::path src = fs::path(test_paths::SOURCE_DIR) / "src";
  const std::vector<Use> uses = literal_keys_in(src);
  // The readout keys are looked up by literal in the client, so the scan must see them.
  EXPECT_TRUE(std::any_of(uses.begin(), uses.end(),
                          [](const Use& u) { return u.key == "cap.readout.tps_e2e"; }))
      << "the source scan found nothing; is " << src << " the client tree?";
  for (const Use& u : uses) EXPECT_TRUE(known(u.key)) << u.key << " at " << u.where;
}

TEST(KeysUsed, every_runtime_key_exists) {
  for (const std::string_view key : RUNTIME_KEYS) EXPECT_TRUE(known(key)) << key;
}

TEST(KeysUsed, the_scan_sees_every_call_form) {
  const fs::path dir = fs::path(test_paths::OUTPUT_DIR) / "keys_used_scan";
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "a.cpp") << "auto a = i18n::tr(\"nav.models\");\n"
                                          "auto b = trf(\n  \"kb.chunks\", {{\"n\", x}});\n"
                                          "auto c = i18n::entry(\"no.such.key\");\n"
                                          "auto d = tr(key_variable);\n";
  std::ofstream(dir / "b.txt") << "tr(\"ignored.not_code\")\n";
  const std::vector<Use> uses = literal_keys_in(dir);
  ASSERT_EQ(uses.size(), 3u);
  EXPECT_EQ(uses[0].key, "nav.models");
  EXPECT_EQ(uses[1].key, "kb.chunks");
  EXPECT_EQ(uses[1].where, "sub/a.cpp:2");
  EXPECT_EQ(uses[2].key, "no.such.key");
  EXPECT_FALSE(known(uses[2].key));
  fs::remove_all(dir);
}

}  // namespace
