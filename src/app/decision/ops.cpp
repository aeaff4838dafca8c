/*
 * Carries one decision run from the page's inputs to an answer or an error in the state.
 * start_decision() checks the inputs and the model, then spawns the child in the background;
 * adopt() puts it in the slot and watches it, and finish() reads its logs and has the rules turn
 * them into an outcome. These steps share the state's counter, which each start and stop raises,
 * so a step that carries an older number does not touch the current run. Stopping moves the child
 * and its log names into a Taken, which is then reaped.
 */
#include "app/decision/ops.h"

#include <spdlog/spdlog.h>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/run_clock.h"
#include "app/defaults/ops.h"
#include "app/selection/ops.h"
#include "common/profile.h"
#include "serve/jobs.h"
#include "support/private_temp.h"
#include "support/read_file.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

using decision::DecisionKind;
using namespace std::chrono_literals;

namespace {

// An input that does not exist reads as empty text, the same as one left blank.
std::string text_of(const Desktop& d, std::string_view id) {
  const TextInput* in = d.input(id);
  return in ? in->text().toStdString() : std::string();
}

// A log that cannot be read counts as empty, so outcome_from finds no reply in it and reports a
// failure.
std::string read_all(const std::filesystem::path& p) {
  return dessaro_core::read_private(p).value_or(std::string());
}

}  // namespace

// Both names share one stem and differ in their endings, .out.log and .err.log. Without a stem
// there is no round and the caller gives up the run.
std::optional<DecisionRound> DecisionOps::round_for(uint64_t counter) {
  const auto stem = dessaro_core::private_temp::claim_stem(
      "orvalis-decision-", kelvarn_common::now_millis(), counter, ".out.log");
  if (!stem) return std::nullopt;
  return DecisionRound{stem->string() + ".out.log", stem->string() + ".err.log"};
}

void DecisionOps::start_decision() {
  if (s_.running) return;
  // The old answer goes before the new inputs are checked, so it cannot stand beside an error
  // about them.
  if (s_.result || s_.error) {
    DecisionState& s = edit();
    s.result.reset();
    s.error.reset();
  }
  const DecisionKind kind = s_.kind;
  // Noul has no options, so text left in the options box is not read and cannot fail the duplicate
  // check.
  const std::vector<std::string> options =
      kind == DecisionKind::Noul ? std::vector<std::string>{}
                                 : decision::option_lines(text_of(d_, "input-decision-options"));
  auto request = decision::build_request(kind, text_of(d_, "input-decision-context"),
                                         text_of(d_, "input-decision-question"), options);
  if (!request) {
    edit().error = i18n::Message::tr(std::string(decision::error_key(request.error())));
    return;
  }
  // Asked after the request was built, so faulty inputs are reported before the model is looked
  // at. A refusal returns with the run not yet started.
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(data::domain::Domain::decision)) return;
  const auto* slot = d_.get<DefaultsOps>().state().table.ability("decision");
  if (!slot || !slot->run_id || slot->run_id->empty()) {
    spdlog::warn("[decision] 能力矩阵的决策行没有默认模型 id");
    edit().error = i18n::Message::tr("cap.decision.retry");
    return;
  }
  const std::string model = *slot->run_id;

  DecisionState& s = edit();
  s.running = true;
  // The callbacks below carry this number; once a stop or a new start raises the counter, they no
  // longer match.
  const uint64_t gen = ++s.counter;
  s.error.reset();
  s.result.reset();
  s.started = std::chrono::steady_clock::now();
  const auto round = round_for(gen);
  if (!round) {
    spdlog::warn("[decision] 起决策子进程失败 error=private temp folder");
    s.running = false;
    s.started.reset();
    s.error = i18n::Message::tr("cap.decision.retry");
    return;
  }
  // Recorded before the child exists, so a stop during the spawn already knows which logs to hand
  // over.
  s.run_files = *round;
  shown_secs_ = 0;

  struct Spawned {
    std::optional<dessaro_core::process::Child> child;
    std::string error;
  };
  run_in_background(
      &d_,
      [model, req = std::move(*request), files = *round] {
        auto child = serve::jobs::decision_spawn(model, req, {files.out, files.err});
        if (!child) {
          // With no child to adopt, nothing will read these logs, so they are removed here.
          serve::jobs::remove_quietly({files.out, files.err});
          return std::make_shared<Spawned>(Spawned{std::nullopt, child.error().message()});
        }
        return std::make_shared<Spawned>(Spawned{std::move(*child), {}});
      },
      [gen, files = *round, options, kind](Desktop& d, std::shared_ptr<Spawned> spawned) {
        d.get<DecisionOps>().adopt(gen, std::move(spawned->child), files, options, kind,
                                   spawned->error);
      },
      on_failure([gen, files = *round, options, kind](Desktop& d, const i18n::Message& why) {
        serve::jobs::remove_quietly({files.out, files.err});
        d.get<DecisionOps>().adopt(gen, std::nullopt, files, options, kind, why.to_text());
      }));
}

