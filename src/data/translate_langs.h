// The language rules of translation, pure functions over a model's language list: the pair and
// what keeps it valid (swap, choose, the other side of Chinese, the foreign fallback, the check
// when the model changes), the display order, groups, search and names of the languages, and the
// detection of a text's language. Chinese ("zh") is the pivot: a pair normally has it on one side.
// Called by the translation feature and its picker at every redraw, so each is one linear pass.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/translation.h"

namespace data::translate_langs {

using kb::TranslationLang;
using kb::TranslationMeta;

struct LangPair {
  std::string target;
  std::optional<std::string> source;  // none: detect the language of the text
  bool operator==(const LangPair&) const = default;
};

// One row of the full list: a group heading (`lang` null) or a language borrowed from the list.
struct Row {
  std::string header;
  const TranslationLang* lang = nullptr;
  bool operator==(const Row&) const = default;
};

// What a normalisation replaced: the name of the dropped or moved language and of its
// replacement (none when a dropped source goes back to detection).
struct Notice {
  std::string from;
  std::optional<std::string> to;
  bool operator==(const Notice&) const = default;
};

struct Normalized {
  LangPair pair;
  std::optional<Notice> notice;
};

using NameFn = std::function<std::string(std::string_view code)>;

// "zh" when ideographs dominate, "en" for plain ASCII text with letters, else none.
std::optional<std::string> detect(std::string_view text);
std::string other_side(std::string_view code, std::string_view foreign);
std::string valid_foreign(const TranslationMeta& meta, std::string_view remembered);
LangPair swap(const LangPair& pair, const std::optional<std::string>& detected,
              std::string_view foreign);
// `target_side` true picks the target; a missing `picked` on the source side means detection.
LangPair choose(const LangPair& pair, bool target_side, const std::optional<std::string>& picked,
                std::string_view foreign);
Normalized normalize(const TranslationMeta& meta, const LangPair& pair, const NameFn& name);

struct SortKey {
  std::string key;
  std::string letter;
};
SortKey key_of(const TranslationLang& lang, bool english);
std::vector<const TranslationLang*> sorted(const std::vector<TranslationLang>& langs, bool english);
std::vector<Row> all_rows(const TranslationMeta& meta, bool english);
std::vector<const TranslationLang*> common(const TranslationMeta& meta);
std::vector<const TranslationLang*> search(const TranslationMeta& meta, std::string_view query,
                                           bool english);
std::string name_of(const TranslationMeta& meta, std::string_view code, bool english);

// Lower case of UTF-8 text for Latin, Greek and Cyrillic letters (the scripts of language
// names); other characters are kept.
std::string lower(std::string_view text);

}  // namespace data::translate_langs
