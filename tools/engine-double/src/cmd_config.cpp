// `config show --json` and `config set <key> <value>`: the double's config.toml lives where the
// engine keeps it, in the active profile's folder below $HOME/.orvalis, so a client that asks
// the double for the path finds the same file a test prepared.
#include <toml++/toml.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "double.h"

namespace engine_double::cmd_config {

namespace {

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::string active_profile() {
  std::ifstream in(data_root() / "active_profile");
  if (!in) return "default";
  std::stringstream text;
  text << in.rdbuf();
  return trimmed(text.str());
}

std::filesystem::path config_path() {
  return data_root() / "profiles" / active_profile() / "config.toml";
}

toml::table read_config() {
  try {
    return toml::parse_file(config_path().string());
  } catch (const toml::parse_error&) {
    return {};
  }
}

nlohmann::json to_json(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : *t) out[std::string(k.str())] = to_json(v);
    return out;
  }
  if (const auto* a = node.as_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : *a) out.push_back(to_json(v));
    return out;
  }
  if (const auto* v = node.as_string()) return v->get();
  if (const auto* v = node.as_integer()) return v->get();
  if (const auto* v = node.as_floating_point()) return v->get();
  if (const auto* v = node.as_boolean()) return v->get();
  return nullptr;  // dates and times: nothing the client reads
}

bool valid_profile(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

int show(const Invocation&) {
  if (!valid_profile(active_profile())) {
    std::cerr << "Error: active_profile holds an invalid profile name\n";
    return 1;
  }
  const toml::table table = read_config();
  nlohmann::json reply = to_json(table);
  reply["path"] = config_path().string();
  reply["profile"] = active_profile();
  const auto models_dir = table["models_dir"].value<std::string>();
  reply["models_dir_effective"] = models_dir.value_or((data_root() / "models").string());
  reply["models_dir_source"] = models_dir ? "config" : "default";
  if (!reply.contains("experimental")) reply["experimental"] = false;
  // The residency in force may differ from the one set (a machine that holds only one model).
  if (!reply.contains("residency")) reply["residency"] = "auto";
  reply["residency_effective"] =
      env("ORVALIS_DOUBLE_RESIDENCY_EFFECTIVE").value_or(reply["residency"].get<std::string>());
  if (const auto host = env("ORVALIS_DOUBLE_EXPERIMENTAL_HOST"))
    reply["experimental_host"] = nlohmann::json::parse(*host, nullptr, false);
  // A large reply (about this many KiB of small settings the client does not read), for memory
  // checks.
  if (const auto pad = env("ORVALIS_DOUBLE_CONFIG_SHOW_PAD_KB")) {
    const long entries = std::strtol(pad->c_str(), nullptr, 10) * 24;
    auto& extra = reply["x_padding"] = nlohmann::json::array();
    for (long i = 0; i < entries; ++i)
      extra.push_back({{"key", "pad-" + std::to_string(i)}, {"on", i % 2 == 0}, {"n", i}});
  }
  reply["data_dir"] = data_root().string();
  const auto export_dir = table["export_dir"].value<std::string>();
  reply["export_dir_effective"] = export_dir.value_or((home_dir() / "Desktop").string());
  reply["export_dir_is_default"] = !export_dir.has_value();
  if (!reply.contains("residency")) reply["residency"] = "auto";
  print_json(reply);
  return 0;
}

// `config set models-dir <target> --migrate --dry-run --json`: `migrate-estimate.json` from the
// fixtures, else two models of 1.5 GB with room to spare.
int migrate_estimate() {
  const auto text = fixture("migrate-estimate.json");
  std::cout << (text ? *text
                     : std::string(R"({"models": 2, "bytes": 1500000000, "needed": 1500000000,)"
                                   R"( "avail": 900000000000})") +
                           "\n");
  return 0;
}

// `config set models-dir <target> --migrate -y`: the "|"-separated lines of
// ORVALIS_DOUBLE_MIGRATE_LINES on standard error, paced by ORVALIS_DOUBLE_JOB_PACE_MS, ending with
// ORVALIS_DOUBLE_JOB_EXIT (0: the location is written).
int migrate(const std::string& target) {
  const int pace = std::atoi(env("ORVALIS_DOUBLE_JOB_PACE_MS").value_or("0").c_str());
  std::stringstream lines(env("ORVALIS_DOUBLE_MIGRATE_LINES").value_or(""));
  for (std::string line; std::getline(lines, line, '|');) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pace));
    std::cerr << line << "\n" << std::flush;
  }
  const int status = std::atoi(env("ORVALIS_DOUBLE_JOB_EXIT").value_or("0").c_str());
  if (status != 0) {
    std::cerr << "Error: " << env("ORVALIS_DOUBLE_MIGRATE_ERROR").value_or("copy interrupted")
              << "\n";
    return status;
  }
  toml::table table = read_config();
  if (target == "default")
    table.erase("models_dir");
  else
    table.insert_or_assign("models_dir", target);
  std::filesystem::create_directories(config_path().parent_path());
  std::ofstream out(config_path(), std::ios::trunc);
  out << table << "\n";
  return 0;
}

