// The languages a translation model offers (the catalog's `translation` object). Filled by the
// catalog parser; read by the translation page and the knowledge-base helpers.
#pragma once

#include <string>
#include <vector>

namespace data::kb {

struct TranslationLang {
  std::string code;  // may be empty
  std::string zh;    // the language's name in the Chinese interface
  std::string en;    // and in the English one
  std::string py;
  std::string initial;

  bool operator==(const TranslationLang&) const = default;
};

struct TranslationMeta {
  std::vector<TranslationLang> langs;  // never empty
  std::vector<std::string> common;     // codes of `langs` only

  bool operator==(const TranslationMeta&) const = default;
};

}  // namespace data::kb
