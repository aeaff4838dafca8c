// Per-model parameters:
//   config model show <ref> --json   {"params": [{key, value, src}], "effort_levels",
//                             "effort_supported", "thinking_always_on", "no_params"} from the
//                             factory table below with the values set so far ("user")
//   config model set <ref> <key> <value>   stores the value; ORVALIS_DOUBLE_PARAMS_SET_FAIL (a
//                             key) prints "Error: invalid value for <key>" and exits 1
//   config model reset <ref> [<key>]       forgets one value, or every value of the model
// ORVALIS_DOUBLE_PARAMS_SHOW_FAIL makes `show` fail; ORVALIS_DOUBLE_PARAMS_NONE answers
// "no_params": true with no rows; ORVALIS_DOUBLE_PARAMS_FALLBACK ("stored:effective") adds
// "effort_fallback"; ORVALIS_DOUBLE_PARAMS_ALWAYS_THINKS sets "thinking_always_on".
// Values live in $HOME/.orvalis/double-model-params.json.
#include <fstream>
#include <iostream>
#include <sstream>

#include "double.h"

namespace engine_double::cmd_model_params {
namespace {

using nlohmann::json;

// Values are text even for numbers, so a factory value and one stored by set reach the reply in
// the same JSON type. src is reported only while the user has set nothing for the key.
struct Factory {
  const char* key;
  const char* value;
  const char* src;
};
// show walks this table in order, so it fixes both the order of the rows and which keys can
// appear. A key stored by set but not listed here is kept in the file and never shown.
constexpr Factory FACTORY[] = {
    {"temperature", "0.7", "factory"},
    {"top-p", "0.9", "factory"},
    {"top-k", "40", "factory"},
    {"min-p", "0.05", "factory"},
    {"repeat-penalty", "1.1", "factory"},
    {"presence-penalty", "0", "factory_no_think"},
    {"n-ctx", "8192", "auto"},
    {"max-output-tokens", "2048", "factory"},
    {"thinking", "auto", "factory"},
    {"device", "auto", "factory"},
};

std::filesystem::path store_path() { return data_root() / "double-model-params.json"; }

// Always returns an object, keyed by model ref and then by parameter key. With exceptions turned
// off, unparsable text yields a discarded value, which is_object() rejects, so a missing, empty or
// damaged file all read as "nothing set".
json load() {
  std::ifstream in(store_path());
  if (!in) return json::object();
  std::stringstream s;
  s << in.rdbuf();
  json doc = json::parse(s.str(), nullptr, false);
  return doc.is_object() ? doc : json::object();
}

void save(const json& doc) {
  std::filesystem::create_directories(data_root());
  // The temporary stream is closed at the end of this statement, so the text has been handed over
  // before save returns. The whole document is rewritten, which is why callers load, change and
  // save.
  std::ofstream(store_path()) << doc.dump();
}

// Unset, empty and "0" count as off. Any other text is on, including "false".
bool switched_on(const char* name) {
  const auto v = env(name);
  return v && !v->empty() && *v != "0";
}

int show(const Invocation& inv) {
  if (switched_on("ORVALIS_DOUBLE_PARAMS_SHOW_FAIL")) {
    std::cerr << "Error: model not found\n";
    return 1;
  }
  const std::string ref = inv.args.at(3);
  json reply;
  // This reply carries only the two fields set here. The effort and thinking fields are left out,
  // and stored values aren't read.
  if (switched_on("ORVALIS_DOUBLE_PARAMS_NONE")) {
    reply["params"] = json::array();
    reply["no_params"] = true;
    print_json(reply);
    return 0;
  }
  // A model without stored values gets an empty object, so every row below falls back to the
  // factory table.
  const json stored = load().value(ref, json::object());
  json params = json::array();
  for (const Factory& f : FACTORY) {
    const bool user = stored.contains(f.key);
    params.push_back({{"key", f.key},
                      {"value", user ? stored[f.key].get<std::string>() : std::string(f.value)},
                      {"src", user ? "user" : f.src}});
  }
  reply["params"] = params;
  reply["effort_supported"] = true;
  reply["effort_levels"] = {"low", "high"};
  reply["thinking_always_on"] = switched_on("ORVALIS_DOUBLE_PARAMS_ALWAYS_THINKS");
  // Splits at the first colon: "high:low" gives stored "high" and effective "low", while "a:b:c"
  // gives "a" and "b:c". Text without a colon adds no field.
  if (const auto fb = env("ORVALIS_DOUBLE_PARAMS_FALLBACK");
      fb && fb->find(':') != std::string::npos)
    reply["effort_fallback"] = {{"stored", fb->substr(0, fb->find(':'))},
                                {"effective", fb->substr(fb->find(':') + 1)}};
  print_json(reply);
  return 0;
}

int set(const Invocation& inv) {
  const auto w = inv.args;
  // Three command words plus ref, key and value make six. The matcher checks only the words, so
  // that short calls arrive here and get the usage text.
  if (w.size() < 6) {
    std::cerr << "Error: usage: config model set <ref> <key> <value>\n";
    return 2;
  }
  const std::string& ref = w[3];
  const std::string& key = w[4];
  // An unset variable compares unequal to every key. The test comes before load and save, so a
  // refused call leaves the file untouched.
  if (env("ORVALIS_DOUBLE_PARAMS_SET_FAIL") == key) {
    std::cerr << "Error: invalid value for " << key << "\n";
    return 1;
  }
  json doc = load();
  // Indexing creates the model's object on first use and replaces an earlier value. The value is
  // kept as a string, which show relies on when it reads it back with get<std::string>().
  doc[ref][key] = w[5];
  save(doc);
  std::cout << key << " = " << w[5] << "\n";
  return 0;
}

int reset(const Invocation& inv) {
  const auto& w = inv.args;
  const std::string& ref = w.at(3);
  json doc = load();
  if (w.size() >= 5) {
    // Without the contains check, indexing an unknown ref would insert null, and erasing a key
    // from null throws.
    if (doc.contains(ref)) doc[ref].erase(w[4]);
  } else {
    doc.erase(ref);
  }
  save(doc);
  return 0;
}

bool begins(const Invocation& inv, const std::vector<std::string>& prefix) {
  // The length check must come first, since it keeps inv.args[i] in range. Arguments beyond the
  // prefix are ignored.
  if (inv.args.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (inv.args[i] != prefix[i]) return false;
  return true;
}

}  // namespace

ORVALIS_DOUBLE_COMMAND(Command{.name = "config model show <ref> --json",
                               .matches =
                                   [](const Invocation& inv) {
                                     // The count of four is what lets show read args.at(3) without
                                     // throwing.
                                     return begins(inv, {"config", "model", "show"}) &&
                                            inv.args.size() >= 4 && inv.has("--json");
                                   },
                               .run = show});

ORVALIS_DOUBLE_COMMAND(Command{.name = "config model set <ref> <key> <value>",
                               .matches =
                                   [](const Invocation& inv) {
                                     return begins(inv, {"config", "model", "set"});
                                   },
                               .run = set});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "config model reset <ref> [<key>]",
    .matches =
        [](const Invocation& inv) {
          // A ref is required here because reset reads args.at(3) unchecked. The key stays
          // optional and is told apart by the argument count.
          return begins(inv, {"config", "model", "reset"}) && inv.args.size() >= 4;
        },
    .run = reset});

}  // namespace engine_double::cmd_model_params
