#include "app/bench/rules.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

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
  return fmt::format("{}", v);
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
