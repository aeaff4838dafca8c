#include "app/asr_batch/rules.h"

#include <QString>

#include "texts/i18n.h"

namespace vestral_desktop::app::asr_batch {

namespace ev = serve::batch_events;

namespace {

std::string text_of(std::string_view key) { return std::string(i18n::tr(key)); }

std::string num(uint64_t n) { return std::to_string(n); }

std::string progress_text(const ev::BatchView& v) {
  return i18n::trf("cap.batch.progress",
                   {{"done", num(v.done)}, {"total", num(*v.progress_total)}});
}

std::string failed_text(const ev::Failed& f) {
  for (const char* reason :
       {"not_found", "transient", "write_failed", "output_exists", "all_segments_failed"})
    if (f.reason == reason) return text_of(std::string("cap.batch.why.") + reason);
  return f.message.empty() ? text_of("cap.batch.err_unknown") : f.message;
}

}  // namespace

Layout layout(const AsrBatchState& s) {
  if (s.running) return Layout::PanelRunning;
  if (!s.out && !s.view.error && !s.launch_error) return Layout::Plain;
  return Layout::PanelDone;
}

std::string status_line(const AsrBatchState& s) {
  const auto& v = s.view;
  if (s.stopping) return text_of("cap.batch.stopping");
  if (s.running || !v.summary) {
    if (v.stopped) {
      if (!v.progress_total) return text_of("cap.batch.stopped_hint");
      return text_of("cap.batch.summary_stopped") + progress_text(v);
    }
    if (v.progress_total) return progress_text(v);
    // Getting ready and the files started hold only while the batch runs: one that ended without
    // a summary (a launch that failed among them) has no such line, and its banner says why.
    if (!s.running) return {};
    if (v.rows.empty()) return text_of("cap.batch.preparing");
    return i18n::trf("cap.batch.started", {{"n", num(v.rows.size())}});
  }
  const auto& sum = *v.summary;
  std::string line = i18n::trf("cap.batch.summary", {{"total", num(sum.total)},
                                                     {"ok", num(sum.ok + sum.partial)},
                                                     {"none", num(sum.no_output)},
                                                     {"failed", num(sum.failed)},
                                                     {"resumed", num(sum.resumed)}});
  if (v.stopped || sum.stopped != 0) line = text_of("cap.batch.summary_stopped") + line;
  return line;
}

RowText row_text(const ev::Row& row) {
  RowText t;
  const std::filesystem::path p(row.input);
  std::string name;
  for (const auto& part : p)
    if (!part.empty() && part != "/") name = part.native();
  t.name = name.empty() ? row.input : name;
  // Replaces invalid UTF-8 the way every other path text is shown.
  t.name = QString::fromUtf8(QByteArray::fromStdString(t.name)).toStdString();
  std::visit(
      [&](const auto& st) {
        using S = std::decay_t<decltype(st)>;
        if constexpr (std::is_same_v<S, ev::Running>) {
          t.tone = Tone::Running;
          t.status = st.total ? i18n::trf("cap.batch.st.running_n",
                                          {{"done", num(st.done)}, {"total", num(*st.total)}})
                              : text_of("cap.batch.st.running");
        } else if constexpr (std::is_same_v<S, ev::Done>) {
          t.status = text_of(st.partial ? "cap.batch.st.partial" : "cap.batch.st.ok");
        } else if constexpr (std::is_same_v<S, ev::NoOutput>) {
          t.status = text_of("cap.batch.st.no_output");
        } else if constexpr (std::is_same_v<S, ev::Resumed>) {
          t.status = text_of(st.output ? "cap.batch.st.resumed" : "cap.batch.st.resumed_none");
        } else if constexpr (std::is_same_v<S, ev::Failed>) {
          t.tone = Tone::Failed;
          t.status = failed_text(st);
        } else if constexpr (std::is_same_v<S, ev::NotRun>) {
          t.status = text_of("cap.batch.st.not_run");
        } else {
          t.status = text_of("cap.batch.st.cut");
        }
      },
      row.state);
  return t;
}

std::string error_text(const AsrBatchState& s) {
  if (s.view.error) return *s.view.error;
  if (s.launch_error) return s.launch_error->to_text();
  return {};
}

DropAction drop_action(const std::vector<std::filesystem::path>& paths,
                       const std::function<bool(const std::filesystem::path&)>& is_dir) {
  if (paths.empty()) return DropAction::Nothing;
  if (paths.size() == 1 && !is_dir(paths[0])) return DropAction::SingleFile;
  return DropAction::Batch;
}

}  // namespace vestral_desktop::app::asr_batch
