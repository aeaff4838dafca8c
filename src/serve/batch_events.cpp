#include "serve/batch_events.h"

#include <simdjson.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "data/json_read.h"
#include "data/simdjson_lazy.h"
#include "serve/download_events.h"
#include "support/text.h"

namespace serve::batch_events {

namespace {

using Count = std::optional<uint64_t>;

// The members of one event the log format uses, each only with its stated JSON type. A member
// that occurs twice counts by its last occurrence, as the general JSON library reads it.
struct Event {
  std::optional<std::string_view> type, input, status, reason, output, message;
  bool has_phase = false, has_status = false;
  Count index, total, done, ok, partial, no_output, failed, resumed, stopped;
};

Count count_of(simdjson::dom::element v) {
  uint64_t u = 0;
  if (v.get_uint64().get(u) == simdjson::SUCCESS) return u;
  return std::nullopt;  // negative, fractional or not a number
}

std::optional<std::string_view> text_of(simdjson::dom::element v) {
  std::string_view s;
  if (v.get_string().get(s) == simdjson::SUCCESS) return s;
  return std::nullopt;
}

template <size_t N>
bool is(std::string_view key, const char (&name)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

Event event_of(simdjson::dom::object obj) {
  Event e;
  for (const auto field : obj) {
    const std::string_view k = field.key;
    const auto v = field.value;
    // By length first: most keys are then told apart by one short compare.
    switch (k.size()) {
      case 2:
        if (is(k, "ok")) e.ok = count_of(v);
        break;
      case 4:
        if (is(k, "type"))
          e.type = text_of(v);
        else if (is(k, "done"))
          e.done = count_of(v);
        break;
      case 5:
        if (is(k, "input"))
          e.input = text_of(v);
        else if (is(k, "phase"))
          e.has_phase = true;
        else if (is(k, "index"))
          e.index = count_of(v);
        else if (is(k, "total"))
          e.total = count_of(v);
        break;
      case 6:
        if (is(k, "status"))
          e.status = text_of(v), e.has_status = true;
        else if (is(k, "reason"))
          e.reason = text_of(v);
        else if (is(k, "output"))
          e.output = text_of(v);
        else if (is(k, "failed"))
          e.failed = count_of(v);
        break;
      case 7:
        if (is(k, "message"))
          e.message = text_of(v);
        else if (is(k, "partial"))
          e.partial = count_of(v);
        else if (is(k, "resumed"))
          e.resumed = count_of(v);
        else if (is(k, "stopped"))
          e.stopped = count_of(v);
        break;
      case 9:
        if (is(k, "no_output")) e.no_output = count_of(v);
        break;
      default:
        break;
    }
  }
  return e;
}

std::optional<std::string> owned(std::optional<std::string_view> s) {
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

void chunk(Row& row, const Event& e, bool counted) {
  auto* r = std::get_if<Running>(&row.state);
  if (!r) return;
  if (counted) {
    if (e.index && *e.index <= UINT32_MAX)
      r->done = std::max<uint32_t>(r->done, static_cast<uint32_t>(*e.index));
    else
      ++r->done;
  }
  if (e.total && *e.total <= UINT32_MAX) r->total = static_cast<uint32_t>(*e.total);
}

// Keeps the last TEXT_KEEP bytes (from a character boundary) once the text passes TEXT_CAP.
void cap_text(std::string& text) {
  if (text.size() <= TEXT_CAP) return;
  size_t cut = text.size() - TEXT_KEEP;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  text.erase(0, cut);
}

simdjson::dom::parser& parser() {
  static thread_local simdjson::dom::parser p;
  return p;
}

}  // namespace

Row& BatchView::row(std::string input) {
  for (Row& r : rows)
    if (r.input == input) return r;
  rows.push_back({std::move(input), Running{}});
  return rows.back();
}

void BatchView::cut_running() {
  for (Row& r : rows)
    if (std::holds_alternative<Running>(r.state)) r.state = Cut{};
}

std::optional<std::string> str_of(const nlohmann::json& event) {
  const auto it = event.find("message");
  if (it == event.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Row& LogTail::row(std::string_view input) {
  // The index stays in step with the view: rows are only ever appended, and a view replaced
  // from outside is indexed again.
  if (index_.empty() || indexed_ != view.rows.size()) reindex();
  const size_t hash = std::hash<std::string_view>{}(input);
  const size_t mask = index_.size() - 1;
  size_t at = hash & mask;
  for (; index_[at].row != 0; at = (at + 1) & mask) {
    const Slot& s = index_[at];
    if (s.hash == static_cast<uint32_t>(hash) && view.rows[s.row - 1].input == input)
      return view.rows[s.row - 1];
  }
  view.rows.push_back({std::string(input), Running{}});
  indexed_ = view.rows.size();
  if (indexed_ * 2 > index_.size())
    reindex();
  else
    index_[at] = {static_cast<uint32_t>(indexed_), static_cast<uint32_t>(hash)};
  return view.rows.back();
}

void LogTail::reindex() {
  size_t size = 64;
  while (size < view.rows.size() * 2 + 2) size *= 2;
  index_.assign(size, Slot{});
  const size_t mask = size - 1;
  for (size_t i = 0; i < view.rows.size(); ++i) {
    const std::string& input = view.rows[i].input;
    const size_t hash = std::hash<std::string_view>{}(input);
    size_t at = hash & mask;
    bool seen = false;  // an earlier row with the same input keeps the place, as in BatchView::row
    for (; index_[at].row != 0 && !seen; at = (at + 1) & mask)
      seen = view.rows[index_[at].row - 1].input == input;
    if (!seen) index_[at] = {static_cast<uint32_t>(i + 1), static_cast<uint32_t>(hash)};
  }
  indexed_ = view.rows.size();
}

namespace {

void envelope(BatchView& view, std::string_view line) {
  if (auto msg = download_events::envelope_message(line)) {
    const auto trimmed = dessaro_core::text::trim(*msg);
    if (!trimmed.empty()) view.error = std::string(trimmed);
  }
}

void apply(LogTail& t, const Event& e, std::string_view line) {
  BatchView& view = t.view;
  if (e.type == "stopped") {
    view.stopped = true;
    return;
  }
  if (e.type == "summary") {
    BatchSummary s{e.total.value_or(0),     e.ok.value_or(0),     e.partial.value_or(0),
                   e.no_output.value_or(0), e.failed.value_or(0), e.resumed.value_or(0),
                   e.stopped.value_or(0)};
    if (!view.progress_total) view.progress_total = s.total;
    view.summary = s;
    return;
  }
  if (!e.type || !e.input) return envelope(view, line);
  const std::string_view type = *e.type;
  if (type == "started") {
    t.row(*e.input);
  } else if (type == "chunk_started") {
    chunk(t.row(*e.input), e, false);
  } else if (type == "chunk_done" || type == "chunk_failed") {
    chunk(t.row(*e.input), e, true);
  } else if (type == "result") {
    RowState next;
    if (e.status == "ok" || e.status == "partial")
      next = Done{owned(e.output), e.status == "partial"};
    else if (e.status == "no_output")
      next = NoOutput{};
    else if (e.status == "resumed")
      next = Resumed{owned(e.output)};
    else
      return;
    t.row(*e.input).state = std::move(next);
  } else if (type == "warning") {
    if (e.reason == "stopped")
      t.row(*e.input).state = NotRun{};
    else if (e.status == "failed")
      t.row(*e.input).state =
          Failed{std::string(e.reason.value_or("")), std::string(e.message.value_or(""))};
  } else if (type == "progress") {
    if (e.has_phase || !e.has_status) return envelope(view, line);
    if (e.done && e.total) {
      view.done = *e.done;
      view.progress_total = *e.total;
    }
  } else {
    envelope(view, line);
  }
}

}  // namespace

void LogTail::line(std::string_view raw, bool padded) {
  const std::string_view trimmed = dessaro_core::text::trim(raw);
  if (trimmed.empty()) return;
  if (!simdjson_lazy::open()) {
    // Without the parser's library (not to be opened at this moment) the line is kept as text,
    // as a line that does not parse is; the next line tries the library again.
    if (dessaro_core::text::valid_utf8(trimmed))
      text.append(trimmed);
    else
      text.append(dessaro_core::text::utf8_lossy(trimmed));
    text.push_back('\n');
    if (text.size() > TEXT_CAP) cap_text(text);
    return;
  }
  // Anything but an object goes to the text; only objects are worth a parse. The parse checks
  // UTF-8 itself, so an event that parses (nearly every line) is valid text taken as it is.
  if (trimmed.front() == '{') {
    simdjson::dom::object obj;
    if (parser().parse(trimmed.data(), trimmed.size(), !padded).get_object().get(obj) ==
        simdjson::SUCCESS) {
      apply(*this, event_of(obj), trimmed);
      return;
    }
    return odd_line(trimmed);
  }
  // A line feed is never part of an invalid sequence, so decoding line by line equals decoding
  // the whole read.
  if (simdjson::validate_utf8(trimmed.data(), trimmed.size()))
    text.append(trimmed);
  else
    text.append(dessaro_core::text::utf8_lossy(trimmed));
  text.push_back('\n');
  if (text.size() > TEXT_CAP) cap_text(text);
}

void LogTail::odd_line(std::string_view trimmed) {
  std::string line;
  line.reserve(trimmed.size() + simdjson::SIMDJSON_PADDING);
  if (dessaro_core::text::valid_utf8(trimmed))
    line.assign(trimmed);
  else
    line = dessaro_core::text::utf8_lossy(trimmed);
  if (line.capacity() < line.size() + simdjson::SIMDJSON_PADDING)
    line.reserve(line.size() + simdjson::SIMDJSON_PADDING);
  simdjson::dom::object obj;
  if (parser().parse(line.data(), line.size(), false).get_object().get(obj) == simdjson::SUCCESS) {
    apply(*this, event_of(obj), line);
    return;
  }
  // What the fast parser declines but the general library reads (an integer beyond 64 bits)
  // is still an event: written again by the library, it parses.
  const auto general = data::json_read::parse(line);
  if (general && general->is_object()) {
    std::string again = general->dump();
    again.reserve(again.size() + simdjson::SIMDJSON_PADDING);
    if (parser().parse(again.data(), again.size(), false).get_object().get(obj) ==
        simdjson::SUCCESS) {
      apply(*this, event_of(obj), line);
      return;
    }
  }
  text.append(line).push_back('\n');
  if (text.size() > TEXT_CAP) cap_text(text);
}

bool LogTail::consume(std::string_view bytes, bool finished) {
  return consume(bytes, finished, false);
}

bool LogTail::consume(std::string_view bytes, bool finished, bool padded) {
  const uint64_t start = offset;
  if (skipping) {
    const size_t nl = bytes.find('\n');
    const size_t skip = nl == std::string_view::npos ? bytes.size() : nl + 1;
    offset += skip;
    bytes.remove_prefix(skip);
    if (nl == std::string_view::npos) return offset != start;
    skipping = false;
  }
  if (!finished) {
    const size_t nl = bytes.rfind('\n');
    const size_t whole = nl == std::string_view::npos ? 0 : nl + 1;
    if (bytes.size() - whole > LINE_CAP) {
      // The unfinished line is already too long: what came of it is passed over now, and the
      // rest of it as it arrives.
      offset += bytes.size() - whole;
      skipping = true;
    }
    bytes = bytes.substr(0, whole);
  }
  offset += bytes.size();
  download_events::for_each_line(bytes, [&](std::string_view raw) {
    if (raw.size() <= LINE_CAP) line(raw, padded);
  });
  return offset != start;
}

bool LogTail::read(const std::filesystem::path& log, bool finished) {
  if (!follow || follow->path() != log) follow.emplace(log);
  // Through the new bytes a budget at a time, so a long log never sits in memory whole; each
  // piece is whole lines, followed by simdjson's padding so every line parses where it lies.
  const uint64_t start = follow->offset();
  constexpr size_t PADDING = simdjson::SIMDJSON_PADDING;
  std::string piece;
  do {
    piece.clear();
    follow->read_into(piece, finished);
    const size_t size = piece.size();
    piece.append(PADDING, '\0');
    download_events::for_each_line(std::string_view(piece.data(), size), [&](std::string_view raw) {
      if (raw.size() <= LINE_CAP) line(raw, true);
    });
  } while (!follow->at_end());
  offset = follow->offset();
  return offset != start;
}

}  // namespace serve::batch_events
