/*
 * Supplies command handlers with argument queries, the shared command table, environment and
 * fixture lookups, and JSON output. Registrars fill the table during static initialization;
 * matchers then examine an Invocation, often through words() and starts_with(), which see only
 * arguments without a leading dash. The folder and fixture lookups go through env() on each call,
 * so nothing is cached.
 */
#include "double.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace engine_double {

bool Invocation::has(const std::string& word) const {
  for (const auto& a : args)
    if (a == word) return true;
  return false;
}

// The separate form is searched first and wins over "--flag=value". A flag that is the last
// argument has no value in that form.
std::optional<std::string> Invocation::value_of(const std::string& flag) const {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  const std::string eq = flag + "=";
  for (const auto& a : args)
    if (a.rfind(eq, 0) == 0) return a.substr(eq.size());
  return std::nullopt;
}

// The value of a separate flag stays in: "serve --port 11520" gives {"serve", "11520"}.
std::vector<std::string> Invocation::words() const {
  std::vector<std::string> out;
  for (const auto& a : args)
    if (a.rfind("-", 0) != 0) out.push_back(a);
  return out;
}

bool Invocation::starts_with(const std::vector<std::string>& prefix) const {
  const auto w = words();
  if (w.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (w[i] != prefix[i]) return false;
  return true;
}

// A function-local static is built on first use, so registrars in other source files can add to it
// whatever their initialization order.
std::vector<Command>& command_table() {
  static std::vector<Command> table;
  return table;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path home_dir() { return env("HOME").value_or("/"); }

std::filesystem::path data_root() { return home_dir() / ".orvalis"; }

std::optional<std::string> fixture(const std::string& name) {
  const auto dir = env("ORVALIS_DOUBLE_FIXTURES");
  if (!dir || dir->empty()) return std::nullopt;
  std::ifstream in(std::filesystem::path(*dir) / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void print_json(const nlohmann::json& doc) { std::cout << doc.dump() << "\n"; }

// A prefix test, so "--accept-notice=1" counts as well.
bool has_consent(const Invocation& inv) {
  for (const auto& a : inv.args)
    if (a.rfind("--accept-notice", 0) == 0) return true;
  return false;
}

nlohmann::json model_terms() {
  return {{"notice",
           {{"version", "1"},
            {"title", "Before you download"},
            {"items", {{{"head", "Use"}, {"body", "Personal use only."}}}},
            {"links", {{{"label", "terms"}, {"url", "https://example.org/terms"}}}},
            {"footer", "Read the terms."}}},
          {"license",
           {{"id", "lic"},
            {"version", "2"},
            {"name", "Double License"},
            {"text", "You may use it."},
            {"url", "https://example.org/license"}}}};
}

std::string& late_stdin() {
  static std::string text;
  return text;
}

}  // namespace engine_double
