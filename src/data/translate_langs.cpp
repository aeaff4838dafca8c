/*
 * Keeps a translation pair consistent and prepares a model's languages for display. `swap` and
 * `choose` build a new pair from the old one and use `other_side` when no other language is at
 * hand for the freed side, while `normalize` fits a pair to the languages a model lists. For
 * display, `key_of` gives each language its sort key and group letter, `sorted` orders by that
 * key, and `all_rows` and `search` build on that order. The language pointers handed out point
 * into the caller's list, which must outlive them and stay unchanged. No state is kept between
 * calls.
 */
#include "data/translate_langs.h"

#include <algorithm>
#include <numeric>

#include "data/kb.h"
#include "support/text.h"

namespace data::translate_langs {

namespace {

// The code point at `i`, moving `i` past it; a byte that starts no well-formed sequence reads as
// U+FFFD.
char32_t decode(std::string_view s, size_t& i) {
  if (const auto c = dessaro_core::text::first_char(s.substr(i))) {
    i += c->second;
    return c->first;
  }
  ++i;
  return 0xFFFD;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Maps one code point to one code point, so U+0130, whose lower case takes two, is left as it is.
char32_t lower_cp(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // Must come before the even/odd rule, which would turn U+0178 into U+0179.
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs upper/lower as even/odd, except one stretch shifted by one.
    const bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // U+0100 is even and lowers to U+0101; in the shifted stretch the odd U+0139 lowers to U+013A.
    const bool upper = shifted ? (c % 2 == 1) : (c % 2 == 0);
    return upper ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

bool is_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool listed(const TranslationMeta& meta, std::string_view code) {
  return std::any_of(meta.langs.begin(), meta.langs.end(),
                     [&](const TranslationLang& l) { return l.code == code; });
}

}  // namespace

// A byte that starts no valid sequence comes out as an encoded U+FFFD, so the result can be longer
// than the input.
std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) encode(lower_cp(decode(text, i)), out);
  return out;
}

std::optional<std::string> detect(std::string_view text) {
  if (dessaro_core::text::trim(text).empty()) return std::nullopt;
  uint64_t ideographs = 0;
  uint64_t letters = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = decode(text, i);
    if (is_ideograph(c)) ++ideographs;
    if (is_ascii_letter(c)) ++letters;
  }
  // One ideograph weighs as much as three ASCII letters: two ideographs with "hello" give 6 >= 5
  // and "zh", but with "keyboard" 6 < 8, and the text, not being plain ASCII, gets no language.
  if (ideographs > 0 && 3 * ideographs >= letters) return "zh";
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Digits and punctuation alone stay undetected, and so does Latin text with a single accented
  // letter.
  if (ascii && letters > 0) return "en";
  return std::nullopt;
}

// The two sides differ only if `foreign` is not "zh" itself.
std::string other_side(std::string_view code, std::string_view foreign) {
  return code == "zh" ? std::string(foreign) : std::string("zh");
}

std::string valid_foreign(const TranslationMeta& meta, std::string_view remembered) {
  if (meta.langs.empty()) return std::string(remembered);
  const auto first_foreign = [&]() -> std::optional<std::string> {
    for (const auto& l : meta.langs)
      if (l.code != "zh") return l.code;
    return std::nullopt;
  };
  // Tested before the lookup below, because "zh" is normally listed and would otherwise be
  // accepted as the foreign side. It comes back only when the list has no other language.
  if (remembered == "zh") {
    if (listed(meta, "en")) return "en";
    return first_foreign().value_or("zh");
  }
  if (listed(meta, remembered)) return std::string(remembered);
  if (listed(meta, "en")) return "en";
  return first_foreign().value_or(std::string(remembered));
}

LangPair swap(const LangPair& pair, const std::optional<std::string>& detected,
              std::string_view foreign) {
  // A source the user set outranks the detected language.
  const std::optional<std::string> candidate = pair.source ? pair.source : detected;
  LangPair out;
  out.source = pair.target;
  // With target "zh" and detected "en" the result is "zh" to "en". If the text was detected as
  // "zh" too, the target becomes `foreign`, so both sides do not end up the same.
  out.target =
      candidate && *candidate != pair.target ? *candidate : other_side(pair.target, foreign);
  return out;
}

LangPair choose(const LangPair& pair, bool target_side, const std::optional<std::string>& picked,
                std::string_view foreign) {
  LangPair out = pair;
  if (target_side) {
    out.target = picked.value_or(pair.target);
    // Picking the current source as target swaps the sides: "en" to "zh" with "en" picked becomes
    // "zh" to "en".
    if (pair.source && *pair.source == out.target) out.source = pair.target;
    return out;
  }
  if (!picked) {
    out.source.reset();
    return out;
  }
  out.source = *picked;
  // The picked source was the target, so the target takes the old source, or the other side when
  // the source was being detected.
  if (pair.target == *picked)
    out.target = pair.source ? *pair.source : other_side(*picked, foreign);
  return out;
}