// Takes over the spawned child on the UI thread, or turns a failed spawn into the page's error.
// The counter is checked first: stop() found the slot empty if it ran during the spawn, so a late
// child has to be reaped from here.
void DecisionOps::adopt(uint64_t gen, std::optional<dessaro_core::process::Child> child,
                        DecisionRound round, std::vector<std::string> options, DecisionKind kind,
                        std::string spawn_error) {
  if (s_.counter != gen) {
    // Stopped or replaced while starting: the child and its logs go to the reaper.
    reap_later(Taken{std::move(child), {round.out, round.err}});
    return;
  }
  if (!child) {
    spdlog::warn("[decision] 起决策子进程失败 error={}", spawn_error);
    DecisionState& s = edit();
    s.running = false;
    s.started.reset();
    s.run_files.reset();
    s.error = i18n::Message::tr("cap.decision.retry");
    return;
  }
  // The pid is read before the child is moved into the slot, since the watch needs both the slot
  // and the pid.
  const pid_t pid = child->pid();
  slot_.put(std::move(*child));
  watch_job(
      &d_, slot_, pid, 200ms, [this, gen] { return s_.counter == gen; },
      [this, gen, round, options, kind](JobEnd end) {
        finish(gen, std::move(end), round, options, kind);
      },
      seconds_redraw(d_, s_.started, shown_secs_));
}

// Reads and judges the logs in the background, then writes the outcome on the UI thread. The logs
// are removed once both are read, before the outcome is worked out.
void DecisionOps::finish(uint64_t gen, JobEnd end, DecisionRound round,
                         std::vector<std::string> options, DecisionKind kind) {
  // A job end without an exit status counts as a failure.
  const bool success = end && end->success();
  run_in_background(
      &d_,
      [round, opts = std::move(options), kind, success] {
        const std::string out = read_all(round.out);
        const std::string err = read_all(round.err);
        serve::jobs::remove_quietly({round.out, round.err});
        return decision::outcome_from(out, err, opts, kind, success);
      },
      [](Desktop& d, std::expected<decision::DecisionResult, i18n::Message> outcome) {
        DecisionState& s = d.get<DecisionOps>().edit();
        s.running = false;
        s.started.reset();
        s.run_files.reset();
        if (outcome)
          s.result = std::move(*outcome);
        else
          s.error = std::move(outcome.error());
      },
      [gen](const Desktop& d) { return d.get<DecisionOps>().state().counter == gen; });
}

// Ends the run in the state and hands its child and logs to the caller, who must reap them. The
// result and the error are left to the caller. With no run going it still raises the counter and
// returns no files.
Taken DecisionOps::stop() {
  DecisionState& s = edit();
  ++s.counter;
  s.running = false;
  s.started.reset();
  Taken taken{slot_.take(), {}};
  if (s.run_files) {
    taken.files = {s.run_files->out, s.run_files->err};
    s.run_files.reset();
  }
  return taken;
}

void DecisionOps::cancel_decision() {
  if (!s_.running) return;
  Taken taken = stop();
  edit().error = i18n::Message::tr("cap.decision.stopped");
  reap_later(std::move(taken));
}

void DecisionOps::clear_decision() {
  Taken taken = stop();
  DecisionState& s = edit();
  // Cleared before the inputs are emptied, so an edit event from set_text finds no answer or error
  // left to drop.
  s.result.reset();
  s.error.reset();
  for (const auto id :
       {"input-decision-context", "input-decision-question", "input-decision-options"})
    if (TextInput* in = d_.input(id)) in->set_text({});
  reap_later(std::move(taken));
}

void DecisionOps::set_decision_kind(DecisionKind kind) {
  // The kind is fixed while a run is going. A real change drops the old answer, which was given
  // for the other kind.
  if (s_.running || s_.kind == kind) return;
  DecisionState& s = edit();
  s.kind = kind;
  s.result.reset();
  s.error.reset();
}

bool DecisionOps::on_input_edited() {
  if (s_.running || (!s_.result && !s_.error)) return false;
  DecisionState& s = edit();
  s.result.reset();
  s.error.reset();
  return true;
}

// At exit the reap runs here, on the UI thread, so nothing is left running behind the client.
void DecisionOps::end_run() {
  // Raising the counter makes callbacks still on their way outdated before the child and its logs
  // are taken.
  ++s_.counter;
  s_.running = false;
  Taken taken{slot_.take(), {}};
  if (s_.run_files) taken.files = {s_.run_files->out, s_.run_files->err};
  s_.run_files.reset();
  taken.reap();
}

}  // namespace vestral_desktop::app
