// Every text the user reads, in Chinese (default) and English, looked up by key.
// Owns the language flag, the eleven area tables (data files linked into the binary) and the
// placeholder filling. Called by every view, the tray, the window title and the error mappings.
// Callable from any thread, before the window exists; lookups allocate nothing.
#pragma once

#include <atomic>
#include <initializer_list>
#include <optional>
#include <span>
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
// Asks the area tables in a fixed order: shell, engine, models, finetune_account, cap, asr_batch,
// dna, video, music, core, host.
Pair entry(std::string_view key);

// The text in the current language; a view of static data, or of `key` itself when unknown.
std::string_view tr(std::string_view key);

using Arg = std::pair<std::string_view, std::string_view>;

// The text in the current language with "{name}" placeholders replaced pair by pair, in order:
// every occurrence of a pair's placeholder is replaced, each pair working on the result of the
// pairs before it; a placeholder no pair names stays as it is.
std::string trf(std::string_view key, std::initializer_list<Arg> pairs);
// The same with the pairs from a list built at run time.
std::string trf(std::string_view key, std::span<const Arg> pairs);

// One area table each: the pair when the table holds exactly this key, nothing otherwise.
namespace shell {
std::optional<Pair> entry(std::string_view key);
}
namespace engine {
std::optional<Pair> entry(std::string_view key);
}
namespace models {
std::optional<Pair> entry(std::string_view key);
}
namespace finetune_account {
std::optional<Pair> entry(std::string_view key);
}
namespace cap {
std::optional<Pair> entry(std::string_view key);
}
namespace asr_batch {
std::optional<Pair> entry(std::string_view key);
}
namespace dna {
std::optional<Pair> entry(std::string_view key);
}
namespace video {
std::optional<Pair> entry(std::string_view key);
}
namespace music {
std::optional<Pair> entry(std::string_view key);
}
namespace core {
std::optional<Pair> entry(std::string_view key);
}
namespace host {
std::optional<Pair> entry(std::string_view key);
}

}  // namespace i18n
