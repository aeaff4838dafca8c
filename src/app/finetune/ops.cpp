/*
 * Drives the fine-tuning wizard: choose a recipe, add data files, validate, submit, follow the
 * job, then download the tuned model. Slow engine calls run in the background, and their replies
 * come back to the state on the UI thread. Validation, job and download each have a generation
 * counter: starting or cancelling one raises its counter, and a reply carrying an older number is
 * dropped. Temporary files pass from one owner to the next, and the last owner removes them.
 */
#include "app/finetune/ops.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app/core/open_url.h"
#include "app/engine/ops.h"
#include "app/finetune/rules.h"
#include "app/selection/ops.h"
#include "common/export_dir.h"
#include "data/domain.h"
#include "serve/finetune_calls.h"
#include "serve/finetune_samples.h"
#include "serve/kb_commands.h"
#include "support/staged_file.h"

namespace vestral_desktop::app {

namespace ft = serve::finetune;
using i18n::Message;

namespace {

// The error_code overload does not throw when the system refuses the removal, and a file that is
// already gone is no error either.
void remove_quietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Runs `fn` on the UI thread after `delay`, unless the state is gone by then.
void after(Desktop& d, std::chrono::milliseconds delay, std::function<void(Desktop&)> fn) {
  QPointer<Desktop> weak(&d);
  QTimer::singleShot(delay, &d, [weak, fn = std::move(fn)] {
    if (!weak.isNull()) fn(*weak);
  });
}

}  // namespace

// Scrolls to the top only on a real change of step, so setting the current step again leaves the
// scroll position alone. Callers pass the state they got from edit().
void FinetuneOps::set_step(FinetuneState& s, FtStep step) {
  if (s.ft_step == step) return;
  s.ft_step = step;
  Q_EMIT d_.content_to_top();
}

// Forgets everything that rested on the checked data: the merged file on disk, the answer and the
// cross-border consent. Raising the generation first makes the reply of a validation still running
// stale. It must run whenever the recipe or the file list changes, or an answer about other data
// could be submitted.
void FinetuneOps::reset_validation(FinetuneState& s) {
  ++s.ft_val_gen;
  s.ft_validating = false;
  if (s.ft_data_file) remove_quietly(*s.ft_data_file);
  s.ft_data_file.reset();
  s.ft_validation.reset();
  s.ft_xborder_ok = false;
}

void FinetuneOps::ft_clear_validation() { reset_validation(edit()); }

void FinetuneOps::ft_open() {
  // Recipes are fetched only while the list is empty, so a failed fetch is tried again the next
  // time the page opens.
  if (s_.ft_recipes.empty()) {
    run_in_background(
        &d_, [] { return ft::finetune_recipes(); },
        [](Desktop& d, std::expected<std::vector<FtRecipe>, Message> recipes) {
          FinetuneState& s = d.get<FinetuneOps>().edit();
          if (recipes) {
            s.ft_recipes = std::move(*recipes);
            s.ft_error.reset();
          } else {
            s.ft_error = recipes.error();
          }
        });
  }
  if (const auto step = finetune::open_route(s_)) set_step(edit(), *step);
  // The poll of a job that has not ended gave up while the network failed, and its text asks the
  // user to come back once the network is: coming back follows the job again.
  if (poll_lost_ && *poll_lost_ == s_.ft_job_gen && s_.ft_job && !s_.ft_job->ended()) {
    // The mark is cleared so that opening the page again does not start a second loop for the same
    // job. The failure count starts again at 0.
    poll_lost_.reset();
    // Only the message of the lost poll is cleared; an error from another action stays visible.
    if (s_.ft_error == Message::tr("finetune.err.poll_network")) edit().ft_error.reset();
    poll(s_.ft_job->id, s_.ft_job_gen, 0);
  }
  ft_refresh_models();
}

void FinetuneOps::ft_refresh_models() {
  run_in_background(
      &d_, [] { return ft::finetune_models(); },
      [](Desktop& d, std::expected<std::vector<FtModel>, Message> models) {
        FinetuneState& s = d.get<FinetuneOps>().edit();
        // A failed read keeps the models listed before and only sets the error beside them.
        if (!models) {
          s.ft_models_error = models.error();
          return;
        }
        s.ft_models = std::move(*models);
        s.ft_models_read = true;
        s.ft_models_error.reset();
        // Tuned models count among the models a capability can use.
        d.get<SelectionOps>().recompute_ready_count();
        d.get<EngineOps>().refresh();
      });
}

void FinetuneOps::ft_select_recipe(const std::string& id) {
  FinetuneState& s = edit();
  s.ft_recipe = id;
  // The old answer was given for another recipe; the chosen files are kept.
  reset_validation(s);
  s.ft_error.reset();
  set_step(s, FtStep::Detail);
}

void FinetuneOps::ft_goto(FtStep step) {
  FinetuneState& s = edit();
  // Going to the detail step keeps the validation, as that step works with it; any other step
  // drops it together with its merged file.
  if (step != FtStep::Detail) reset_validation(s);
  set_step(s, step);
  s.ft_error.reset();
}

void FinetuneOps::ft_to_hub() {
  FinetuneState& s = edit();
  set_step(s, FtStep::Hub);
  s.ft_recipe.reset();
  s.ft_files.clear();
  reset_validation(s);
  s.ft_job.reset();
  s.ft_error.reset();
}

void FinetuneOps::ft_download_sample() {
  // One save at a time: the flag is raised before the work starts and lowered by the reply on
  // success and failure alike.
  if (s_.ft_sample_saving) return;
  const FtRecipe* recipe = finetune::selected_recipe(s_);
  // Without a selected recipe the sample is looked up with an empty input kind.
  serve::finetune::SampleFile sample =
      serve::finetune::sample_for(recipe ? std::string_view(recipe->input_kind) : "");
  edit().ft_sample_saving = true;
  // The folder is looked up and the file written on the work pool: a slow or failing disk holds
  // no paint.
  run_in_background(
      &d_,
      [sample = std::move(sample)]() -> std::expected<std::filesystem::path, std::string> {
        const auto folder = kelvarn_common::export_dir::current_for_write();
        if (!folder) return std::unexpected(folder.error().display());
        std::filesystem::path target = *folder / std::string(sample.name);
        // Written beside the target and renamed into place: a failed save leaves no torn sample
        // and an earlier copy of it as it was.
        if (auto written = dessaro_core::staged_file::replace_file(target, sample.bytes, 0644);
            !written)
          return std::unexpected(written.error().message());
        return target;
      },
      [](Desktop& d, std::expected<std::filesystem::path, std::string> saved) {
        FinetuneState& s = d.get<FinetuneOps>().edit();
        s.ft_sample_saving = false;
        if (!saved) {
          s.ft_error = i18n::Message::tr("finetune.err.sample")
                           .with_detail(i18n::Message::verbatim(std::move(saved.error())), " ");
          return;
        }
        s.ft_error.reset();
        open_file_url(QUrl::fromLocalFile(QString::fromStdString(saved->string()))
                          .toString(QUrl::FullyEncoded)
                          .toStdString());
      });
}

void FinetuneOps::ft_pick_terms() {
  // The desktop may be gone by the time the file dialog answers, so the callback holds a weak
  // pointer and checks it before use.
  QPointer<Desktop> weak(&d_);
  file_pick::pick_one_file(
      &d_, "app.dialog.ft_data", [weak](std::optional<file_pick::Entry> picked) {
        if (!picked || weak.isNull()) return;
        weak->get<FinetuneOps>().ft_add_file(std::move(picked->first), std::move(picked->second));
      });
}

void FinetuneOps::ft_add_file(std::string display, std::string path) {
  FinetuneState& s = edit();
  // Files are told apart by path, not by display name: two files of the same name in different
  // folders both stay, while the same path is added once. The path has to be compared before it is
  // moved into the list.
  const bool known = std::any_of(s.ft_files.begin(), s.ft_files.end(),
                                 [&](const auto& f) { return f.second == path; });
  if (!known) s.ft_files.emplace_back(std::move(display), std::move(path));
  reset_validation(s);
  s.ft_error.reset();
}

void FinetuneOps::ft_remove_terms_file(size_t index) {
  // An index past the end, such as one from a list that has since become shorter, is ignored.
  if (index >= s_.ft_files.size()) return;
  FinetuneState& s = edit();
  s.ft_files.erase(s.ft_files.begin() + static_cast<std::ptrdiff_t>(index));
  reset_validation(s);
}

void FinetuneOps::ft_set_xborder(bool ok) {
  // Consent can be given only for data that passed validation, and reset_validation takes it back
  // when that data changes.
  if (!s_.ft_validation || !s_.ft_validation->ok) return;
  edit().ft_xborder_ok = ok;
}

void FinetuneOps::ft_validate() {
  if (!finetune::may_validate(s_)) return;
  FinetuneState& s = edit();
  if (!s.ft_recipe || s.ft_files.empty()) {
    s.ft_error = Message::tr("finetune.err.need_recipe_terms");
    return;
  }
  // The reset has to come before the generation is read: it raises the counter, and the number
  // captured here must be the new one. If it goes from 4 to 5, this run carries 5 and a reply
  // still carrying 4 is dropped.
  reset_validation(s);
  const uint64_t gen = s.ft_val_gen;
  std::vector<std::string> paths;
  for (const auto& f : s.ft_files) paths.push_back(f.second);
  std::string kind;
  for (const FtRecipe& r : s.ft_recipes)
    if (r.id == *s.ft_recipe) kind = r.input_kind;
  // Joins the chosen files into one file for the recipe's input kind. On failure nothing has been
  // started, so ft_validating stays false.
  auto merged = ft::merge_data_files(paths, kind);
  if (!merged) {
    s.ft_error = Message::verbatim(merged.error());
    return;
  }
  s.ft_error.reset();
  s.ft_validating = true;
  // Carries the answer together with the merged file, which it owns until the state takes the file
  // over.
  struct Result {
    std::expected<FtValidation, Message> answer;
    std::string file;
    // A result that is dropped (stale, or the state is gone) takes its merged file with it.
    bool owns = true;
    Result(std::expected<FtValidation, Message> a, std::string f)
        : answer(std::move(a)), file(std::move(f)) {}
    // The moved-from object gives up ownership, so only the last holder removes the file, however
    // often the result is moved on its way to the UI thread.
    Result(Result&& o) noexcept : answer(std::move(o.answer)), file(std::move(o.file)) {
      o.owns = false;
    }
    ~Result() {
      if (owns && !file.empty()) remove_quietly(file);
    }
  };
  run_in_background(
      &d_,
      [recipe = *s.ft_recipe, file = *merged] {
        return Result(ft::finetune_validate(recipe, file), file);
      },
      [gen](Desktop& d, Result r) {
        FinetuneState& st = d.get<FinetuneOps>().edit();
        // Returning here destroys r, which removes the merged file of the stale run.
        if (st.ft_val_gen != gen) return;
        st.ft_validating = false;
        if (!r.answer) {
          st.ft_error = r.answer.error();
          return;
        }
        st.ft_xborder_ok = false;
        // Only a passed validation hands its file to the state, and owns is then cleared so that r
        // does not delete it. A rejected answer is still stored below to be shown, but its file
        // goes with r.
        if (r.answer->ok) {
          st.ft_data_file = r.file;
          r.owns = false;
        }
        st.ft_validation = std::move(*r.answer);
      },
      on_failure([gen](Desktop& d, const i18n::Message& why) {
        FinetuneState& st = d.get<FinetuneOps>().edit();
        // A failure of an outdated run must not lower the flag or set an error for the run that
        // replaced it.
        if (st.ft_val_gen != gen) return;
        st.ft_validating = false;
        st.ft_error = why;
      }));
}

void FinetuneOps::ft_confirm_submit() {
  // The validation, the data file and the recipe are dereferenced below without a check, so
  // may_submit must hold only when all three are set.
  if (!finetune::may_submit(s_)) return;
  FinetuneState& s = edit();
  const std::string request_id = ft::new_request_id();
  // The estimate shown with the validation is sent along as the amount the user agreed to; it is
  // copied before the validation is cleared.
  const uint64_t confirmed = s.ft_validation->estimated_mc;
  const std::string file = *s.ft_data_file;
  const std::string recipe = *s.ft_recipe;
  s.ft_submitting = true;
  s.ft_error.reset();
  s.ft_job.reset();
  s.ft_validation.reset();
  s.ft_xborder_ok = false;
  // The background task now owns the file. Were the path left in the state, a reset_validation
  // during the submission would delete the file while it is being sent.
  s.ft_data_file.reset();
  // Raising the generation ends the poll loop of an earlier job and numbers the one started below.
  const uint64_t gen = ++s.ft_job_gen;
  run_in_background(
      &d_,
      [recipe, file, request_id, confirmed] {
        auto job = ft::finetune_submit(recipe, file, request_id, confirmed);
        // The file is removed whether or not the submission was accepted, so a new attempt needs a
        // new validation.
        remove_quietly(file);
        return job;
      },
      [gen](Desktop& d, std::expected<std::string, Message> job) {
        FinetuneOps& ops = d.get<FinetuneOps>();
        FinetuneState& st = ops.edit();
        st.ft_submitting = false;
        if (!job) {
          st.ft_error = job.error();
          return;
        }
        // A provisional job stands in until the first poll brings the real status.
        st.ft_job = FtJob{.id = *job, .status = "queued"};
        ops.set_step(st, FtStep::Progress);
        ops.poll(*job, gen, 0);
      },
      [gen](const Desktop& d) { return d.get<FinetuneOps>().state().ft_job_gen == gen; });
}

// One round of the status loop: ask, apply the answer, then schedule the next round after
// poll_period. The generation is checked here, because a timer may fire after a cancel, and again
// in the reply. The count of failures travels from round to round as an argument.
void FinetuneOps::poll(std::string job, uint64_t gen, int failures) {
  if (s_.ft_job_gen != gen) return;
  run_in_background(
      &d_, [job] { return ft::finetune_status(job); },
      [job, gen, failures](Desktop& d, std::expected<FtJob, Message> answer) {
        FinetuneOps& ops = d.get<FinetuneOps>();
        if (ops.state().ft_job_gen != gen) {
          // A cancel or a newer submission ended the loop while this request was out: the reply
          // is dropped, and the list is read again as at any other end of the loop.
          ops.ft_refresh_models();
          return;
        }
        const auto out = finetune::poll_outcome(answer, failures);
        // Giving up stops the timer chain but keeps the job. The stored generation lets ft_open
        // take up the same job again later.
        if (out.give_up) {
          ops.edit().ft_error = Message::tr("finetune.err.poll_network");
          ops.poll_lost_ = gen;
          return;
        }
        if (out.job) {
          // An answer without a job, as after a passing failure, leaves the last known status on
          // screen.
          FinetuneState& st = ops.edit();
          st.ft_job = out.job;
          // The reply is about the job asked after, whatever id it carries (none, or another):
          // the download and the cancel go on asking for that one.
          st.ft_job->id = job;
          if (out.set_error) {
            if (out.error)
              st.ft_error = Message::verbatim(*out.error);
            else
              st.ft_error.reset();
          }
        }
        if (out.step) {
          // Through the step change of the wizard, so the validation reset runs too.
          ops.ft_goto(*out.step);
        }
        // A finished loop schedules nothing more and reads the models again, since the job may
        // have added one.
        if (out.stop) {
          ops.ft_refresh_models();
          return;
        }
        after(d, ops.poll_period, [job, gen, f = out.failures](Desktop& desk) {
          desk.get<FinetuneOps>().poll(job, gen, f);
        });
      });
}

void FinetuneOps::ft_cancel_job() {
  if (!s_.ft_job) return;
  FinetuneState& s = edit();
  const std::string job = s.ft_job->id;
  // Drops the replies of the poll still out and of a submission in progress. The id is copied
  // above because the job is cleared next.
  const uint64_t gen = ++s.ft_job_gen;
  s.ft_job.reset();
  s.ft_submitting = false;
  set_step(s, FtStep::Hub);
  run_in_background(
      &d_, [job] { return ft::finetune_cancel(job); },
      [gen](Desktop& d, std::optional<Message> error) {
        FinetuneOps& ops = d.get<FinetuneOps>();
        // The wizard is back at the hub before the engine answers. A late error is shown only if
        // no newer submission has begun, as it would otherwise seem to concern that one.
        if (error && ops.state().ft_job_gen == gen) ops.edit().ft_error = std::move(error);
      });
}

void FinetuneOps::ft_delete_model(const std::string& id) {
  // The set of ids lets different models be deleted side by side while a second request for the
  // same one is ignored.
  if (s_.ft_deleting.contains(id)) return;
  edit().ft_deleting.insert(id);
  run_in_background(
      &d_, [id] { return ft::finetune_rm(id); },
      [id](Desktop& d, std::optional<Message> error) {
        FinetuneOps& ops = d.get<FinetuneOps>();
        ops.edit().ft_deleting.erase(id);
        if (error) ops.edit().ft_error = std::move(error);
        // The list is read again after a failure too, so it shows what the engine really holds.
        ops.ft_refresh_models();
      });
}

void FinetuneOps::ft_run_model(const std::string& model, const std::string& category) {
  // A category that belongs to a capability goes through the selection; any other model is just
  // loaded by the engine.
  if (const auto cap = data::domain::for_category(category)) {
    d_.get<SelectionOps>().start_using(*cap, model);
    return;
  }
  run_in_background(
      &d_, [model] { return ft::serve_load(model); },
      [](Desktop& d, std::optional<Message> error) {
        if (error) d.get<FinetuneOps>().edit().ft_error = std::move(error);
      });
}

void FinetuneOps::ft_download(const std::string& job) {
  // One download at a time: ft_dl_job stays set from here until the download ends, fails to start
  // or is cancelled.
  if (s_.ft_dl_job) return;
  FinetuneState& s = edit();
  s.ft_dl_job = job;
  s.ft_dl_pct = 0;
  s.ft_error.reset();
  const uint64_t gen = ++s.ft_dl_gen;
  run_in_background(
      &d_, [job] { return ft::finetune_download_spawn(job); },
      [gen](Desktop& d, std::expected<ft::FtDownload, std::error_code> started) {
        FinetuneOps& ops = d.get<FinetuneOps>();
        if (!started) {
          if (ops.state().ft_dl_gen != gen) return;
          FinetuneState& st = ops.edit();
          st.ft_dl_job.reset();
          st.ft_dl_pct.reset();
          st.ft_error = Message::tr("serve.err.unreachable_plain");
          return;
        }
        // The download was cancelled while the child was being started. The cancel found neither a
        // child in the slot nor a log path in the state, so the child is killed and reaped and its
        // log removed here.
        if (ops.state().ft_dl_gen != gen) {
          started->child.kill();
          (void)started->child.wait();
          remove_quietly(started->log.string());
          return;
        }
        // From here on the slot owns the child and the state names its log, so a cancel or the
        // tear-down can find both.
        ops.dl_slot.put(std::move(started->child));
        ops.edit().ft_dl_log = started->log.string();
        ops.dl_watch.emplace(started->log);
        after(d, ops.download_tick,
              [gen](Desktop& desk) { desk.get<FinetuneOps>().download_check(gen); });
      },
      on_failure([gen](Desktop& d, const i18n::Message& why) {
        FinetuneOps& ops = d.get<FinetuneOps>();
        if (ops.state().ft_dl_gen != gen) return;
        FinetuneState& st = ops.edit();
        st.ft_dl_job.reset();
        st.ft_dl_pct.reset();
        st.ft_error = why;
      }));
}

// Looks at the child once per download_tick without blocking the UI thread. It takes the child out
// of the slot and puts it back only if it is still running; an empty slot ends the loop.
void FinetuneOps::download_check(uint64_t gen) {
  if (s_.ft_dl_gen != gen) return;
  auto child = dl_slot.take();
  if (!child) return;
  auto status = child->try_wait();
  // The outer value tells whether the wait call worked, the inner one whether the child has
  // exited. A working call with no exit status means it is still running.
  if (status && !*status) {
    dl_slot.put(std::move(*child));
    if (dl_watch) {
      dl_watch->read(false);
      // The state is edited only when the percentage has changed, which spares a render on ticks
      // without progress.
      if (dl_watch->pct && dl_watch->pct != s_.ft_dl_pct) edit().ft_dl_pct = dl_watch->pct;
    }
    after(d_, download_tick, [gen](Desktop& desk) { desk.get<FinetuneOps>().download_check(gen); });
    return;
  }
  const bool success = status && *status && (*status)->success();
  // The wait itself failed, so it is unknown whether the child still runs; it is killed and
  // reaped, and the download counts as failed.
  if (!status) {
    child->kill();
    (void)child->wait();
  }
  dl_watch.reset();
  // The log is needed only to explain a failure. While it is being read ft_dl_job stays set, so no
  // other download can start unless this one is cancelled.
  if (success || !s_.ft_dl_log) {
    download_ended(gen, success, std::nullopt);
    return;
  }
  // The reason of a failure is the log's last error, read whole (a crash report's message stands
  // before its backtrace, which may be long): off the UI thread, as the log may be large.
  run_in_background(
      &d_, [log = *s_.ft_dl_log] { return serve::engine::kb::read_index_error(log); },
      [gen](Desktop& d, std::optional<std::string> message) {
        d.get<FinetuneOps>().download_ended(gen, false, std::move(message));
      });
}

void FinetuneOps::download_ended(uint64_t gen, bool success, std::optional<std::string> message) {
  // A cancel in the meantime has removed the log already, and a new download may use its name.
  if (s_.ft_dl_gen != gen) return;
  FinetuneState& s = edit();
  if (s.ft_dl_log) remove_quietly(*s.ft_dl_log);
  s.ft_dl_job.reset();
  s.ft_dl_pct.reset();
  s.ft_dl_log.reset();
  // Success closes the wizard and returns to the hub. A failure keeps the step, the files and the
  // job, so the download can be started again from there.
  if (success) {
    set_step(s, FtStep::Hub);
    s.ft_recipe.reset();
    s.ft_files.clear();
    s.ft_job.reset();
  } else {
    // An absent or empty reason falls back to the general download error.
    s.ft_error = message && !message->empty() ? Message::verbatim(*message)
                                              : Message::tr("finetune.err.download");
  }
  ft_refresh_models();
}

void FinetuneOps::ft_cancel_download() {
  FinetuneState& s = edit();
  // Raised first, so that a pending tick, a child still being started or a log still being read
  // finds itself outdated.
  ++s.ft_dl_gen;
  s.ft_dl_job.reset();
  s.ft_dl_pct.reset();
  // The child is stopped before its log is removed, so it cannot go on writing to it.
  dl_slot.kill_and_reap();
  if (s.ft_dl_log) remove_quietly(*s.ft_dl_log);
  s.ft_dl_log.reset();
  dl_watch.reset();
}

// Each call does one step, so the table of the tear-down decides when the child stops relative to
// the removal of files. The exchange empties the path as it is taken, which makes a repeated step
// harmless. State is changed directly, because edit() would ask for a render during the shutdown.
void FinetuneOps::tear_down(TearDownStep step) {
  if (step == TearDownStep::JobSlot) {
    dl_slot.kill_and_reap();
  } else if (step == TearDownStep::JobFiles) {
    if (auto log = std::exchange(s_.ft_dl_log, std::nullopt)) remove_quietly(*log);
  } else if (step == TearDownStep::DataFile) {
    if (auto file = std::exchange(s_.ft_data_file, std::nullopt)) remove_quietly(*file);
  }
}

}  // namespace vestral_desktop::app
