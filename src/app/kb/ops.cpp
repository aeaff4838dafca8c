/*
 * Hands engine calls to run_in_background and writes their results into KbState when they land.
 * Counters keep late results out: kbs_requested and kbs_applied order the list reads, kb_index_gen
 * marks the current index run and search_gen the current search. An index request goes through an
 * estimate, perhaps a confirmation, then kb_do_index, which starts the child; poll_index re-arms
 * itself until the job ends or the generation moves on. The child waits in the shared IndexRun,
 * where a poll, a cancel or the tear-down finds it, and whoever ends a run also removes its log.
 */
#include "app/kb/ops.h"

#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/catalog/ops.h"
#include "app/convo/history.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app/core/job_slot.h"
#include "app/gen/runner.h"
#include "app/kb/chat_gen.h"
#include "app/kb/rules.h"
#include "app/selection/ops.h"
#include "history/store.h"
#include "serve/argv.h"
#include "serve/jobs.h"
#include "serve/notice.h"
#include "serve/runners.h"
#include "support/text.h"

namespace vestral_desktop::app {

namespace kb {

// The index job's child and files, shared by the run's background steps, the cancel and the
// tear-down. `closed` is set by the tear-down: a child started after it is killed at once.
struct IndexRun {
  JobSlot slot;
  // Atomic because the tear-down sets it while a worker may be between starting a child and
  // putting it into the slot.
  std::atomic<bool> closed{false};
  std::mutex log_mutex;
  std::optional<std::filesystem::path> log;  // the newest run's job log, for the tear-down

  void set_log(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(log_mutex);
    log = std::move(path);
  }
  std::optional<std::filesystem::path> take_log() {
    std::lock_guard lock(log_mutex);
    // The exchange hands the path to one caller and leaves none behind, so a worker and the
    // tear-down that both ask do not both get it.
    return std::exchange(log, std::nullopt);
  }

  // The progress of run `gen`, read on from where its last poll stopped. Polls run on the work
  // pool: a late one of an earlier run may still be reading when the next run's first one starts.
  std::optional<data::kb::KbIndexProgress> progress_of(uint64_t gen,
                                                       const std::filesystem::path& path) {
    std::lock_guard lock(progress_mutex);
    // Both the number and the path must match. If a late poll of run 3 comes after run 4 began
    // reading, it replaces the reader, and run 4's next poll replaces it again: that costs a fresh
    // reader, but neither run gets the other's numbers.
    if (!progress || progress_gen != gen || progress->log() != path) {
      progress.emplace(path);
      progress_gen = gen;
    }
    return progress->read();
  }
  // Lets the followed file go once its run is over.
  void drop_progress() {
    std::lock_guard lock(progress_mutex);
    progress.reset();
  }

