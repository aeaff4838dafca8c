// The cloud fine-tuning commands: recipes, tuned models, validation, job creation, a scripted
// job status sequence, cancel, rm, the tied tuned-model download and `serve load`. Canned replies
// come from ORVALIS_DOUBLE_FIXTURES when the named file exists.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "double.h"

namespace engine_double::cmd_finetune {
namespace {

int reply(const std::string& name, const std::string& builtin) {
  const auto text = fixture(name);
  std::cout << (text ? *text : builtin + "\n") << std::flush;
  return 0;
}

bool args_begin(const Invocation& inv, const std::vector<std::string>& prefix) {
  if (inv.args.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (inv.args[i] != prefix[i]) return false;
  return true;
}

// A job's id as part of its counter file's name: letters, digits, '-', '.' and '_' kept, anything
// else dropped; a long or reduced one keeps 64 bytes and adds a digest of the whole id, so a long
// id names a file the system allows and two ids never share a counter.
std::string counter_stem(const std::string& job) {
  std::string kept;
  for (const char c : job)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_')
      kept += c;
  if (kept == job && kept.size() <= 64) return kept;
  uint64_t h = 14695981039346656037ull;  // 64-bit FNV-1a
  for (const char c : job) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return kept.substr(0, 64) + "-" + hex;
}

// ORVALIS_DOUBLE_FT_STATUS: comma-separated states, each "status" or "status:phase"; every status
// query answers the next one and then keeps answering the last. "!fail" answers with a failure.
int status(const Invocation& inv) {
  const std::string job = inv.args.size() > 3 ? inv.args[3] : "";
  std::vector<std::string> steps;
  std::stringstream all(env("ORVALIS_DOUBLE_FT_STATUS").value_or("queued,training:training,done"));
  for (std::string s; std::getline(all, s, ',');) steps.push_back(s);
  const auto counter = data_root() / ("double-ft-status-" + counter_stem(job));
  int n = 0;
  std::ifstream(counter) >> n;
  std::filesystem::create_directories(data_root());
  std::ofstream(counter) << n + 1;
  const std::string step = steps.empty() ? "done" : steps[std::min<size_t>(n, steps.size() - 1)];
  if (step == "!fail") {
    std::cerr << "Error: network unreachable\n";
    return 1;
  }
  nlohmann::json doc = {{"id", job}};
  const auto colon = step.find(':');
  doc["status"] = step.substr(0, colon);
  if (colon != std::string::npos) doc["phase"] = step.substr(colon + 1);
  if (doc["status"] == "failed") doc["error"] = "out of quota";
  print_json(doc);
  return 0;
}

// Writes "10%\r20%\r42%" to standard error, pausing ORVALIS_DOUBLE_FT_DL_PACE_MS (default 200)
// before each; ORVALIS_DOUBLE_FT_DL_HANG keeps it running after the last one (up to 30 s).
// ORVALIS_DOUBLE_FT_DL_FAIL ends it with status 1 after an "Error:" line with that text, or, with
// ORVALIS_DOUBLE_FT_DL_PANIC set to a number, after a crash report with that text and as many
// backtrace frames.
int download(const Invocation&) {
  const int pace = std::atoi(env("ORVALIS_DOUBLE_FT_DL_PACE_MS").value_or("200").c_str());
  std::vector<std::string> parts{"10%", "\r20%", "\r42%"};
  if (const auto given = env("ORVALIS_DOUBLE_FT_DL_PARTS")) {
    parts.clear();
    std::stringstream all(*given);
    for (std::string p; std::getline(all, p, '|');) parts.push_back(p);
  }
  for (const auto& p : parts) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pace));
    std::cerr << p << std::flush;
  }
  if (env("ORVALIS_DOUBLE_FT_DL_HANG")) std::this_thread::sleep_for(std::chrono::seconds(30));
  const auto fail = env("ORVALIS_DOUBLE_FT_DL_FAIL");
  if (!fail) return 0;
  if (const auto frames = env("ORVALIS_DOUBLE_FT_DL_PANIC")) {
    std::cerr << "\nthread 'main' panicked at src/finetune/download.rs:88:14:\n"
              << *fail << "\nstack backtrace:\n";
    for (int i = 0, n = std::atoi(frames->c_str()); i < n; ++i)
      std::cerr << "  " << i << ": orvalis::finetune::download::fetch_part\n"
                << "             at ./src/finetune/download.rs:" << i << ":9\n";
  } else if (!fail->empty()) {
    std::cerr << "\nError: " << *fail << "\n";
  }
  std::cerr << std::flush;
  return 1;
}

#define FT_SIMPLE(NAME, PREFIX, BODY)                                                   \
  ORVALIS_DOUBLE_COMMAND(                                                               \
      Command{.name = NAME,                                                             \
              .matches = [](const Invocation& inv) { return args_begin(inv, PREFIX); }, \
              .run = BODY})

const std::vector<std::string> RECIPES{"--json", "finetune", "recipes"};
const std::vector<std::string> MODELS{"--json", "finetune", "models"};
const std::vector<std::string> VALIDATE{"--json", "finetune", "validate"};
const std::vector<std::string> STATUS{"--json", "finetune", "status"};
const std::vector<std::string> CREATE{"finetune", "create"};
const std::vector<std::string> CANCEL{"finetune", "cancel"};
const std::vector<std::string> RM{"finetune", "rm"};
const std::vector<std::string> DOWNLOAD{"finetune", "download"};

FT_SIMPLE("--json finetune recipes", RECIPES, [](const Invocation&) {
  return reply("ft-recipes.json", R"({"recipes": [
  {"id": "glossary", "title": "Glossary", "capability": "translate", "inputHint": "term pairs", "outcome": "uses your terms", "example": "A -> B", "caveat": "short terms only", "input": {"kind": "term_pairs"}, "etaText": "about 20 minutes", "dataHint": "50 pairs or more", "estimatedMc": 1500},
  {"id": "tone", "title": "Your tone", "capability": "chat", "input": {"kind": "chat_samples"}, "etaText": "about 1 hour", "estimatedMc": 4000}]})");
});
FT_SIMPLE("--json finetune models", MODELS, [](const Invocation&) {
  return reply("ft-models.json", R"({"models": [
  {"id": "ft-glossary-1", "name": "My glossary", "baseId": "base-small", "category": "translate", "installed": false, "path": "", "bytes": 0}]})");
});
FT_SIMPLE("--json finetune validate <recipe> <file>", VALIDATE, [](const Invocation&) {
  return reply(
      "ft-validate.json",
      R"({"ok": true, "count": 12, "errors": [], "warnings": ["few samples"], "estimatedMc": 1500})");
});
FT_SIMPLE("--json finetune status <job>", STATUS, status);
FT_SIMPLE(
    "finetune create <recipe> <file> --request-id <id> -y --accept-cross-border [--confirmed-mc "
    "<n>]",
    CREATE, [](const Invocation&) {
      std::cout << "  " << env("ORVALIS_DOUBLE_FT_JOB_ID").value_or("job-1") << "\n";
      return 0;
    });
FT_SIMPLE("finetune cancel <job>", CANCEL, [](const Invocation&) { return 0; });
FT_SIMPLE("finetune rm <id>", RM, [](const Invocation&) { return 0; });
FT_SIMPLE("finetune download <job>", DOWNLOAD, download);

}  // namespace
}  // namespace engine_double::cmd_finetune
