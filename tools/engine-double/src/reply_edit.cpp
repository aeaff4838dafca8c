/*
 * Puts a stream buffer under std::cout that collects what a command prints until a line or a
 * bracketed document is whole, passes it through the rules and hands the result to the buffer that
 * was there before. Rules come from text through parse_rules(); edit_line() parses one reply,
 * apply() runs the fitting rules on it in their given order, walk() follows a rule's path and
 * act() changes the member found there. install() has to run before the command prints, because
 * what reached std::cout earlier is neither edited nor logged. The log keeps a reply as it was
 * before editing.
 */
#include "reply_edit.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <streambuf>

#include "double.h"

namespace engine_double::reply_edit {

using json = nlohmann::ordered_json;

namespace {

// The first character is skipped as the leading slash, so "/kbs/0/name" gives kbs, 0 and name; ""
// and "/" give an empty path, which apply() takes as the whole document.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  std::string part;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      // An empty part between two slashes is kept, one after a trailing slash is not: "/a//b"
      // gives three parts, "/a/" gives one.
      if (!part.empty() || i < path.size()) out.push_back(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  return out;
}

// The fields that tell records apart; a repeated record gets its number after each.
const std::set<std::string>& naming_keys() {
  static const std::set<std::string> keys{"id",    "name",  "title",        "path",
                                          "label", "model", "model_id",     "file",
                                          "repo",  "slug",  "display_name", "filename"};
  return keys;
}

// `n` is the record's index in the grown list. A plain string is numbered itself; in an object
// just the text members under a naming key change, so a numeric id keeps its value.
void number_names(json& record, size_t n) {
  if (!record.is_object()) {
    if (record.is_string()) record = record.get<std::string>() + "-" + std::to_string(n);
    return;
  }
  for (auto it = record.begin(); it != record.end(); ++it)
    if (it.value().is_string() && naming_keys().count(it.key()))
      it.value() = it.value().get<std::string>() + "-" + std::to_string(n);
}

// A missing key, an index out of range or a parent that is neither object nor array leaves the
// document as it is, so a rule may name members that some replies lack.
void act(json& parent, const std::string& key, const std::string& action) {
  json* target = nullptr;
  if (parent.is_object()) {
    auto it = parent.find(key);
    if (it == parent.end()) return;
    target = &*it;
  } else if (parent.is_array()) {
    char* end = nullptr;
    const unsigned long i = std::strtoul(key.c_str(), &end, 10);
    // The whole key has to be a number: "2x" stops strtoul before its end and is turned down.
    if (key.empty() || *end || i >= parent.size()) return;
    target = &parent[i];
  } else {
    return;
  }
  if (action == "drop") {
    if (parent.is_object()) {
      parent.erase(key);
    } else {
      parent.erase(std::strtoul(key.c_str(), nullptr, 10));
    }
  } else if (action.rfind("=", 0) == 0) {
    *target = json::parse(action.substr(1), nullptr, false);
  } else if (action.rfind("long:", 0) == 0) {
    // A string keeps its own beginning and grows; a value of another type is replaced by the long
    // text alone.
    const std::string base = target->is_string() ? target->get<std::string>() : std::string();
    *target = base + long_text(action.substr(5));
  } else if (action.rfind("repeat:", 0) == 0 && target->is_array() && !target->empty()) {
    // With 2 records, "repeat:5" keeps records 0 and 1 and adds copies of 0, 1 and 0 numbered 2, 3
    // and 4. A count below the present size cuts the list, and 0 empties it.
    const size_t want = std::strtoul(action.c_str() + 7, nullptr, 10);
    json grown = json::array();
    const size_t had = target->size();
    for (size_t i = 0; i < want; ++i) {
      json record = (*target)[i % had];
      if (i >= had) number_names(record, i);
      grown.push_back(std::move(record));
    }
    *target = std::move(grown);
  }
}

// `at` is the part of the path being followed. The last part is left to act(), since dropping a
// member needs its parent. The path must hold at least one part, which apply() sees to.
void walk(json& node, const std::vector<std::string>& path, size_t at, const std::string& action) {
  if (at + 1 == path.size()) {
    if (path[at] != "*") {
      act(node, path[at], action);
      return;
    }
    if (node.is_object()) {
      // The keys are copied first, because a drop erases members and would upset an iterator over
      // the object.
      std::vector<std::string> keys;
      for (auto it = node.begin(); it != node.end(); ++it) keys.push_back(it.key());
      for (const auto& k : keys) act(node, k, action);
    } else if (node.is_array()) {
      // From the end, so a drop leaves the indices still to visit where they were.
      for (size_t i = node.size(); i-- > 0;) act(node, std::to_string(i), action);
    }
    return;
  }
  if (path[at] == "*") {
    if (node.is_object() || node.is_array())
      for (auto& child : node) walk(child, path, at + 1, action);
    return;
  }
  if (node.is_object()) {
    if (auto it = node.find(path[at]); it != node.end()) walk(*it, path, at + 1, action);
  } else if (node.is_array()) {
    char* end = nullptr;
    const unsigned long i = std::strtoul(path[at].c_str(), &end, 10);
    if (!path[at].empty() && !*end && i < node.size()) walk(node[i], path, at + 1, action);
  }
}

bool fits(const Rule& rule, const std::string& joined) {
  return rule.match == "*" || joined.find(rule.match) != std::string::npos;
}

// Standard output seen a line at a time: each whole line goes through the rules and is written at
// once, so paced job lines still arrive one by one.
class LineEditor : public std::streambuf {
 public:
  LineEditor(std::streambuf* out, std::vector<Rule> rules, std::string joined,
             std::optional<std::string> log)
      : out_(out), rules_(std::move(rules)), joined_(std::move(joined)), log_(std::move(log)) {}
  // std::cout gets its former buffer back first, so output written after this object is gone does
  // not go through it.
  ~LineEditor() override {
    std::cout.rdbuf(out_);
    // A document printed without a final line end still passes the rules.
    if (!pending_.empty()) {
      if (log_) log(pending_);
      const std::string last = edit_line(rules_, joined_, pending_);
      out_->sputn(last.data(), std::streamsize(last.size()));
    }
    out_->pubsync();
  }