 private:
  std::mutex progress_mutex;
  std::optional<serve::engine::kb::IndexProgress> progress;
  uint64_t progress_gen = 0;
};

}  // namespace kb

namespace {

namespace ek = serve::engine::kb;
using data::domain::Domain;
using data::kb::KbEntry;
using Child = dessaro_core::process::Child;

// Counted from the landing of the last poll, not from its start, so slow polls stretch the
// interval and do not pile up.
constexpr std::chrono::milliseconds POLL_PERIOD{2000};

struct Spawned {
  std::optional<pid_t> pid;  // none: the job could not be started
  std::filesystem::path log;
};

// What one look at the job brought back. The list and progress are filled only while the job runs,
// and the error only when it failed.
struct Polled {
  JobSlot::Poll state = JobSlot::Poll::Empty;
  std::optional<std::vector<KbEntry>> list;
  std::optional<data::kb::KbIndexProgress> progress;
  std::optional<i18n::Message> error;  // a failed run's message
};
// A look that ended in an exception leaves the run going: the next tick looks again, and the
// run's end comes from the job's exit.
Polled task_failure(std::type_identity<Polled>, const i18n::Message&) {
  return {.state = JobSlot::Poll::Running, .list = {}, .progress = {}, .error = {}};
}

}  // namespace

// The run is held by shared_ptr because background steps copy the pointer and may still use the
// slot after this object is gone.
KbOps::KbOps(Desktop& d)
    : FeatureOps(d), run_(std::make_shared<kb::IndexRun>()), gen_child_(kb::make_gen_child()) {}

KbOps::~KbOps() = default;

// ---- List ----

void KbOps::refresh_kbs() {
  // The number is taken when the read is asked for, not when it lands, so apply_list can tell
  // which of two answers was requested later.
  const uint64_t seq = ++s_.kbs_requested;
  run_in_background(
      &d_, [] { return ek::kb_list(); },
      [seq](Desktop& d, std::expected<std::vector<KbEntry>, i18n::Message> listed) {
        KbOps& ops = d.get<KbOps>();
        if (!listed) {
          // A failed read keeps the old list on the page. A good read leaves kb_error alone, so
          // the error of a failed add or remove outlives the refresh that follows it.
          ops.edit().kb_error = listed.error();
          return;
        }
        ops.apply_list(seq, std::move(*listed), true);
      });
}

void KbOps::apply_list(uint64_t seq, std::vector<KbEntry> kbs, bool adjust_scope) {
  // Drops an answer older than the one shown. With reads 4 and 5 under way and 5 landing first,
  // kbs_applied is 5 and read 4 is ignored.
  if (seq <= s_.kbs_applied) return;
  KbState& s = edit();
  s.kbs_applied = seq;
  s.kbs = std::move(kbs);
  // The index polls pass false, so the search scope does not move under the user while a run goes
  // on; the refresh at the end of the run adjusts it.
  if (!adjust_scope) return;
  const kb::Scope next = kb::scope_after_list(s.kbs, {s.search_scope, s.search_scope_set});
  s.search_scope = next.scope;
  s.search_scope_set = next.chosen;
}

// ---- Add and remove ----

void KbOps::kb_add_folder() {
  file_pick::pick_one_dir(&d_, "app.dialog.kb_folder", [this](std::optional<std::string> folder) {
    // A dialog closed without a choice gives no folder, and nothing happens.
    if (folder) kb_add(*folder);
  });
}

void KbOps::kb_add(const std::string& folder) {
  run_in_background(
      &d_,
      [folder]() -> std::expected<std::string, i18n::Message> {
        // The folder is checked before it becomes an engine argument; a refused one comes back as
        // the error and the engine is not started.
        if (auto refused = serve::engine::refused_values({folder}))
          return std::unexpected(*refused);
        return serve::engine::engine_run({"kb", "add", folder}, serve::engine::WORK_LIMIT);
      },
      [](Desktop& d, std::expected<std::string, i18n::Message> done) {
        KbOps& ops = d.get<KbOps>();
        if (done)
          ops.edit().kb_error.reset();
        else
          ops.edit().kb_error = done.error();
        // The list is read again after a failure too, so the page shows what the engine holds now.
        ops.refresh_kbs();
      });
}

void KbOps::kb_remove(int64_t id) {
  run_in_background(
      &d_, [id] { return ek::kb_rm(id); },
      [](Desktop& d, std::expected<void, i18n::Message> done) {
        KbOps& ops = d.get<KbOps>();
        KbState& s = ops.edit();
        if (!done) {
          s.kb_error = done.error();
        } else {
          s.kb_error.reset();
          // The shown hits may come from the removed knowledge base, so the whole result goes and
          // not just the matching rows.
          s.search_hits.clear();
          s.search_query.clear();
          s.search_skipped.clear();
          s.search_error.reset();
          s.search_updating = false;
          ++s.search_gen;  // a search still in flight may name the removed knowledge base
          // Raising search_gen makes the running search's result unwanted, so its own landing will
          // not clear the busy flag. Without this line do_search would keep returning early.
          s.search_busy = false;
        }
        ops.refresh_kbs();
      });
}

void KbOps::dismiss_kb_error() {
  // edit() is asked for only when there is something to change; the other small resets here do the
  // same.
  if (s_.kb_error) edit().kb_error.reset();
}

void KbOps::drop_estimate() {
  if (s_.kb_estimate) edit().kb_estimate.reset();
}

// ---- Model gate ----

bool KbOps::ensure_kb_models_or_prompt(const std::vector<std::string>& models) {
  SelectionOps& sel = d_.get<SelectionOps>();
  if (models.empty()) {
    // With no particular model to look for, a mark left by an earlier call is cleared and the
    // general embedding gate decides.
    if (s_.gate_kb_model) edit().gate_kb_model.reset();
    return sel.ensure_model_or_prompt(Domain::embed);
  }
  const CatalogState& catalog = d_.get<CatalogOps>().state();
  const auto missing = data::kb::kb_missing_model(models, catalog.installed_ids, catalog.models);
  if (!missing) {
    if (s_.gate_kb_model) edit().gate_kb_model.reset();
    return true;
  }
  // The missing model is recorded before the prompt is raised, so the state already names it when
  // the gate shows. The result is then the selection feature's answer.
  if (s_.gate_kb_model != missing) edit().gate_kb_model = missing;
  return sel.ensure_model_or_prompt(Domain::embed);
}

// ---- Estimate and index run ----

void KbOps::kb_start_index(int64_t id) {
  // One index at a time, over all knowledge bases: an estimate under way, one waiting for an
  // answer, a running job and a cancel not yet finished each block a new start.
  if (s_.kb_estimating || s_.kb_indexing || s_.kb_estimate || s_.kb_cancelling) return;
  if (!ensure_kb_models_or_prompt(data::kb::kb_scope_models(s_.kbs, id))) return;
  KbState& s = edit();
  s.kb_estimating = true;
  s.kb_error.reset();
  run_in_background(
      &d_, [id] { return ek::kb_estimate(id); },
      [id](Desktop& d, std::expected<ek::KbEstimate, i18n::Message> estimate) {
        KbOps& ops = d.get<KbOps>();
        KbState& st = ops.edit();
        // Cleared before the outcome is looked at, since both outcomes must let a later start
        // through.
        st.kb_estimating = false;
        if (!estimate) {
          st.kb_error = estimate.error();
          return;
        }
        // The route uses the list as it is now, which may be newer than the one the estimate was
        // asked against.
        if (kb::estimate_route(st.kbs, id, *estimate) == kb::EstimateRoute::StartNow)
          ops.kb_do_index(id);
        else
          st.kb_estimate = PendingEstimate{id, *estimate};
      });
}

void KbOps::kb_confirm_index() {
  const auto models = s_.kb_estimate ? data::kb::kb_scope_models(s_.kbs, s_.kb_estimate->id)
                                     : std::vector<std::string>{};
  // Checked again because models may have changed while the estimate waited for an answer. If the
  // gate refuses, the estimate stays and can be confirmed later.
  if (!ensure_kb_models_or_prompt(models)) return;
  if (!s_.kb_estimate) return;
  // The id is copied out first, since the reset on the next line destroys the estimate that holds
  // it.
  const int64_t id = s_.kb_estimate->id;
  edit().kb_estimate.reset();
  kb_do_index(id);
}

void KbOps::kb_do_index(int64_t id) {
  KbState& s = edit();
  s.kb_estimate.reset();
  s.kb_indexing = id;
  s.kb_index_chunks = 0;
  s.kb_index_progress.reset();
  s.kb_error.reset();
  // From here on, start results and polls carrying an earlier number count as stale.
  const uint64_t gen = ++s.kb_index_gen;
  std::shared_ptr<kb::IndexRun> run = run_;
  const auto consent = notice::cli_args();
  run_in_background(
      &d_,
      [run, id, consent]() -> std::expected<Spawned, i18n::Message> {
        auto job = ek::kb_index_start(id, consent);
        if (!job) {
          // Nothing runs and no file is left; say which side failed.
          if (job.error().file)
            return std::unexpected(
                i18n::Message::trf("kb.err.job_file", {{"e", job.error().code.message()}}));
          return std::unexpected(i18n::Message::tr("serve.err.unreachable_plain"));
        }
        // Read before the child is moved into the slot; later kills name this pid so that they are
        // aimed at this run's child.
        const pid_t pid = job->child.pid();
        run->set_log(job->log);
        run->slot.put(std::move(job->child));
        // The order of put and check closes the gap with the tear-down, which sets `closed` and
        // then empties the slot. A child put in before that is killed there; one put in after it
        // finds the flag set and is killed here.
        if (run->closed) {
          run->slot.kill_if(pid);
          if (auto log = run->take_log()) ek::kb_index_remove_logs(*log);
          return std::unexpected(i18n::Message::tr("serve.err.unreachable_plain"));
        }
        return Spawned{pid, job->log};
      },
      [gen, id, run](Desktop& d, std::expected<Spawned, i18n::Message> spawned) {
        KbOps& ops = d.get<KbOps>();
        const bool current = ops.state().kb_index_gen == gen;
        if (!spawned) {
          // The cancel has already reset the page, and an error from the dropped start would only
          // confuse the newer state.
          if (!current) return;
          KbState& st = ops.edit();
          st.kb_indexing.reset();
          st.kb_error = spawned.error();
          return;
        }
        if (!current) {
          // A cancel came first: this child and its files are ours to end.
          const pid_t pid = *spawned->pid;
          const auto log = spawned->log;
          run_in_background(
              &d,
              [run, pid, log] {
                run->slot.kill_if(pid);
                ek::kb_index_remove_logs(log);
                return 0;
              },
              [](Desktop&, int) {},
              // Nothing of it is on the page: the run was cancelled before it showed.
              on_failure([](Desktop&, const i18n::Message&) {}));
          return;
        }
        // Set before the first poll is armed, because the timer gives up when the state holds no
        // log.
        ops.edit().kb_index_log = spawned->log;
        ops.poll_index(gen, id, *spawned->pid);
      });
}

void KbOps::poll_index(uint64_t gen, int64_t id, int pid) {
  // A single shot, armed again only when a poll has landed as Running. Polls of one run therefore
  // follow one another, and dropping one result ends the chain.
  QTimer::singleShot(POLL_PERIOD, &d_, [this, gen, id, pid] {
    // A cancel or a newer run may have come during the wait; the poll then stops without touching
    // the slot.
    if (s_.kb_index_gen != gen || !s_.kb_index_log) return;
    const std::filesystem::path log = *s_.kb_index_log;
    // Shares the counter with refresh_kbs, so a slow poll cannot overwrite a list that was asked
    // for after it.
    const uint64_t seq = ++s_.kbs_requested;
    std::shared_ptr<kb::IndexRun> run = run_;
    run_in_background(
        &d_,
        [run, log, pid, gen]() {
          Polled out;
          out.state = run->slot.poll();
          if (out.state == JobSlot::Poll::Running) {
            // A list that cannot be read is left out of this poll without an error; the run goes
            // on and the next poll tries again.
            if (auto listed = ek::kb_list()) out.list = std::move(*listed);
            out.progress = run->progress_of(gen, log);
            return out;
          }
          run->drop_progress();
          if (out.state == JobSlot::Poll::Empty) return out;  // a cancel took the child
          if (out.state == JobSlot::Poll::Failed) {
            // The message must be read before the log is removed below. A missing or empty one
            // gives way to the general failure text.
            const auto message = ek::read_index_error(log);
            out.error = message && !message->empty() ? i18n::Message::verbatim(*message)
                                                     : i18n::Message::tr("kb.status.failed");
          }
          run->slot.kill_if(pid);
          run->take_log();
          ek::kb_index_remove_logs(log);
          return out;
        },
        [gen, id, pid, seq](Desktop& d, Polled polled) {
          KbOps& ops = d.get<KbOps>();
          // Whoever took the child also resets the state, so nothing is written and no further
          // poll is armed.
          if (polled.state == JobSlot::Poll::Empty) return;
          if (polled.state == JobSlot::Poll::Running) {
            if (polled.list) {
              const auto it = std::find_if(polled.list->begin(), polled.list->end(),
                                           [&](const KbEntry& e) { return e.id == id; });
              // The knowledge base may be absent from this list; the last chunk count then stays.
              if (it != polled.list->end()) ops.edit().kb_index_chunks = it->chunks;
              ops.apply_list(seq, std::move(*polled.list), false);
            }
            if (polled.progress && polled.progress != ops.state().kb_index_progress)
              ops.edit().kb_index_progress = polled.progress;
            ops.poll_index(gen, id, pid);
            return;
          }
          KbState& s = ops.edit();
          s.kb_indexing.reset();
          s.kb_index_log.reset();
          if (polled.error) s.kb_error = polled.error;
          ops.refresh_kbs();
        },
        [gen](const Desktop& d) { return d.get<KbOps>().state().kb_index_gen == gen; });
  });
}

void KbOps::kb_cancel_index() {
  KbState& s = edit();
  // Raised first, so a start or poll still under way lands as stale and cannot bring the run back.
  ++s.kb_index_gen;
  std::optional<Child> taken = run_->slot.take();
  const auto log = std::exchange(s.kb_index_log, std::nullopt);
  // Only a log already known to the state is taken here. If the start has not landed yet, its own
  // landing sees the old number and removes the files, while IndexRun keeps the path for a
  // tear-down in between.
  if (log) run_->take_log();
  s.kb_indexing.reset();
  // Stays false when the slot was empty, as there is no child to wait for.
  s.kb_cancelling = taken.has_value();
  // The captures of a lambda that is not mutable are const; the shared pointer lets the worker
  // still move the child out.
  auto child = std::make_shared<std::optional<Child>>(std::move(taken));
  run_in_background(
      &d_,
      [child, log] {
        if (*child) gen_job::terminate(std::move(**child));
        if (log) ek::kb_index_remove_logs(*log);
        return 0;
      },
      [](Desktop& d, int) { d.get<KbOps>().cancelled(); },
      // The list read again shows what the cancel left.
      on_failure([](Desktop& d, const i18n::Message&) { d.get<KbOps>().cancelled(); }));
}

void KbOps::cancelled() {
  // Reached after success and failure alike. Clearing the flag lets kb_start_index run again.
  if (s_.kb_cancelling) edit().kb_cancelling = false;
  refresh_kbs();
}

void KbOps::tear_down(TearDownStep step) {
  switch (step) {
    case TearDownStep::HelperChild:
      kb::chat_gen_tear_down(*gen_child_);
      break;
    case TearDownStep::JobSlot:
      // Must come before the kill: a worker that puts its child in afterwards then sees the flag
      // and ends the child itself.
      run_->closed = true;
      ++s_.kb_index_gen;
      run_->slot.kill_and_reap();
      break;
    // Comes after the JobSlot step, when the child no longer writes. The path is taken from both
    // holders, since a run whose start has not landed is known only to IndexRun.
    case TearDownStep::JobFiles:
      // The progress file first, then the log it sits beside.
      for (auto log : {run_->take_log(), std::exchange(s_.kb_index_log, std::nullopt)})
        if (log) serve::jobs::remove_quietly({ek::progress_path_of(*log), *log});
      break;
    default:
      break;
  }
}

// ---- Search ----

void KbOps::do_search() {
  if (s_.search_busy) return;
  TextInput* input = d_.input("input-search");
  if (!input) return;
  const std::string query = input->text().toStdString();
  // Blanks count only for this test: a query of three spaces stops here, while " lease " is sent
  // with its spaces.
  if (dessaro_core::text::trim(query).empty()) return;
  if (!ensure_kb_models_or_prompt(data::kb::kb_scope_models(s_.kbs, s_.search_scope))) return;
  // Read now, so the history entry names the model selected when the search began, even if the
  // choice changes meanwhile.
  const std::string model = selection::model_for(d_.get<SelectionOps>().picture(), Domain::embed);
  KbState& s = edit();
  s.search_busy = true;
  s.search_hits.clear();
  s.search_skipped.clear();
  s.search_error.reset();
  s.search_timings.reset();
  s.search_updating = false;
  s.search_query = query;
  const uint64_t gen = ++s.search_gen;
  const std::optional<int64_t> scope = s.search_scope;
  Q_EMIT d_.content_to_top();
  using Result = std::expected<serve::kb_search::KbSearchOut, i18n::Message>;
  run_in_background(
      &d_,
      [query, scope] {
        return serve::jobs::kb_search(query, 8, scope,
                                      [](bool ok, std::string_view out, std::string_view err) {
                                        return serve::kb_search::parse(ok, out, err);
                                      });
      },
      [query, model](Desktop& d, Result result) {
        KbState& st = d.get<KbOps>().edit();
        st.search_busy = false;
        if (!result) {
          st.search_hits.clear();
          st.search_skipped.clear();
          st.search_timings.reset();
          st.search_updating = false;
          st.search_error = result.error();
          return;
        }
        st.search_hits = std::move(result->hits);
        st.search_timings = result->timings;
        st.search_skipped = std::move(result->skipped);
        st.search_updating = result->updating;
        st.search_error.reset();
        const auto summary = kb::search_summary(st.search_hits);
        // No hits means no summary, and such a search leaves no history entry.
        if (!summary) return;
        run_in_background(
            &d,
            [query, model, summary = *summary] {
              kelvarn_history::RecordTurn turn;
              kelvarn_history::JsonValue meta;
              meta["source"] = "desktop";
              turn.session =
                  kelvarn_history::NewSession{"search", kb::history_title(query), std::move(meta)};
              turn.inputs.push_back(kelvarn_history::NewArtifact::text("text", query));
              turn.outputs.push_back(kelvarn_history::NewArtifact::text("text", summary));
              turn.model_id = model;
              turn.status = kelvarn_history::Status::Ok;
              return history::record(std::move(turn)).has_value();
            },
            [](Desktop&, bool) {},
            // The answer stays on the page; a history write says nothing of its own.
            on_failure([](Desktop&, const i18n::Message&) {}));
      },
      [gen](const Desktop& d) { return d.get<KbOps>().state().search_gen == gen; });
}

void KbOps::stop_search() {
  KbState& s = edit();
  // The engine call is not ended, only its result; the busy flag is cleared here because the
  // landing will not do it.
  ++s.search_gen;
  s.search_busy = false;
}

void KbOps::set_scope(std::optional<int64_t> scope) {
  KbState& s = edit();
  s.search_scope = scope;
  // Set even when the scope is empty: searching everything is then the user's choice, and
  // scope_after_list will not pick a knowledge base instead.
  s.search_scope_set = true;
}

void KbOps::dismiss_search_error() {
  if (s_.search_error) edit().search_error.reset();
}

void KbOps::clear_search() {
  // The scope and its chosen mark are kept; only the query and what it brought back go.
  KbState& s = edit();
  s.search_hits.clear();
  s.search_query.clear();
  s.search_skipped.clear();
  s.search_error.reset();
  s.search_timings.reset();
  s.search_updating = false;
}

}  // namespace vestral_desktop::app
