// Rewrites what the double prints, line by line, so a test can answer any command with a key left
// out, a value at its end, a text as long as users' or a list of any length, without a switch of
// its own for each reply (ORVALIS_DOUBLE_REPLY_EDIT, ORVALIS_DOUBLE_REPLY_LOG; see the README).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace engine_double::reply_edit {

// One rule: on invocations whose space-joined arguments contain `match` ("*": all), at every
// place `path` names, do `action`.
struct Rule {
  std::string match;
  std::vector<std::string> path;  // member names or array indices; "*" is every one
  std::string action;             // "drop", "=<json>", "long:zh|en|mixed", "repeat:<n>"
};

// Rules from the switch's text: one per line, "match|/path/to/key|action"; a text starting with
// '@' names a file holding them. Blank lines and lines starting with '#' are passed over.
std::vector<Rule> parse_rules(const std::string& text);

// A text of about `chars` characters in `script` ("zh", "en" or "mixed"), long enough to wrap
// twice at any width a page gives it and without a space for the first 60 characters, so a line
// that should shorten cannot wrap instead.
std::string long_text(const std::string& script, size_t chars = 240);

// Applies every rule whose match fits `joined_args` to `doc`.
void apply(const std::vector<Rule>& rules, const std::string& joined_args,
           nlohmann::ordered_json& doc);

// One output line through the rules: a line that is not a JSON object or array passes unchanged.
std::string edit_line(const std::vector<Rule>& rules, const std::string& joined_args,
                      const std::string& line);

// Puts the editor (and the reply log) between the command and standard output when either switch
// is set; a no-op otherwise.
void install(const std::vector<std::string>& args);

}  // namespace engine_double::reply_edit