 protected:
  int overflow(int c) override {
    // There is no character to store; 0 differs from eof and so reports success.
    if (c == traits_type::eof()) return 0;
    pending_ += char(c);
    track(char(c));
    // A document printed over several lines passes the rules once it is whole.
    if (c == '\n' && depth_ <= 0) {
      // The line end is taken off before parsing and put back by emit().
      pending_.pop_back();
      emit();
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // Passed on as unsigned char, so that a byte 0xFF is not taken for eof (-1).
    for (std::streamsize i = 0; i < n; ++i) overflow(static_cast<unsigned char>(s[i]));
    return n;
  }
  // Flushes what has already been passed on; an unfinished line stays in pending_.
  int sync() override { return out_->pubsync(); }

 private:
  void emit() {
    if (log_) log(pending_);
    const std::string line = edit_line(rules_, joined_, pending_) + "\n";
    out_->sputn(line.data(), std::streamsize(line.size()));
    pending_.clear();
  }
  void log(const std::string& line) {
    json reply = json::parse(line, nullptr, false);
    // Plain text lines stay out of the log.
    if (reply.is_discarded() || !(reply.is_object() || reply.is_array())) return;
    const std::string text = json{{"args", joined_}, {"reply", std::move(reply)}}.dump(
                                 -1, ' ', false, json::error_handler_t::replace) +
                             "\n";
    if (FILE* f = std::fopen(log_->c_str(), "a")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }

  std::streambuf* out_;
  std::vector<Rule> rules_;
  std::string joined_;
  std::optional<std::string> log_;
  std::string pending_;
  // Brackets opened outside strings and not yet closed; above 0, a line end belongs to the
  // document still being printed.
  int depth_ = 0;
  bool in_string_ = false, escaped_ = false;

  void track(char c) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
    } else if (c == '"') {
      // A quote in plain text outside a document opens no string, as otherwise the brackets of a
      // later document would go unseen.
      in_string_ = depth_ > 0;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if ((c == '}' || c == ']') && depth_ > 0) {
      --depth_;
    }
  }
};

}  // namespace

std::vector<Rule> parse_rules(const std::string& given) {
  std::string text = given;
  if (!text.empty() && text[0] == '@') {
    std::ifstream in(text.substr(1));
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  std::vector<Rule> rules;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find('|');
    const size_t b = a == std::string::npos ? a : line.find('|', a + 1);
    // A line with fewer than two bars is passed over. Bars after the second belong to the action,
    // so a JSON value may contain them.
    if (b == std::string::npos) continue;
    rules.push_back(
        {line.substr(0, a), split_path(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
  }
  return rules;
}

std::string long_text(const std::string& script, size_t chars) {
  // Each piece starts with a run of 60 characters or more without a space.
  static const std::string zh =
      "本地运行的模型名称可能非常长而且中间没有任何空格可以用来断行所以页面必须自己把它截短或者折行"
      "显示";
  static const std::string en =
      "Extraordinarily-long-identifier-without-any-space-for-sixty-characters and then a "
      "sentence of ordinary words that goes on well past the width of one line ";
  const std::string& piece = script == "en" ? en : zh;
  std::string out;
  size_t count = 0;  // characters, not bytes
  bool english = script == "en";
  while (count < chars) {
    const std::string& now = script == "mixed" ? (english ? en : zh) : piece;
    for (size_t i = 0; i < now.size() && count < chars; ++count) {
      // The lead byte tells how many bytes a UTF-8 character takes, so the cut at `chars` does not
      // fall inside one.
      const size_t len = (now[i] & 0x80) == 0      ? 1
                         : (now[i] & 0xE0) == 0xC0 ? 2
                         : (now[i] & 0xF0) == 0xE0 ? 3
                                                   : 4;
      out.append(now, i, len);
      i += len;
    }
    english = !english;
  }
  return out;
}

void apply(const std::vector<Rule>& rules, const std::string& joined_args, json& doc) {
  for (const auto& rule : rules)
    if (fits(rule, joined_args)) {
      // An empty path means the document itself, which can be replaced but not dropped, lengthened
      // or repeated.
      if (rule.path.empty()) {
        if (rule.action.rfind("=", 0) == 0)
          doc = json::parse(rule.action.substr(1), nullptr, false);
        continue;
      }
      walk(doc, rule.path, 0, rule.action);
    }
}

std::string edit_line(const std::vector<Rule>& rules, const std::string& joined_args,
                      const std::string& line) {
  bool any = false;
  for (const auto& rule : rules) any = any || fits(rule, joined_args);
  // Returned as it came, so a reply that no rule fits keeps its spacing, while an edited one comes
  // out compact on a single line.
  if (!any) return line;
  json doc = json::parse(line, nullptr, false);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_array())) return line;
  apply(rules, joined_args, doc);
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

void install(const std::vector<std::string>& args) {
  const auto rules_text = env("ORVALIS_DOUBLE_REPLY_EDIT");
  const auto log = env("ORVALIS_DOUBLE_REPLY_LOG");
  const bool edits = rules_text && !rules_text->empty();
  const bool logs = log && !log->empty();
  if (!edits && !logs) return;
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  // Lives until the process ends, so lines written from exit handlers still pass through.
  static LineEditor editor(std::cout.rdbuf(),
                           edits ? parse_rules(*rules_text) : std::vector<Rule>{}, joined,
                           logs ? log : std::nullopt);
  std::cout.rdbuf(&editor);
}

}  // namespace engine_double::reply_edit
