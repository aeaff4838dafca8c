// Every text key the client code names must exist: a missing one would show up on screen as the
// raw key. And every key of the tables must be named by the client, or be listed as not shown.
// Keys written out in the sources are found by reading them: at the lookup call, and in the
// tables that hand a key to a lookup later (the sidebar, the capability names, outcome and
// reason maps); keys put together at run time are listed here by the code that builds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"
#include "texts/catalogue.h"
#include "texts/i18n.h"

namespace {

namespace fs = std::filesystem;

// Keys that are put together from a prefix and a value at run time, so no source line spells
// them. Add to this list when code builds a key.
const std::string_view RUNTIME_KEYS[] = {
    // app/finetune/rules.cpp: status_key, "finetune.phase." and the job's phase
    "finetune.phase.uploading",
    "finetune.phase.converting",
    "finetune.phase.training",
    // app/asr_batch/rules.cpp: failed_text, "cap.batch.why." and the failure's reason
    "cap.batch.why.not_found",
    "cap.batch.why.transient",
    "cap.batch.why.write_failed",
    "cap.batch.why.output_exists",
    "cap.batch.why.all_segments_failed",
};

// Keys of the tables that no page shows: what shows in their place is said beside each. A key
// the client stops asking for fails below until it is named here, with the reason.
const std::string_view NOT_SHOWN[] = {
    // The terminal command's usage of other systems; Linux shows the ".linux" variants.
    "settings.cli.usage",
    // The id copy control shows the id and a glyph; its accessible name is models.copy_id_named.
    "models.copy_id",
    // The done step of fine-tuning is titled by finetune.step3_title and finetune.done_title.
    "finetune.done",
    // The submit panel is never on screen while a submission runs: the area shows the inert
    // start button with the data hint instead.
    "finetune.submitting",
    // A pending package that vanished is reported by the install failure's own text.
    "update.err.installer_gone",
};

// Literals shaped like a key of a text namespace that are file names, not keys.
const std::string_view NOT_KEYS[] = {"login.log", "subtitle.srt"};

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

// The first word of every key in the text tables ("nav", "cap", "models", ...), read from the
// tables' data files: one key per line, before the first tab.
const std::vector<std::string>& key_namespaces() {
  static const std::vector<std::string> NAMESPACES = [] {
    std::vector<std::string> out;
    const fs::path data = fs::path(test_paths::SOURCE_DIR) / "src" / "texts" / "data";
    for (const auto& file : fs::directory_iterator(data)) {
      if (file.path().extension() != ".tsv") continue;
      std::ifstream in(file.path());
      for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
        std::string first = line.substr(0, std::min(tab, line.find('.')));
        if (std::find(out.begin(), out.end(), first) == out.end()) out.push_back(std::move(first));
      }
    }
    return out;
  }();
  return NAMESPACES;
}

// Every string literal in `body` shaped like a key ("word.word", lower case, digits and
// underscores) whose first word is one of `namespaces`, with the offset of its first character:
// the keys that tables hold for a lookup later. Literals ending in a dot are prefixes of built
// keys (see RUNTIME_KEYS).
std::vector<std::pair<std::string, std::size_t>> keyed_literals(
    const std::string& body, const std::vector<std::string>& namespaces) {
  std::vector<std::pair<std::string, std::size_t>> found;
  for (std::size_t at = body.find('"'); at != std::string::npos; at = body.find('"', at + 1)) {
    std::size_t i = at + 1;
    while (i < body.size() && is_key_char(body[i])) ++i;
    if (i >= body.size() || body[i] != '"') continue;
    const std::string text = body.substr(at + 1, i - at - 1);
    const std::size_t start = at + 1;
    at = i;  // the closing quote opens no literal
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || text.back() == '.' ||
        text.find("..") != std::string::npos)
      continue;
    if (std::find(namespaces.begin(), namespaces.end(), text.substr(0, dot)) == namespaces.end())
      continue;
    if (std::find(std::begin(NOT_KEYS), std::end(NOT_KEYS), text) != std::end(NOT_KEYS)) continue;
    found.emplace_back(text, start);
  }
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
    auto found = literal_calls(body);
    // A lookup call's key is also a literal of its own: one use, at the call.
    std::vector<std::size_t> at_calls;
    for (const auto& call : found) at_calls.push_back(body.find('"', call.second) + 1);
    for (auto& held : keyed_literals(body, key_namespaces()))
      if (std::find(at_calls.begin(), at_calls.end(), held.second) == at_calls.end())
        found.push_back(std::move(held));
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [key, offset] : found) {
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

// A key in the tables that no source line names and no code builds is a text the window never
// shows: a page that lost the call, or a table row left over.
TEST(KeysUsed, every_key_of_the_tables_is_asked_for) {
  const fs::path src = fs::path(test_paths::SOURCE_DIR) / "src";
  std::set<std::string> named;
  for (const Use& u : literal_keys_in(src)) named.insert(u.key);
  for (const std::string_view key : RUNTIME_KEYS) named.emplace(key);
  for (const std::string_view key : NOT_SHOWN) {
    EXPECT_TRUE(known(key)) << key << " is listed as not shown but is in no table";
    EXPECT_FALSE(named.contains(std::string(key))) << key << " is listed as not shown but is used";
    named.emplace(key);
  }
  for (const auto area : i18n::catalogue::LOOKUP_ORDER)
    for (const auto& row : i18n::catalogue::rows(area))
      EXPECT_TRUE(named.contains(std::string(row.key)))
          << row.key << " (" << i18n::catalogue::area_name(area) << ") is asked for nowhere";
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

// A key held in a table is looked up later through a variable; the scan finds it where the table
// spells it, and leaves alone the literals that only look like keys.
TEST(KeysUsed, the_scan_sees_the_keys_that_tables_hold) {
  const fs::path dir = fs::path(test_paths::OUTPUT_DIR) / "keys_used_tables";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "t.cpp") << "constexpr Item ITEMS[] = {{\"models\", \"nav.models\"},\n"
                                  "  {\"gone\", \"cap.name.no_such_domain\"}};\n"
                                  "const char* const KINDS[] = {\"engine.no_such_outcome\"};\n"
                                  "auto prefix = std::string(\"cap.name.\") + k;\n"
                                  "auto file = home / \"login.log\";\n"
                                  "auto id = \"discover-page-next\"; auto v = \"0.6.2\";\n"
                                  "auto other = \"desktop.toml\"; auto empty = \"\";\n";
  std::vector<std::string> keys;
  for (const Use& u : literal_keys_in(dir)) keys.push_back(u.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"nav.models", "cap.name.no_such_domain",
                                            "engine.no_such_outcome"}));
  EXPECT_TRUE(known("nav.models"));
  EXPECT_FALSE(known("cap.name.no_such_domain"));
  fs::remove_all(dir);
}

}  // namespace
