#include "app/convo/cite.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "support/text.h"

namespace vestral_desktop::app::convo {

namespace {

std::optional<std::uint64_t> number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

using dessaro_core::text::trim;

}  // namespace

std::optional<CiteLink> parse_url(std::string_view url) {
  constexpr std::string_view SCHEME = "kvcite:";
  if (!url.starts_with(SCHEME)) return std::nullopt;
  url.remove_prefix(SCHEME.size());
  std::optional<std::uint64_t> parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto slash = url.find('/');
    if ((i < 2) == (slash == std::string_view::npos)) return std::nullopt;
    parts[i] = number(url.substr(0, slash));
    if (!parts[i]) return std::nullopt;
    url = i < 2 ? url.substr(slash + 1) : std::string_view();
  }
  return CiteLink{*parts[0], *parts[1], *parts[2]};
}

namespace {

// What `mathify_lines` made of a text: its output, and how much of the text (and of the output)
// no text that goes on from it can change: the lines before the first one that is not yet whole,
// or that opens a block whose closing line has not come whole.
struct Mathified {
  std::string text;
  std::size_t final_in = 0;
  std::size_t final_out = 0;
};

// `mathify` without its shortcut for a text with nothing to convert (which keeps carriage
// returns the line by line reading drops).
Mathified mathify_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  {
    std::string_view rest = text;
    while (true) {
      const auto lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(line);
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
    // A final line feed leaves an empty last piece; it comes back as the trailing "\n".
    if (text.ends_with('\n')) lines.pop_back();
  }
  // The last line is not whole until its line feed has come.
  const std::size_t whole_lines = text.ends_with('\n') ? lines.size() : lines.size() - 1;
  constexpr std::string_view FENCE = "```";
  // For each line, the next line at or after it that closes a block of each kind, and how many
  // lines before it hold a backslash: one pass from the end, so an answer full of openers that
  // never close costs no more than one that has none.
  constexpr std::string_view CLOSERS[] = {"$$", "\\]", "]"};
  const size_t none = lines.size();
  std::vector<std::array<size_t, 3>> next_closer(lines.size() + 1, {none, none, none});
  std::vector<size_t> backslashes(lines.size() + 1, 0);
  for (size_t k = lines.size(); k-- > 0;) {
    next_closer[k] = next_closer[k + 1];
    const std::string_view t = trim(lines[k]);
    for (size_t c = 0; c < 3; ++c)
      if (t == CLOSERS[c]) next_closer[k][c] = k;
  }
  for (size_t k = 0; k < lines.size(); ++k)
    backslashes[k + 1] = backslashes[k] + (lines[k].find('\\') != std::string_view::npos);
  Mathified out;
  std::size_t written = 0;  // output lines
  bool settled = true;      // every line read so far is final
  const auto put = [&](std::string_view line) {
    if (written++ > 0) out.text += '\n';
    out.text += line;
  };
  const auto mark = [&](size_t i) {  // line `i` is about to be read, all before it final
    if (!settled) return;
    out.final_in = size_t(lines[i].data() - text.data());
    out.final_out = out.text.size() + (written > 0 ? 1 : 0);
  };
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    mark(i);
    if (i >= whole_lines) settled = false;
    const std::string_view t = trim(lines[i]);
    if (t.size() >= 4 && ((t.starts_with("$$") && t.ends_with("$$")) ||
                          (t.starts_with("\\[") && t.ends_with("\\]")))) {
      const std::string_view inner = trim(t.substr(2, t.size() - 4));
      if (!inner.empty()) {
        put(FENCE);
        put(inner);
        put(FENCE);
        continue;
      }
    }
    int closer = -1;
    if (t == "$$")
      closer = 0;
    else if (t == "\\[")
      closer = 1;
    else if (t == "[")
      closer = 2;
    if (closer >= 0) {
      const size_t j = next_closer[i + 1][size_t(closer)];
      // A block whose closing line has not come whole may read otherwise once it does.
      if (j >= whole_lines) settled = false;
      bool convert = j < lines.size();
      if (convert && closer == 2) convert = j > i + 1 && backslashes[j] > backslashes[i + 1];
      if (convert) {
        put(FENCE);
        for (size_t k = i + 1; k < j; ++k) put(lines[k]);
        put(FENCE);
        i = j;
        continue;
      }
    }
    put(lines[i]);
  }
  if (text.ends_with('\n')) out.text += '\n';
  if (settled) {
    out.final_in = text.size();
    out.final_out = out.text.size();
  }
  return out;
}

}  // namespace

