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

// One area: its rows and an open-addressing index over them. A slot holds the row number plus
// one (0 is empty); the table is at most half full, so a miss ends after a few probes.
struct Index {
  std::vector<Row> rows;
  std::vector<std::uint32_t> slots;
  std::uint64_t mask = 0;
  std::size_t min_len = SIZE_MAX;
  std::size_t max_len = 0;
};

struct Tables {
  std::array<Index, AREAS> areas;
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

const Row* probe(const Index& index, std::string_view key, std::uint64_t hash) {
  if (index.slots.empty() || key.size() < index.min_len || key.size() > index.max_len) {
    return nullptr;
  }
  for (std::uint64_t at = hash & index.mask;; at = (at + 1) & index.mask) {
    const std::uint32_t slot = index.slots[at];
    if (slot == 0) return nullptr;
    const Row& row = index.rows[slot - 1];
    if (row.key == key) return &row;
  }
}

// Inserts every parsed row; a key seen before in the same area stays with its first texts.
void build_index(std::string_view name, std::vector<Row> parsed, Index& index,
                 std::vector<std::string>& problems) {
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(8, parsed.size() * 2));
  index.slots.assign(capacity, 0);
  index.mask = capacity - 1;
  index.rows.reserve(parsed.size());
  for (const Row& row : parsed) {
    index.min_len = std::min(index.min_len, row.key.size());
    index.max_len = std::max(index.max_len, row.key.size());
    std::uint64_t at = key_hash(row.key) & index.mask;
    bool duplicate = false;
    for (; index.slots[at] != 0; at = (at + 1) & index.mask) {
      if (index.rows[index.slots[at] - 1].key == row.key) duplicate = true;
    }
    if (duplicate) {
      problems.push_back(fmt::format("{}: duplicate key {}", name, row.key));
      continue;
    }
    index.rows.push_back(row);
    index.slots[at] = static_cast<std::uint32_t>(index.rows.size());
  }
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

Tables load() {
  Tables tables;
  for (std::size_t i = 0; i < AREAS; ++i) {
    std::vector<Row> parsed = parse_area(FILES[i].name, FILES[i].text(), tables.problems);
    build_index(FILES[i].name, std::move(parsed), tables.areas[i], tables.problems);
  }
  return tables;
}

// Built on first use (thread-safe static initialisation) and never changed afterwards.
const Tables& tables() {
  static const Tables TABLES = load();
  return TABLES;
}

const Index& index_of(Area area) { return tables().areas[static_cast<std::size_t>(area)]; }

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

std::span<const Row> rows(Area area) { return index_of(area).rows; }

const Row* find(Area area, std::string_view key, std::uint64_t hash) {
  return probe(index_of(area), key, hash);
}

const Row* find(Area area, std::string_view key) { return find(area, key, key_hash(key)); }

std::span<const std::string> problems() { return tables().problems; }

}  // namespace i18n::catalogue
