#include "texts/i18n.h"

namespace i18n {

std::atomic<bool> EN{false};

// Until the text tables land every key is unknown and comes back as itself.
Pair entry(std::string_view key) { return {key, key}; }

std::string_view tr(std::string_view key) {
  const Pair p = entry(key);
  return EN.load(std::memory_order_relaxed) ? p.en : p.zh;
}

std::string trf(std::string_view key, std::initializer_list<Arg> pairs) {
  std::string text(tr(key));
  for (const auto& [name, value] : pairs) {
    const std::string pattern = "{" + std::string(name) + "}";
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = text.find(pattern, at)) != std::string::npos; at = hit + pattern.size())
      out.append(text, at, hit - at).append(value);
    out.append(text, at);
    text = std::move(out);
  }
  return text;
}

}  // namespace i18n