std::string mathify(std::string_view text) {
  if (text.find('[') == std::string_view::npos && text.find("$$") == std::string_view::npos)
    return std::string(text);
  return mathify_lines(text).text;
}

namespace {

// SipHash-1-3 with a zero key: the memo's key over every input of `render`.
class SipHash13 {
 public:
  void bytes(std::string_view s) {
    std::size_t i = 0;
    for (; i < s.size() && total_ % 8 != 0; ++i) byte(static_cast<unsigned char>(s[i]));
    // Whole words at a time once aligned with the message: the same hash, eight times fewer steps
    // (a long answer is hashed again for every token).
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t m = 0;
      for (int k = 0; k < 8; ++k)
        m |= std::uint64_t(static_cast<unsigned char>(s[i + std::size_t(k)])) << (8 * k);
      compress(m);
      total_ += 8;
    }
    for (; i < s.size(); ++i) byte(static_cast<unsigned char>(s[i]));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(v >> (8 * i)));
  }
  std::uint64_t finish() {
    compress(tail_ | (total_ & 0xff) << 56);
    v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  void byte(unsigned char b) {
    tail_ |= std::uint64_t(b) << (8 * (total_ % 8));
    ++total_;
    if (total_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
  }
  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  std::uint64_t total_ = 0;
};

constexpr std::size_t CACHE_CAPACITY = 256;
// The texts remembered are bounded too: a long answer streaming in is a new input on every token,
// and a few hundred copies of a megabyte would stay for the rest of the run.
constexpr std::size_t CACHE_BYTES = 8 * 1024 * 1024;
thread_local std::unordered_map<std::uint64_t, Rendered> CACHE;
thread_local std::size_t CACHE_HELD = 0;  // the bytes of the texts in CACHE
thread_local std::uint64_t MISSES = 0;

// Skips ASCII and ideographic spaces.
std::size_t skip_spaces(std::string_view t, std::size_t i) {
  while (true) {
    if (i < t.size() && t[i] == ' ')
      ++i;
    else if (t.substr(i).starts_with("\u3000"))
      i += 3;
    else
      return i;
  }
}

// The optional passage phrase: "(" or "（", "片段", an optional label and colon, the number, and
// ")" or "）", spaces allowed between the parts.
std::optional<std::pair<std::uint64_t, std::size_t>> passage_at(std::string_view t) {
  std::size_t i = 0;
  if (t.starts_with("("))
    i = 1;
  else if (t.starts_with("\uFF08"))
    i = 3;
  else
    return std::nullopt;
  i = skip_spaces(t, i);
  if (!t.substr(i).starts_with("\u7247\u6BB5")) return std::nullopt;
  i = skip_spaces(t, i + 6);
  for (std::string_view label : {"ID", "id", "Id", "\u7F16\u53F7"})
    if (t.substr(i).starts_with(label)) {
      i += label.size();
      break;
    }
  i = skip_spaces(t, i);
  if (t.substr(i).starts_with(":"))
    i += 1;
  else if (t.substr(i).starts_with("\uFF1A"))
    i += 3;
  i = skip_spaces(t, i);
  const auto num = number_at(t, i);
  if (!num) return std::nullopt;
  i = skip_spaces(t, i + num->second);
  if (t.substr(i).starts_with(")")) return std::pair{num->first, i + 1};
  if (t.substr(i).starts_with("\uFF09")) return std::pair{num->first, i + 3};
  return std::nullopt;
}

std::string cite_link(std::uint64_t epoch, std::uint64_t index, std::uint64_t n) {
  const std::string num = std::to_string(n);
  return "[\\[" + num + "\\]](kvcite:" + std::to_string(epoch) + "/" + std::to_string(index) + "/" +
         num + ")";
}

enum class Scan { Display, Export };

// Copies `t`, replacing the citation markers that lie in prose.
std::string scan(std::string_view t, const md::Node& tree, std::uint64_t max_n, Scan mode,
                 std::uint64_t epoch, std::uint64_t index) {
  std::string out;
  out.reserve(t.size() + t.size() / 4);
  std::size_t prev = 0;
  for (const md::Range& r : md::merge(md::prose_ranges(tree))) {
    const std::size_t s = std::max(r.begin, prev);
    const std::size_t e = std::min(r.end, t.size());
    if (s >= e) continue;
    out.append(t.substr(prev, s - prev));
    auto backslashes_before = [&](std::size_t at) {
      std::size_t k = 0;
      while (at > k && t[at - k - 1] == '\\') ++k;
      return k;
    };
    std::size_t bs = backslashes_before(s);
    bool bang = s > 0 && t[s - 1] == '!' && backslashes_before(s - 1) % 2 == 0;
    std::size_t i = s;
    while (i < e) {
      if (bs % 2 == 0 && !bang) {
        auto tok = cite_at(t.substr(i, e - i), max_n);
        if (tok && mode == Scan::Export) {
          const std::size_t after = i + tok->second;
          if (after < e && (t[after] == ':' || t[after] == '(')) tok.reset();
        }
        if (tok) {
          out += mode == Scan::Display ? cite_link(epoch, index, tok->first)
                                       : "[" + std::to_string(tok->first) + "]";
          bs = 0;
          bang = false;
          i += tok->second;
          continue;
        }
      }
      const char c = t[i];
      out += c;
      bang = c == '!' && bs % 2 == 0;
      bs = c == '\\' ? bs + 1 : 0;
      ++i;
    }
    prev = e;
  }
  out.append(t.substr(std::min(prev, t.size())));
  return out;
}

std::uint64_t key_of(std::string_view answer, std::uint64_t epoch, std::uint64_t index,
                     const std::vector<CiteEntry>& cites, std::string_view heading) {
  SipHash13 h;
  h.bytes(answer);
  h.bytes("\xFF");
  h.u64(epoch);
  h.u64(index);
  h.u64(cites.size());
  for (const CiteEntry& c : cites) {
    h.u64(c.n);
    h.bytes(c.name);
    h.bytes("\xFF");
  }
  h.bytes(heading);
  h.bytes("\xFF");
  return h.finish();
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::size_t>> number_at(std::string_view text,
                                                               std::size_t at) {
  std::size_t k = 0;
  std::uint64_t v = 0;
  while (at + k < text.size() && text[at + k] >= '0' && text[at + k] <= '9') {
    if (k == 4) return std::nullopt;
    v = v * 10 + std::uint64_t(text[at + k] - '0');
    ++k;
  }
  if (k == 0) return std::nullopt;
  return std::pair{v, k};
}

std::optional<std::pair<std::uint64_t, std::size_t>> cite_at(std::string_view t,
                                                             std::uint64_t max_n) {
  std::optional<std::pair<std::uint64_t, std::size_t>> found;
  if (t.starts_with("[")) {
    if (const auto num = number_at(t, 1); num && t.substr(1 + num->second).starts_with("]"))
      found = std::pair{num->first, num->second + 2};
  } else if (t.starts_with("\u3010") || t.starts_with("\uFF3B")) {
    const std::string_view closer = t.starts_with("\u3010") ? "\u3011" : "\uFF3D";
    if (const auto num = number_at(t, 3); num && t.substr(3 + num->second).starts_with(closer))
      found = std::pair{num->first, num->second + 6};
  } else {
    found = passage_at(t);
  }
  if (found && (found->first < 1 || found->first > max_n)) return std::nullopt;
  return found;
}

std::string open_fence(std::string text) {
  const auto tree = md::parse(text);
  if (!tree) return text;
  std::size_t trimmed = text.size();
  while (trimmed > 0 && std::strchr(" \t\r\n\f\v", text[trimmed - 1])) --trimmed;
  const md::Node* code = md::last_code_reaching(*tree, trimmed);
  if (!code || !code->range) return text;
  const std::string_view src =
      std::string_view(text).substr(code->range->begin, code->range->end - code->range->begin);
  std::string_view first = src.substr(0, src.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (first.empty() || (first[0] != '`' && first[0] != '~')) return text;
  const char fence = first[0];
  const std::size_t k = std::min(first.find_first_not_of(fence), first.size());
  if (k < 3) return text;
  std::vector<std::string_view> lines;
  for (std::string_view rest = src;;) {
    const auto lf = rest.find('\n');
    lines.push_back(rest.substr(0, lf));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (lines.size() >= 2) {
    std::string_view last = lines.back();
    while (!last.empty() && (last.front() == ' ' || last.front() == '>')) last.remove_prefix(1);
    last = trim(last);
    if (last.size() >= k && last.find_first_not_of(fence) == std::string_view::npos) return text;
  }
  const std::size_t begin = code->range->begin;
  const std::size_t line_start = begin == 0 ? 0
                                            : (text.rfind('\n', begin - 1) == std::string::npos
                                                   ? 0
                                                   : text.rfind('\n', begin - 1) + 1);
  std::string closing;
  for (std::size_t i = line_start; i < begin; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;  // one space per character, not per byte
    closing += b == '>' ? '>' : ' ';
  }
  closing.append(k, fence);
  text += '\n';
  text += closing;
  return text;
}

Rendered render(std::string_view answer, std::uint64_t epoch, std::uint64_t index,
                const std::vector<CiteEntry>& cites, std::string_view heading) {
  const std::uint64_t key = key_of(answer, epoch, index, cites, heading);
  if (const auto it = CACHE.find(key); it != CACHE.end()) return it->second;
  ++MISSES;
  std::uint64_t max_n = 0;
  for (const CiteEntry& c : cites) max_n = std::max(max_n, c.n);

  Rendered out;
  const std::string m = mathify(answer);
  out.display = m;
  if (max_n > 0)
    if (const auto tree = md::parse(m))
      out.display = scan(m, *tree, max_n, Scan::Display, epoch, index);

  if (cites.empty()) {
    out.exported = std::string(answer);
  } else {
    std::string base(answer);
    if (max_n > 0)
      if (const auto tree = md::parse(answer))
        base = scan(answer, *tree, max_n, Scan::Export, epoch, index);
    base = open_fence(std::move(base));
    base += "\n\n---\n\n";
    base += heading;
    base += '\n';
    for (const CiteEntry& c : cites) {
      std::string name = c.name;
      for (char& ch : name)
        if (ch == '\n' || ch == '\r') ch = ' ';
      base += "\n- [" + std::to_string(c.n) + "] " + name;
    }
    base += '\n';
    out.exported = std::move(base);
  }

  const std::size_t bytes = out.display.size() + out.exported.size();
  if (CACHE.size() >= CACHE_CAPACITY || CACHE_HELD + bytes > CACHE_BYTES) {
    CACHE = {};
    CACHE_HELD = 0;
  }
  if (bytes <= CACHE_BYTES) {
    CACHE[key] = out;
    CACHE_HELD += bytes;
  }
  return out;
}

namespace {

bool has_maths_marks(std::string_view s) {
  return s.find('[') != std::string_view::npos || s.find("$$") != std::string_view::npos;
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  (void)ib;
  return std::size_t(ia - a.begin());
}

}  // namespace

void GrowingRender::read_from_final() {
  // The lines before `final_in_` read the same in any longer answer, and the lines from there on
  // do not depend on them: only they are read again.
  const Mathified rest = mathify_lines(std::string_view(answer_).substr(final_in_));
  display_.resize(final_out_);
  display_ += rest.text;
  final_in_ += rest.final_in;
  final_out_ += rest.final_out;
}

std::size_t GrowingRender::update(std::string_view answer, std::size_t same, std::uint64_t epoch,
                                  std::uint64_t index, const std::vector<CiteEntry>& cites,
                                  std::string_view heading) {
  if (!cites.empty()) {
    // Markers turn into links only where the whole answer's tree says prose.
    cites_ = true;
    whole_ = render(answer, epoch, index, cites, heading);
    answer_.clear();
    display_.clear();
    return 0;
  }
  const bool grew = !cites_ && same == answer_.size() && answer.size() >= same;
  cites_ = false;
  whole_ = {};
  if (!grew) {
    answer_.assign(answer);
    plain_ = !has_maths_marks(answer_);
    display_.clear();
    final_in_ = final_out_ = 0;
    if (plain_)
      display_ = answer_;
    else
      read_from_final();
    return 0;
  }
  const std::string_view tail = answer.substr(same);
  // "$$" may be split between the answer before and what came.
  const std::size_t back = std::min<std::size_t>(answer_.size(), 1);
  answer_.append(tail);
  if (plain_) {
    if (!has_maths_marks(std::string_view(answer_).substr(answer_.size() - tail.size() - back))) {
      display_.append(tail);
      return display_.size() - tail.size();
    }
    // The first mark: the answer is read line by line from now on.
    plain_ = false;
    const std::string before = std::move(display_);
    display_.clear();
    final_in_ = final_out_ = 0;
    read_from_final();
    return common_prefix(before, display_);
  }
  const std::string before = display_.substr(final_out_);
  const std::size_t was = final_out_;
  read_from_final();
  return was + common_prefix(before, std::string_view(display_).substr(was));
}

std::uint64_t render_misses() { return MISSES; }

}  // namespace vestral_desktop::app::convo
