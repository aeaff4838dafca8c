#include "app/convo/ops.h"

#include <QTimer>
#include <cstdio>
#include <optional>
#include <utility>

#include "app/background.h"
#include "app/desktop.h"
#include "serve/runners.h"

namespace vestral_desktop::app {

namespace cx = convo_export;

namespace {

// The engine tool shows the file in the system's file manager; a failure changes nothing for
// the user (the file exists), so it is only printed.
void reveal_export(Desktop& d, std::string path) {
  run_in_background(
      &d,
      [path = std::move(path)] {
        const auto out = serve::engine::engine_run({"log", "reveal", path});
        if (!out) std::fprintf(stderr, "[log-reveal] %s\n", out.error().to_text().c_str());
        return 0;
      },
      [](Desktop&, int) {});
}

}  // namespace

void ConvoOps::export_convo(std::int64_t session, cx::ExportFormat format, std::string element_id) {
  if (!cx::claim(session, format)) return;
  run_in_background(
      &d_,
      [session, format] {
        auto path = cx::run_export(session, format);
        // Released as soon as the run has ended, before the outcome shows, so the user may retry
        // at once (and a state that went away never leaves the pair claimed).
        cx::release(session, format);
        return path;
      },
      [element_id = std::move(element_id)](Desktop& d, std::optional<std::string> path) {
        if (path)
          reveal_export(d, std::move(*path));
        else
          d.get<ConvoOps>().flash_export_failed(element_id);
      });
}

void ConvoOps::flash_export_failed(std::string element_id) {
  auto& s = edit();
  s.export_failed = std::move(element_id);
  const auto seq = ++s.export_flash_seq;
  QTimer::singleShot(EXPORT_FLASH, &d_, [this, seq] {
    if (s_.export_flash_seq != seq) return;
    edit().export_failed.reset();
  });
}

}  // namespace vestral_desktop::app
