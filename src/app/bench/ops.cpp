#include "app/bench/ops.h"

#include <spdlog/spdlog.h>

#include <memory>

#include "app/bench/rules.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/logs/ops.h"
#include "serve/argv.h"
#include "serve/jobs.h"
#include "serve/kb_commands.h"
#include "serve/notice.h"
#include "serve/runners.h"

namespace vestral_desktop::app {

namespace {
// A started run on its way to the UI thread: when nobody takes it (the state is gone) its child is
// killed and reaped by its own destructor and its files are removed here.
struct Started {
  std::optional<serve::bench::BenchJob> job;
  std::error_code error;
  ~Started() {
    if (job) serve::jobs::remove_quietly({job->result, job->log});
  }
};
}  // namespace

BenchOps::BenchOps(Desktop& d) : FeatureOps(d) {
  poll_.setInterval(1000);
  QObject::connect(&poll_, &QTimer::timeout, &d_, [this] { tick(); });
}

void BenchOps::open(const std::string& model) {
  if (s_.running) return;
  BenchState& s = edit();
  s.model = model;
  s.result.reset();
  s.failure.reset();
  s.export_path.reset();
  s.action_error.reset();
}

void BenchOps::start(const std::string& model) {
  if (s_.running) return;
  BenchState& s = edit();
  s.model = model;
  s.export_path.reset();
  s.action_error.reset();
  s.failure.reset();
  s.result.reset();
  s.running = true;
  const uint64_t gen = ++s.gen;
  // A model whose terms were agreed to in this run is measured without asking again.
  const std::vector<std::string> consent = notice::cli_args();
  run_in_background(
      &d_,
      [model, gen, consent] {
        auto started = std::make_shared<Started>();
        auto job = serve::bench::bench_spawn(model, gen, consent);
        if (job)
          started->job.emplace(std::move(*job));
        else
          started->error = job.error();
        return started;
      },
      [gen](Desktop& desk, std::shared_ptr<Started> started) {
        BenchOps& ops = desk.get<BenchOps>();
        if (ops.s_.gen != gen) return;  // stopped meanwhile: the Started removes the files
        if (!started->job) {
          BenchState& st = ops.edit();
          st.running = false;
          st.failure = Said::plain(started->error.message());
          return;
        }
        serve::bench::BenchJob job = std::move(*started->job);
        started->job.reset();
        ops.edit().temp_files = std::pair{job.result, job.log};
        ops.slot_.put(std::move(job.child));
        ops.poll_.start();
      },
      on_failure([gen](Desktop& desk, const i18n::Message& why) {
        BenchOps& ops = desk.get<BenchOps>();
        if (ops.s_.gen != gen) return;
        BenchState& st = ops.edit();
        st.running = false;
        st.failure = Said::plain(why.to_text());
      }));
}

void BenchOps::tick() {
  if (!s_.running || !s_.temp_files) {
    poll_.stop();
    return;
  }
  const auto [result_file, log_file] = *s_.temp_files;
  std::optional<dessaro_core::process::Child> child = slot_.take();
  if (!child) {
    finish(std::nullopt, bench::failure_from_log(serve::engine::kb::read_index_error(log_file)));
    return;
  }
  auto status = child->try_wait();
  if (status && !*status) {
    slot_.put(std::move(*child));
    return;
  }
  if (status && (*status)->success()) {
    auto view = serve::bench::bench_read(result_file);
    finish(std::move(view), view ? std::nullopt : std::optional(Said::of_key("bench.unmeasured")));
    return;
  }
  child->kill();
  (void)child->wait();
  finish(std::nullopt, bench::failure_from_log(serve::engine::kb::read_index_error(log_file)));
}

void BenchOps::finish(std::optional<serve::bench::BenchView> view, std::optional<Said> failure) {
  poll_.stop();
  slot_.kill_and_reap();
  remove_temp_files();
  BenchState& s = edit();
  s.running = false;
  if (view) {
    s.result = std::move(view);
  } else {
    s.failure = failure.value_or(Said::of_key("bench.unmeasured"));
  }
}

void BenchOps::remove_temp_files() {
  if (!s_.temp_files) return;
  serve::jobs::remove_quietly({s_.temp_files->first, s_.temp_files->second});
  edit().temp_files.reset();
}

void BenchOps::stop() {
  poll_.stop();
  BenchState& s = edit();
  ++s.gen;
  s.running = false;
  slot_.kill_and_reap();
  remove_temp_files();
}

void BenchOps::close() {
  stop();
  BenchState& s = edit();
  s.model.reset();
  s.result.reset();
  s.failure.reset();
  s.export_path.reset();
  s.action_error.reset();
  d_.get<LogsOps>().clear_copy_flash("bench-copy");
}

bool BenchOps::dismiss() {
  if (s_.running) return false;
  if (s_.model) close();
  return true;
}

std::optional<std::string> BenchOps::record() {
  BenchState& s = edit();
  s.action_error.reset();
  if (s.result && s.result->record_id) return s.result->record_id;
  s.action_error = Said::of_key("bench.no_record");
  return std::nullopt;
}

void BenchOps::copy() {
  const auto id = record();
  if (!id) return;
  const std::string model = *s_.model;
  run_in_background(
      &d_, [id = *id] { return serve::bench::export_json(id, false); },
      [](Desktop& desk, std::expected<serve::bench::Exported, std::string> reply) {
        if (!reply) {
          desk.get<BenchOps>().edit().action_error = Said::plain(reply.error());
          return;
        }
        desk.get<LogsOps>().do_copy("bench-copy", reply->text);
      },
      [model](const Desktop& desk) { return desk.get<BenchOps>().state().model == model; });
}

void BenchOps::do_export() {
  edit().export_path.reset();
  const auto id = record();
  if (!id) return;
  const std::string model = *s_.model;
  run_in_background(
      &d_, [id = *id] { return serve::bench::bench_export_file(id); },
      [](Desktop& desk, std::expected<std::string, std::string> path) {
        BenchState& s = desk.get<BenchOps>().edit();
        if (path)
          s.export_path = *path;
        else
          s.action_error = Said::plain(path.error());
      },
      [model](const Desktop& desk) { return desk.get<BenchOps>().state().model == model; });
}

void BenchOps::dismiss_action_error() { edit().action_error.reset(); }
void BenchOps::dismiss_export_path() { edit().export_path.reset(); }

void BenchOps::reveal_export() {
  if (!s_.export_path) return;
  run_in_background(
      &d_,
      [path = *s_.export_path]() -> std::expected<std::string, i18n::Message> {
        if (auto refused = serve::engine::refused_values({path})) return std::unexpected(*refused);
        return serve::engine::engine_run({"log", "reveal", path});
      },
      [](Desktop&, std::expected<std::string, i18n::Message> r) {
        if (!r) spdlog::warn("[log-reveal] {}", r.error().to_text());
      });
}

void BenchOps::tear_down(TearDownStep step) {
  if (step == TearDownStep::JobSlot) {
    poll_.stop();
    slot_.kill_and_reap();
  } else if (step == TearDownStep::JobFiles) {
    if (auto files = std::exchange(s_.temp_files, std::nullopt))
      serve::jobs::remove_quietly({files->first, files->second});
  }
}

}  // namespace vestral_desktop::app
