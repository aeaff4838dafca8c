/*
 * Cuts a transcript into timed cues and writes them as SRT or WebVTT. group_sentences walks the
 * text and matches the timed words against it, so a cue gets its punctuation from the text and its
 * times from the words. to_srt and to_vtt pass the cues through writable, which drops those
 * without a length and rounds the rest to whole milliseconds, then look up each speaker by the
 * cue's original float times. Speaker ids become names through speaker_label, and each format
 * cleans those names in its own way. No state is kept between calls.
 */
#include "app/asr/subtitle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "support/text.h"
#include "texts/i18n.h"

namespace subtitle {

namespace {

// Decodes the code point at `i` and its byte length (a bad byte counts as itself).
char32_t decode(std::string_view s, size_t i, size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the string counts as one byte, so the loop below stays inside
  // it. The length is at least 1, which is what moves the callers' loops forward.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    decode(s, i, len);
    i += len;
    ++n;
  }
  return n;
}

bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
// A strong mark closes the open cue whatever its length. The ASCII full stop is in neither set, so
// it closes nothing and reaches a cue only as part of a timed word.
bool strong(char32_t c) {
  return c == '!' || c == '?' || c == ';' || c == 0xFF01 || c == 0xFF1F || c == 0xFF1B ||
         c == 0x3002;
}
bool weak(char32_t c) {
  return c == ',' || c == ':' || c == 0xFF0C || c == 0xFF1A || c == 0x3001 || c == 0x2026;
}

std::string trim_white(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e) {
    size_t len = 0;
    if (!white(decode(s, b, len))) break;
    b += len;
  }
  while (e > b) {
    // Steps back over continuation bytes to the lead byte, so a multi-byte space such as U+3000 is
    // tested and removed whole.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len = 0;
    if (!white(decode(s, start, len))) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text. Without that, replacing "&" by "&amp;" would find
  // its own result again and never end. `from` must not be empty.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The speaker index of a cue by its midpoint; none outside every segment.
std::optional<size_t> speaker_of(const WordTs& cue, std::span<const SpeakerSeg> speakers) {
  const float m = (cue.start + cue.end) / 2.0f;
  for (size_t i = 0; i < speakers.size(); ++i) {
    const auto& seg = speakers[i];
    const bool last = i + 1 == speakers.size();
    // Segments are half-open, so a midpoint on a shared border belongs to the later one; only the
    // last segment includes its end. With segments 0-3 and 3-6, a cue from 2 to 4 has midpoint 3
    // and gets index 1. Where segments overlap, the first in order wins.
    if (seg.start <= m && (m < seg.end || (last && m == seg.end))) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<WordTs> group_sentences(std::span<const WordTs> words, std::string_view text) {
  std::vector<WordTs> cues;
  if (words.empty() || text.empty()) return cues;
  size_t pos = 0;
  size_t wi = 0;
  std::string buf;
  bool open = false;
  float s = 0;
  float e = 0;
  size_t n = 0;
  // Closes the cue. `s` and `e` keep their old values, which is harmless because the next matched
  // word sets both while `open` is false.
  const auto flush = [&] {
    const std::string t = trim_white(buf);
    if (!t.empty()) cues.push_back({t, std::nullopt, s, std::max(s, e)});
    buf.clear();
    open = false;
    n = 0;
  };
  const auto starts_with = [&](const std::string& w) { return text.substr(pos, w.size()) == w; };
  while (pos < text.size()) {
    size_t len = 0;
    const char32_t c = decode(text, pos, len);
    if (white(c)) {
      if (open) buf += ' ';
      pos += len;
      continue;
    }
    if (strong(c) || weak(c)) {
      // A mark with no open cue is dropped, so a comma right after a cue closed by the length
      // limit does not start the next one.
      if (open) {
        buf.append(text.substr(pos, len));
        // A weak mark closes the cue only once it is long enough: 16 characters before a comma
        // close it, 15 characters spoken within 4 seconds run on. `n` counts the characters of
        // matched words, not spaces or marks.
        if (strong(c) || n > 15 || e - s >= 6.0f) flush();
      }
      pos += len;
      continue;
    }
    if (wi >= words.size()) {
      pos += len;
      continue;
    }
    const auto& w = words[wi];
    // An empty word would match at any position without moving `pos`, so it is passed over.
    if (w.word.empty()) {
      ++wi;
      continue;
    }
    if (starts_with(w.word)) {
      if (!open) s = w.start;
      e = w.end;
      buf += w.word;
      n += count_chars(w.word);
      open = true;
      pos += w.word.size();
      ++wi;
      // Upper limit for speech without marks: the cue closes after the word that reaches 32
      // characters or 12 seconds, so it can exceed either by part of that word.
      if (n >= 32 || e - s >= 12.0f) flush();
      continue;
    }
    // The current word is not here but the next one is, so the current one is given up. With words
    // "uh", "yes" and text "yes", "uh" is dropped and "yes" matches on the next pass. Otherwise
    // one character of text is skipped and the same word tried again.
    if (wi + 1 < words.size() && !words[wi + 1].word.empty() && starts_with(words[wi + 1].word)) {
      ++wi;
      continue;
    }
    pos += len;
  }
  if (open) flush();
  return cues;
}

namespace {

uint64_t to_ms(float seconds) {
  if (std::isnan(seconds) || seconds <= 0) return 0;
  const float scaled = std::round(seconds * 1000.0f);
  // The constant is 2^64; converting a float that large to uint64_t would be undefined, so it is
  // capped instead.
  return scaled >= 18446744073709551615.0f ? std::numeric_limits<uint64_t>::max()
                                           : static_cast<uint64_t>(scaled);
}

// Only hours are left unwrapped: 3661500 ms gives 01:01:01 and 500 after the separator.
std::string stamp_ms(uint64_t ms, char separator) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu%c%03llu",
                static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms / 60000 % 60),
                static_cast<unsigned long long>(ms / 1000 % 60), separator,
                static_cast<unsigned long long>(ms % 1000));
  return buf;
}

// A cue as a file may hold it: times in whole milliseconds, the end after the start, and text on
// one line of valid UTF-8 without the "-->" that starts a timing line.
struct Cue {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;
  size_t source = 0;  // its index among the cues given
};

// The cues that have a length: a cue whose end is not after its start, or whose times are no
// finite numbers, is left out.
std::vector<Cue> writable(std::span<const WordTs> cues) {
  std::vector<Cue> out;
  for (size_t i = 0; i < cues.size(); ++i) {
    const WordTs& c = cues[i];
    if (!std::isfinite(c.start) || !std::isfinite(c.end) || !(c.start < c.end)) continue;
    Cue cue;
    cue.start_ms = to_ms(c.start);
    cue.end_ms = to_ms(c.end);
    // Less than a millisecond long (or both past the largest stamp): shown for one.
    if (cue.end_ms <= cue.start_ms) {
      // Keeps room for the added millisecond, which would otherwise wrap to 0 at the largest
      // value.
      cue.start_ms = std::min(cue.start_ms, std::numeric_limits<uint64_t>::max() - 1);
      cue.end_ms = cue.start_ms + 1;
    }
    cue.text = srt_safe_name(c.word);
    // Skipped cues shift the positions in `out`, so the original index is needed to find the cue's
    // float times again.
    cue.source = i;
    out.push_back(std::move(cue));
  }
  return out;
}

}  // namespace

std::string stamp(float seconds, char separator) { return stamp_ms(to_ms(seconds), separator); }

std::string speaker_label(std::string_view id) {
  size_t digits = 0;
  while (digits < id.size() && id[id.size() - 1 - digits] >= '0' &&
         id[id.size() - 1 - digits] <= '9')
    ++digits;
  // Leading zeros do not count towards the number's size ("spk000000000007" is speaker 8).
  size_t zeros = 0;
  while (zeros + 1 < digits && id[id.size() - digits + zeros] == '0') ++zeros;
  // At most ten significant digits are read, so `k` cannot overflow. For "SPEAKER_00" one zero is
  // skipped, the other gives k = 0, and the label's number is 1.
  if (digits > 0 && digits - zeros <= 10) {
    uint64_t k = 0;
    for (const char c : id.substr(id.size() - digits + zeros)) k = k * 10 + uint64_t(c - '0');
    if (k + 1 <= std::numeric_limits<uint32_t>::max())
      return i18n::trf("cap.asr.speaker_n", {{"n", std::to_string(k + 1)}});
  }
  if (!id.empty()) return std::string(id);
  return std::string(i18n::tr("cap.asr.speaker_unknown"));
}

std::vector<std::string> display_names(std::span<const SpeakerSeg> speakers) {
  std::vector<std::string> out;
  out.reserve(speakers.size());
  for (const auto& s : speakers) out.push_back(speaker_label(s.speaker));
  return out;
}

std::string srt_safe_name(std::string_view label) {
  std::string s = dessaro_core::text::utf8_lossy(label);
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  // writable uses this for cue text in both formats, so to_vtt does not have to handle "-->" there
  // itself.
  return replace_all(std::move(s), "-->", "\uFF0D\uFF0D\uFF1E");
}

std::string vtt_safe_name(std::string_view label) {
  std::string out;
  for (const char c : dessaro_core::text::utf8_lossy(label)) {
    if (c == '\n' || c == '\r')
      out += ' ';
    else if (c == '&')
      out += "\uFF06";
    else if (c == '<')
      out += "\uFF1C";
    else if (c == '>')
      out += "\uFF1E";
    else
      out += c;
  }
  // The name is followed by the voice tag's ">": a name ending in "--" would make "-->", which
  // starts a timing line.
  size_t hyphens = 0;
  while (hyphens < out.size() && out[out.size() - 1 - hyphens] == '-') ++hyphens;
  out.resize(out.size() - hyphens);
  for (size_t i = 0; i < hyphens; ++i) out += "\uFF0D";
  return out;
}

std::string to_srt(std::span<const WordTs> cues, std::span<const SpeakerSeg> speakers) {
  std::vector<std::string> prefixes;
  for (const auto& name : display_names(speakers))
    prefixes.push_back(i18n::trf("subtitle.speaker_prefix", {{"name", srt_safe_name(name)}}));
  std::string out;
  uint64_t number = 0;
  // Numbers count the cues written, not those given, so a dropped cue leaves no gap.
  for (const Cue& cue : writable(cues)) {
    out += std::to_string(++number) + "\n" + stamp_ms(cue.start_ms, ',') + " --> " +
           stamp_ms(cue.end_ms, ',') + "\n";
    if (const auto sp = speaker_of(cues[cue.source], speakers)) out += prefixes[*sp];
    out += cue.text + "\n\n";
  }
  return out;
}

std::string to_vtt(std::span<const WordTs> cues, std::span<const SpeakerSeg> speakers) {
  std::vector<std::string> names;
  for (const auto& name : display_names(speakers)) names.push_back(vtt_safe_name(name));
  std::string out = "WEBVTT\n\n";
  for (const Cue& cue : writable(cues)) {
    out += stamp_ms(cue.start_ms, '.') + " --> " + stamp_ms(cue.end_ms, '.') + "\n";
    // "&" must go first: in the other order the "&" of a fresh "&lt;" would be escaped again,
    // giving "&amp;lt;".
    const std::string text = replace_all(replace_all(cue.text, "&", "&amp;"), "<", "&lt;");
    if (const auto sp = speaker_of(cues[cue.source], speakers))
      out += "<v " + names[*sp] + ">" + text + "</v>";
    else
      out += text;
    out += "\n\n";
  }
  return out;
}

}  // namespace subtitle
