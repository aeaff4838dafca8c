#include "app/bench/rules.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace vestral_desktop::app::bench {

using serve::bench::BenchView;

namespace {

enum class Fmt { OneDecimal, Whole, Shortest };

// One task row: label key, the field (already scaled), the template's precision and its unit.
struct TaskRow {
  const char* label;
  std::optional<double> BenchView::*field;
  double scale;
  Fmt fmt;
  const char* unit;
};

struct TaskRows {
  std::string_view task;
  std::array<TaskRow, 2> rows;
  int count;
};

constexpr std::array<TaskRows, 12> TASK_ROWS{{
    {"chat",
     {{{"bench.m.ttft", &BenchView::ttft_ms, 1, Fmt::Whole, " ms"},
       {"bench.m.decode", &BenchView::decode_tok_per_s, 1, Fmt::Shortest, " tok/s"}}},
     2},
    {"translate",
     {{{"bench.m.ttft", &BenchView::ttft_ms, 1, Fmt::Whole, " ms"},
       {"bench.m.decode", &BenchView::decode_tok_per_s, 1, Fmt::Shortest, " tok/s"}}},
     2},
    {"ocr",
     {{{"bench.m.page", &BenchView::ms_per_page, 1, Fmt::Whole, " ms"},
       {"bench.m.output", &BenchView::output_tok_per_s, 1, Fmt::Shortest, " tok/s"}}},
     2},
    {"asr",
     {{{"bench.m.realtime", &BenchView::realtime_factor, 1, Fmt::OneDecimal, "× 实时"},
       {"bench.m.audio_min", &BenchView::ms_per_audio_min, 1.0 / 1000, Fmt::OneDecimal, " s"}}},
     2},
    {"tts",
     {{{"bench.m.realtime", &BenchView::realtime_factor, 1, Fmt::OneDecimal, "× 实时"},
       {"bench.m.first_chunk", &BenchView::first_chunk_ms, 1, Fmt::Whole, " ms"}}},
     2},
    {"embed",
     {{{"bench.m.item", &BenchView::ms_per_item, 1, Fmt::OneDecimal, " ms"},
       {"bench.m.items", &BenchView::items_per_s, 1, Fmt::OneDecimal, " 条/s"}}},
     2},
    {"image",
     {{{"bench.m.per_image", &BenchView::seconds_per_image, 1, Fmt::OneDecimal, " s"},
       {"bench.m.images_per_min", &BenchView::images_per_min, 1, Fmt::OneDecimal, " 张"}}},
     2},
    {"video",
     {{{"bench.m.per_clip_second", &BenchView::seconds_per_clip_second, 1, Fmt::OneDecimal, " s"},
       {"bench.m.total", &BenchView::total_seconds, 1, Fmt::OneDecimal, " s"}}},
     2},
    {"music",
     {{{"bench.m.realtime", &BenchView::realtime_factor, 1, Fmt::OneDecimal, "× 实时"},
       {"bench.m.total_song", &BenchView::total_seconds, 1, Fmt::OneDecimal, " s"}}},
     2},
    {"duplex",
     {{{"bench.m.realtime", &BenchView::realtime_factor, 1, Fmt::OneDecimal, "× 实时"}, {}}},
     1},
    {"decision",
     {{{"bench.m.realtime", &BenchView::decisions_per_s, 1, Fmt::OneDecimal, " 题/s"},
       {"bench.m.per_decision", &BenchView::ms_per_decision, 1, Fmt::Whole, " ms"}}},
     2},
    {"life_science",
     {{{"bench.m.realtime", &BenchView::bases_per_s, 1, Fmt::OneDecimal, " 碱基/s"}, {}}},
     1},
}};

std::string number(double v, Fmt f) {
  switch (f) {
    case Fmt::OneDecimal:
      return fmt::format("{:.1f}", v);
    case Fmt::Whole:
      return fmt::format("{:.0f}", v);
    case Fmt::Shortest:
      break;
  }
  return shortest_decimal(v);
}

MetricRow task_row(const BenchView& v, const TaskRow& r) {
  const std::optional<double>& value = v.*(r.field);
  if (!value) return {r.label, "bench.unmeasured", true};
  return {r.label, number(*value * r.scale, r.fmt) + r.unit, false};
}

// Load and peak are absent for a remote service by nature, not because measuring failed.
MetricRow absent(const char* label, bool endpoint) {
  return {label, endpoint ? "bench.not_applicable" : "bench.unmeasured", true};
}

bool loads_model(std::string_view task) {
  for (std::string_view t :
       {"tts", "image", "video", "music", "duplex", "decision", "life_science"})
    if (t == task) return false;
  return true;
}

}  // namespace

std::string shortest_decimal(double v) {
  // The shortest digits that read back as `v` come in the exponent form ("1.5e-07"); they are
  // then written out with the point in its place. (The fixed form of the conversion spells a
  // huge figure's exact value instead: 1e23 would show as 99999999999999991611392.)
  std::array<char, 32> buf{};
  const auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  if (ec != std::errc()) return fmt::format("{}", v);
  const std::string_view sci(buf.data(), static_cast<size_t>(end - buf.data()));
  const size_t e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);  // "inf", "nan"
  std::string_view mantissa = sci.substr(0, e);
  std::string out;
  if (mantissa.starts_with('-')) {
    out = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  int exponent = 0;
  const std::string_view ex = sci.substr(e + 1);
  std::from_chars(ex.data() + (ex.starts_with('+') ? 1 : 0), ex.data() + ex.size(), exponent);
  // How many digits stand before the point.
  const long before = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  if (before >= count) {
    out += digits;
    out.append(static_cast<size_t>(before - count), '0');
  } else if (before > 0) {
    out += digits.substr(0, static_cast<size_t>(before));
    out += '.';
    out += digits.substr(static_cast<size_t>(before));
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-before), '0');
    out += digits;
  }
  return out;
}

std::string peak_text(double gb) {
  if (gb >= 0.1) return fmt::format("{:.1f} GB", gb);
  return fmt::format("{:.0f} MB", gb * 1024);
}

std::vector<MetricRow> result_rows(const BenchView& v) {
  std::vector<MetricRow> rows;
  if (loads_model(v.task)) {
    if (v.load_s)
      rows.push_back({"bench.m.load", fmt::format("{:.1f} s", *v.load_s), false});
    else
      rows.push_back(absent("bench.m.load", v.endpoint));
  }
  for (const TaskRows& t : TASK_ROWS) {
    if (t.task != v.task) continue;
    for (int i = 0; i < t.count; ++i) rows.push_back(task_row(v, t.rows[static_cast<size_t>(i)]));
  }
  if (v.peak_gb)
    rows.push_back({"bench.m.peak", peak_text(*v.peak_gb), false});
  else
    rows.push_back(absent("bench.m.peak", v.endpoint));
  return rows;
}

Status status(const BenchState& s) {
  if (s.running) return Status::Running;
  if (s.failure) return Status::Failure;
  if (!s.result) return Status::Intro;
  return Status::Result;
}

Said failure_from_log(const std::optional<std::string>& line) {
  if (!line) return Said::of_key("bench.failed_unknown");
  if (serve::bench::is_engine_internal(*line)) return Said::of_key("bench.failed_engine");
  return Said::plain(*line);
}

}  // namespace vestral_desktop::app::bench