Normalized normalize(const TranslationMeta& meta, const LangPair& pair, const NameFn& name) {
  Normalized out{pair, std::nullopt};
  if (out.pair.source && !listed(meta, *out.pair.source)) {
    out.notice = Notice{name(*out.pair.source), std::nullopt};
    out.pair.source.reset();
  }
  // A moved target's notice replaces the one for a dropped source, so at most one is reported. If
  // the helper returns the same code, the target stays without a notice.
  if (!listed(meta, out.pair.target)) {
    const std::string moved = kb::effective_translate_tgt(meta, out.pair.target);
    if (moved != out.pair.target) {
      out.notice = Notice{name(out.pair.target), name(moved)};
      out.pair.target = moved;
    }
  }
  // Comes last because the moved target may now equal the source; detection then takes over
  // without a notice.
  if (out.pair.source && *out.pair.source == out.pair.target) out.pair.source.reset();
  return out;
}

SortKey key_of(const TranslationLang& lang, bool english) {
  if (!english) return {lang.py, lang.initial};
  SortKey k{lower(lang.en), "#"};
  if (!k.key.empty()) {
    // Only the first byte is looked at: "french" gets "F", while a name starting with a digit or
    // an accented letter stays under "#".
    const char c = k.key[0];
    if (c >= 'a' && c <= 'z') k.letter = std::string(1, char(c - 32));
  }
  return k;
}

std::vector<const TranslationLang*> sorted(const std::vector<TranslationLang>& langs,
                                           bool english) {
  std::vector<std::string> keys;
  keys.reserve(langs.size());
  // Keys are computed once per language, not in each comparison. Sorting indices keeps them
  // matched to their languages, and the stable sort leaves equal keys in list order.
  for (const auto& l : langs) keys.push_back(key_of(l, english).key);
  std::vector<size_t> order(langs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<const TranslationLang*> out;
  out.reserve(langs.size());
  for (size_t i : order) out.push_back(&langs[i]);
  return out;
}

std::vector<Row> all_rows(const TranslationMeta& meta, bool english) {
  std::vector<Row> rows;
  std::string previous;
  for (const TranslationLang* l : sorted(meta.langs, english)) {
    std::string letter = key_of(*l, english).letter;
    // A heading appears where the letter changes, so equal letters must be adjacent: Danish,
    // Dutch, French give D, two rows, F, one row. An empty letter adds no heading but ends the
    // group before it.
    if (!letter.empty() && letter != previous) rows.push_back({letter, nullptr});
    previous = std::move(letter);
    rows.push_back({{}, l});
  }
  return rows;
}

std::vector<const TranslationLang*> common(const TranslationMeta& meta) {
  std::vector<const TranslationLang*> out;
  // The order of `meta.common` is kept, and codes without a listed language are skipped.
  for (const auto& code : meta.common) {
    const auto it = std::find_if(meta.langs.begin(), meta.langs.end(),
                                 [&](const TranslationLang& l) { return l.code == code; });
    if (it != meta.langs.end()) out.push_back(&*it);
  }
  return out;
}

std::vector<const TranslationLang*> search(const TranslationMeta& meta, std::string_view query,
                                           bool english) {
  const std::string q = lower(dessaro_core::text::trim(query));
  if (q.empty()) return {};
  // The query without inner white space, so "fa yu" can match a `py` of "fayu". It cannot be empty
  // here, which matters because an empty prefix would match every non-empty `py`.
  std::string compact;
  for (size_t i = 0; i < q.size();) {
    const size_t at = i;
    if (!dessaro_core::text::is_unicode_space(decode(q, i))) compact.append(q, at, i - at);
  }
  std::vector<const TranslationLang*> out;
  for (const TranslationLang* l : sorted(meta.langs, english)) {
    // Names match anywhere, codes and `py` only from their start; hits stay in display order,
    // without ranking.
    const bool hit = l->zh.find(q) != std::string::npos ||
                     lower(l->en).find(q) != std::string::npos || lower(l->code).starts_with(q) ||
                     (!l->py.empty() && l->py.starts_with(compact));
    if (hit) out.push_back(l);
  }
  return out;
}

std::string name_of(const TranslationMeta& meta, std::string_view code, bool english) {
  for (const auto& l : meta.langs)
    if (l.code == code) return english ? l.en : l.zh;
  // An unlisted code serves as its own name.
  return std::string(code);
}

}  // namespace data::translate_langs
