// Every text the user reads, in Chinese (default) and English, looked up by key.
// Callable from any thread, before the window exists; lookups allocate nothing.
#pragma once

#include <atomic>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace i18n {

// False: Chinese, true: English. Written on the UI thread only (start-up and the language switch).
extern std::atomic<bool> EN;

struct Pair {
  std::string_view zh;
  std::string_view en;
};

// Both texts of a key; an unknown key comes back as itself in both languages.
Pair entry(std::string_view key);

// The text in the current language; a view of static data, or of `key` itself when unknown.
std::string_view tr(std::string_view key);

using Arg = std::pair<std::string_view, std::string_view>;

// The text in the current language with "{name}" placeholders replaced pair by pair, in order.
std::string trf(std::string_view key, std::initializer_list<Arg> pairs);

}  // namespace i18n
