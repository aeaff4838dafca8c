#include "texts/catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "embedded.h"

ORVALIS_DECLARE_EMBED(texts_shell)
ORVALIS_DECLARE_EMBED(texts_engine)
ORVALIS_DECLARE_EMBED(texts_models)
ORVALIS_DECLARE_EMBED(texts_finetune_account)
ORVALIS_DECLARE_EMBED(texts_cap)
ORVALIS_DECLARE_EMBED(texts_asr_batch)
ORVALIS_DECLARE_EMBED(texts_dna)
ORVALIS_DECLARE_EMBED(texts_video)
ORVALIS_DECLARE_EMBED(texts_music)
ORVALIS_DECLARE_EMBED(texts_core)
ORVALIS_DECLARE_EMBED(texts_host)

namespace i18n::catalogue {
namespace {

constexpr std::size_t AREAS = LOOKUP_ORDER.size();

struct AreaFile {
  std::string_view name;
  std::string_view (*text)();
};

// Same order as Area.
constexpr std::array<AreaFile, AREAS> FILES = {{
    {"shell", texts_shell_text},
    {"engine", texts_engine_text},
    {"models", texts_models_text},
    {"finetune_account", texts_finetune_account_text},
    {"cap", texts_cap_text},
    {"asr_batch", texts_asr_batch_text},
    {"dna", texts_dna_text},
    {"video", texts_video_text},
    {"music", texts_music_text},
    {"core", texts_core_text},
    {"host", texts_host_text},
}};

// All rows, area after area in lookup order, and one open-addressing index over them. A slot
// holds a row number plus one (0 is empty); the index is at most half full, so a miss ends after
// a few probes whichever area is asked. A key that stood in two areas would sit twice in the
// index, the earlier area's row first along the probe sequence, so the lookup order holds.
struct Tables {
  std::vector<Row> rows;
  std::vector<Area> row_area;
  std::array<std::span<const Row>, AREAS> area_rows;
  std::vector<std::uint32_t> slots;
  std::uint64_t mask = 0;
  std::vector<std::string> problems;
};

bool is_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// A quoted field: the text between its first and last double quote.
std::optional<std::string_view> unquote(std::string_view field) {
  if (field.size() < 3 || field.front() != '"' || field.back() != '"') return std::nullopt;
  return field.substr(1, field.size() - 2);
}

// Lines: key, TAB, "zh", TAB, "en"; blank lines and lines starting with '#' are skipped.
std::vector<Row> parse_area(std::string_view name, std::string_view text,
                            std::vector<std::string>& problems) {
  std::vector<Row> rows;
  std::size_t line_no = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_no;
    if (line.empty() || line.front() == '#') continue;

    const auto fail = [&](std::string_view why) {
      problems.push_back(fmt::format("{}:{}: {}", name, line_no, why));
    };
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos || line.find('\t', tab2 + 1) != std::string_view::npos) {
      fail("expected three tab-separated fields");
      continue;
    }
    const std::string_view key = line.substr(0, tab1);
    const auto zh = unquote(line.substr(tab1 + 1, tab2 - tab1 - 1));
    const auto en = unquote(line.substr(tab2 + 1));
    if (!is_key(key)) {
      fail("malformed key");
    } else if (!zh || !en) {
      fail("a text is empty or not quoted");
    } else {
      rows.push_back(Row{key, *zh, *en});
    }
  }
  return rows;
}

// Probes from the key's home slot; `want` picks the first row of any area or of one area.
const Row* probe(const Tables& t, std::string_view key, std::uint64_t hash,
                 std::optional<Area> want) {
  for (std::uint64_t at = hash & t.mask;; at = (at + 1) & t.mask) {
    const std::uint32_t slot = t.slots[at];
    if (slot == 0) return nullptr;
    const Row& row = t.rows[slot - 1];
    if (row.key == key && (!want || t.row_area[slot - 1] == *want)) return &row;
  }
}

void build_index(Tables& t) {
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(8, t.rows.size() * 2));
  t.slots.assign(capacity, 0);
  t.mask = capacity - 1;
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    std::uint64_t at = key_hash(t.rows[i].key) & t.mask;
    while (t.slots[at] != 0) at = (at + 1) & t.mask;
    t.slots[at] = static_cast<std::uint32_t>(i + 1);
  }
}

Tables load() {
  Tables t;
  std::array<std::size_t, AREAS> begin{};
  for (std::size_t i = 0; i < AREAS; ++i) {
    begin[i] = t.rows.size();
    // A key repeated inside one area keeps its first texts.
    std::vector<std::string_view> seen;
    for (const Row& row : parse_area(FILES[i].name, FILES[i].text(), t.problems)) {
      if (std::find(seen.begin(), seen.end(), row.key) != seen.end()) {
        t.problems.push_back(fmt::format("{}: duplicate key {}", FILES[i].name, row.key));
        continue;
      }
      seen.push_back(row.key);
      t.rows.push_back(row);
      t.row_area.push_back(static_cast<Area>(i));
    }
  }
  // Spans are taken once the row vector no longer grows.
  for (std::size_t i = 0; i < AREAS; ++i) {
    const std::size_t end = i + 1 < AREAS ? begin[i + 1] : t.rows.size();
    t.area_rows[i] = std::span<const Row>(t.rows).subspan(begin[i], end - begin[i]);
  }
  build_index(t);
  return t;
}

// Built on first use (thread-safe static initialisation) and never changed afterwards.
const Tables& tables() {
  static const Tables TABLES = load();
  return TABLES;
}

}  // namespace

std::uint64_t key_hash(std::string_view key) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string_view area_name(Area area) { return FILES[static_cast<std::size_t>(area)].name; }

std::span<const Row> rows(Area area) { return tables().area_rows[static_cast<std::size_t>(area)]; }

const Row* find(Area area, std::string_view key) {
  return probe(tables(), key, key_hash(key), area);
}

const Row* find_first(std::string_view key) {
  return probe(tables(), key, key_hash(key), std::nullopt);
}

std::span<const std::string> problems() { return tables().problems; }

}  // namespace i18n::catalogue