// "serve-port" -> serve_port; numbers and booleans keep their type; "default" for export-dir
// (and "none" for optional keys) removes the key again.
int set(const Invocation& inv) {
  const auto w = inv.words();
  if (w.size() < 4) {
    std::cerr << "error: config set needs a key and a value\n";
    return 2;
  }
  std::string key = w[2];
  for (char& c : key)
    if (c == '-') c = '_';
  const std::string& value = w[3];
  if (key == "models_dir" && inv.has("--migrate"))
    return inv.has("--dry-run") ? migrate_estimate() : migrate(value);
  if (key.starts_with("default_") && key.ends_with("_model")) {
    if (const auto ms = env("ORVALIS_DOUBLE_DEFAULT_STALL_MS"); ms && !ms->empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms->c_str())));
    // The slot as the client wrote it ("default-<slot>-model").
    const std::string slot = w[2].substr(8, w[2].size() - 8 - 6);
    const auto fail_slots = env("ORVALIS_DOUBLE_DEFAULT_FAIL_SLOTS");
    bool listed = false;
    if (fail_slots)
      for (size_t at = 0; at <= fail_slots->size();) {
        const size_t comma = std::min(fail_slots->find(',', at), fail_slots->size());
        listed = listed || fail_slots->substr(at, comma - at) == slot;
        at = comma + 1;
      }
    const bool refused = fail_slots ? listed : env("ORVALIS_DOUBLE_DEFAULT_FAIL").has_value();
    if (refused) {
      // A slot default the engine refuses: its error envelope on standard output, or only a
      // plain line on standard error when no code is set.
      if (const auto code = env("ORVALIS_DOUBLE_DEFAULT_FAIL")) {
        print_json({{"error", {{"code", *code}, {"message", "slot write refused"}}}});
      } else {
        std::cerr << "Error: cannot set the default of slot " << slot << "\n";
      }
      return 1;
    }
  }
  toml::table table = read_config();
  if (key == "experimental" && (value == "on" || value == "off")) {
    table.insert_or_assign(key, value == "on");
  } else if (key == "api_key" && value == "generate") {
    // A fresh key each time, printable ASCII like the engine's.
    static constexpr char HEX[] = "0123456789abcdef";
    std::random_device rd;
    std::string fresh = "ok-";
    for (int i = 0; i < 32; ++i) fresh += HEX[rd() % 16];
    table.insert_or_assign(key, fresh);
  } else if ((key == "export_dir" && value == "default") || value == "none") {
    table.erase(key);
  } else if (value == "true" || value == "false") {
    table.insert_or_assign(key, value == "true");
  } else if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
    table.insert_or_assign(key, static_cast<int64_t>(std::stoll(value)));
  } else {
    table.insert_or_assign(key, value);
  }
  std::filesystem::create_directories(config_path().parent_path());
  std::ofstream out(config_path(), std::ios::trunc);
  out << table << "\n";
  if (!out) {
    std::cerr << "Error: cannot write " << config_path().string() << "\n";
    return 1;
  }
  std::cout << key << " = " << value << "\n";
  return 0;
}

}  // namespace

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "config show --json",
    .matches =
        [](const Invocation& inv) {
          return inv.words() == std::vector<std::string>{"config", "show"} && inv.has("--json");
        },
    .run = show});

ORVALIS_DOUBLE_COMMAND(Command{.name = "config set <key> <value>",
                               .matches =
                                   [](const Invocation& inv) {
                                     return inv.starts_with({"config", "set"});
                                   },
                               .run = set});

}  // namespace engine_double::cmd_config
