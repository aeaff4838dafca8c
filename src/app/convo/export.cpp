/*
 * Runs the engine tool to write one stored session to a file and reads that file's path out of the
 * JSON it prints. A caller takes the session and format pair with claim, calls run_export, which
 * builds the arguments and waits for the tool, then calls release. Nothing here ties these steps
 * together: run_export neither checks nor drops a claim, so release is due after a failed run too.
 */
#include "app/convo/export.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "data/json_read.h"
#include "serve/runners.h"
#include "support/text.h"

namespace vestral_desktop::convo_export {

namespace jr = data::json_read;

namespace {

std::mutex IN_FLIGHT_MU;
// Callers hold IN_FLIGHT_MU for as long as they use the returned reference.
std::set<std::pair<std::int64_t, ExportFormat>>& in_flight() {
  static std::set<std::pair<std::int64_t, ExportFormat>> set;
  return set;
}

}  // namespace

std::string_view format_arg(ExportFormat format) {
  return format == ExportFormat::Md ? "md" : "jsonl";
}

bool claim(std::int64_t session, ExportFormat format) {
  std::lock_guard lock(IN_FLIGHT_MU);
  // False when the pair is already there: a second claim of (7, Md) fails while (7, Jsonl) still
  // succeeds.
  return in_flight().emplace(session, format).second;
}

void release(std::int64_t session, ExportFormat format) {
  std::lock_guard lock(IN_FLIGHT_MU);
  in_flight().erase({session, format});
}

std::vector<std::string> export_args(std::int64_t session, ExportFormat format) {
  return {"history", "export", std::to_string(session), "--format", std::string(format_arg(format)),
          "--json"};
}

std::optional<std::string> exported_path(std::string_view output) {
  const auto doc = jr::parse(dessaro_core::text::trim(output));
  if (!doc || jr::str(*doc, "type") != "result") return std::nullopt;
  const auto* files = jr::member(*doc, "files");
  if (!files || !files->is_array() || files->empty() || !(*files)[0].is_string())
    return std::nullopt;
  return (*files)[0].get<std::string>();
}

std::optional<std::string> run_export(std::int64_t session, ExportFormat format) {
  // Writing a long conversation may take the tool a while.
  const auto out =
      serve::engine::engine_run(export_args(session, format), serve::engine::WORK_LIMIT);
  if (!out) {
    std::fprintf(stderr, "[history-export] 导出会话 %lld 失败：%s\n",
                 static_cast<long long>(session), out.error().to_text().c_str());
    return std::nullopt;
  }
  return exported_path(*out);
}

}  // namespace vestral_desktop::convo_export
