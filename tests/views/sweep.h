// The pieces every content and reply sweep shares: rules that make the engine double answer with
// a key left out, a value at its end, long texts or long lists (ORVALIS_DOUBLE_REPLY_EDIT), the
// replies a page was given (ORVALIS_DOUBLE_REPLY_LOG) as the places a sweep can take in turn, and
// what the window shows as text.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sweep {

// While alive, every engine command the client starts answers through `rules` (one per line:
// "match|/path|action"; see the double's README). The previous rules come back afterwards.
class Edit {
 public:
  explicit Edit(const std::string& rules) {
    if (const char* old = std::getenv("ORVALIS_DOUBLE_REPLY_EDIT")) old_ = old;
    ::setenv("ORVALIS_DOUBLE_REPLY_EDIT", rules.c_str(), 1);
  }
  ~Edit() {
    if (old_) {
      ::setenv("ORVALIS_DOUBLE_REPLY_EDIT", old_->c_str(), 1);
    } else {
      ::unsetenv("ORVALIS_DOUBLE_REPLY_EDIT");
    }
  }
  Edit(const Edit&) = delete;
  Edit& operator=(const Edit&) = delete;

 private:
  std::optional<std::string> old_;
};

// While alive, every JSON document an engine command prints is logged to `file` as it was sent.
class ReplyLog {
 public:
  explicit ReplyLog(std::filesystem::path file) : file_(std::move(file)) {
    std::filesystem::remove(file_);
    ::setenv("ORVALIS_DOUBLE_REPLY_LOG", file_.c_str(), 1);
  }
  ~ReplyLog() { ::unsetenv("ORVALIS_DOUBLE_REPLY_LOG"); }
  ReplyLog(const ReplyLog&) = delete;
  ReplyLog& operator=(const ReplyLog&) = delete;

  // The logged replies of commands whose space-joined arguments contain `match`.
  std::vector<nlohmann::json> replies(const std::string& match) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_discarded() || !entry.contains("args")) continue;
      if (entry["args"].get<std::string>().find(match) != std::string::npos)
        out.push_back(std::move(entry["reply"]));
    }
    return out;
  }

  // Every member of those replies as a path the double's rules take, array indices written "*"
  // ("/models/*/name"), each once, in the order first met.
  std::vector<std::string> paths(const std::string& match) const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& reply : replies(match)) collect(reply, "", seen, out);
    return out;
  }

 private:
  static void collect(const nlohmann::json& node, const std::string& at,
                      std::set<std::string>& seen, std::vector<std::string>& out) {
    if (node.is_object()) {
      for (auto it = node.begin(); it != node.end(); ++it) {
        const std::string here = at + "/" + it.key();
        if (seen.insert(here).second) out.push_back(here);
        collect(it.value(), here, seen, out);
      }
    } else if (node.is_array()) {
      for (const auto& child : node) collect(child, at + "/*", seen, out);
    }
  }

  std::filesystem::path file_;
};

// Long texts for what the client itself takes from the machine or the user, in each script: the
// first 60 characters hold no space, so a text that should shorten cannot wrap instead.
inline std::string long_text(bool chinese) {
  return chinese
             ? "本地运行的模型名称可能非常长而且中间没有任何空格可以用来断行所以页面必须自己把它截"
               "短或者"
               "折行显示然后再接着写一句很长的说明文字让它在任何宽度下都至少需要两行才能放下"
             : "Extraordinarily-long-identifier-without-any-space-for-sixty-characters and then "
               "a sentence of ordinary words that goes on well past the width of one line";
}

// What the window shows as text now: each visible label's and button's text, by object name
// (the class name in angle brackets for an unnamed one).
inline std::multimap<std::string, std::string> shown_texts(const QWidget* window) {
  std::multimap<std::string, std::string> out;
  for (const QWidget* x : window->findChildren<QWidget*>()) {
    if (!x->isVisible()) continue;
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(x)) {
      text = l->text();
    } else if (auto* b = qobject_cast<const QAbstractButton*>(x)) {
      text = b->text();
    } else {
      continue;
    }
    if (text.isEmpty()) continue;
    std::string id = x->objectName().toStdString();
    if (id.empty()) id = std::string("<") + x->metaObject()->className() + ">";
    out.emplace(id, text.toStdString());
  }
  return out;
}

}  // namespace sweep
