// The states a reply sweep takes in turn, made from the replies a page was given: each key left
// out, and each value at its ends (of its own kind, and of another kind where it belongs).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "sweep.h"
#include "texts/i18n.h"

namespace sweep_states {

// The values a leaf is set to in turn.
inline std::vector<std::string> ends_of(const nlohmann::json& v) {
  if (v.is_number()) return {"=0", "=-1", "=1e21", "=\"12 GB\""};
  if (v.is_string()) return {"=\"\"", "=1e21"};
  if (v.is_boolean()) return {"=\"yes\""};
  if (v.is_array()) return {"=[]"};
  return {};
}

// The first value met at `path` ("*" for every index).
inline const nlohmann::json* at_path(const nlohmann::json& node, std::string_view path) {
  if (path.empty()) return &node;
  const size_t next = path.find('/', 1);
  const std::string key(path.substr(1, next == std::string_view::npos ? path.npos : next - 1));
  const std::string_view rest = next == std::string_view::npos ? "" : path.substr(next);
  if (key == "*" && node.is_array()) {
    for (const auto& child : node)
      if (const auto* hit = at_path(child, rest)) return hit;
    return nullptr;
  }
  if (node.is_object() && node.contains(key)) return at_path(node[key], rest);
  return nullptr;
}

struct State {
  std::string name;
  std::string rule;  // for sweep::Edit
};

// For the replies of commands holding `match`: every key left out, and every leaf at its ends.
inline std::vector<State> of_replies(const sweep::ReplyLog& log, const std::string& match) {
  std::vector<State> out;
  const auto replies = log.replies(match);
  for (const auto& path : log.paths(match)) {
    out.push_back({match + " " + path + " drop", match + "|" + path + "|drop"});
    for (const auto& reply : replies)
      if (const auto* v = at_path(reply, path)) {
        for (const auto& end : ends_of(*v))
          out.push_back({match + " " + path + " " + end, match + "|" + path + "|" + end});
        break;
      }
  }
  return out;
}

// The busy texts of these pages ("Loading…", "Searching…", …) in the language shown now.
inline std::vector<std::string> busy_texts() {
  std::vector<std::string> out{"Loading", "载入中", "加载中"};
  for (const char* key :
       {"cap.bar.loading", "cap.search.busy", "chat.kb.view_loading", "cap.translate.busy",
        "cap.decision.busy", "cap.dna.busy", "cap.write.busy", "cap.research.prove.busy",
        "cap.research.smoke.busy", "chat.kb.gen_starting"})
    out.emplace_back(i18n::tr(key));
  return out;
}

// The shown texts that still say the page waits for something.
inline std::vector<std::string> busy_shown(const QWidget* window) {
  std::vector<std::string> out;
  const auto busy = busy_texts();
  for (const auto& [id, text] : sweep::shown_texts(window))
    for (const auto& b : busy)
      if (text.find(b) != std::string::npos) out.push_back(id + ": " + text);
  return out;
}

}  // namespace sweep_states
