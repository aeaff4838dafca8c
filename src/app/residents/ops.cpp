/*
 * Saves and reads the residency setting and unloads residents, each on a background task whose
 * completion gets the Desktop back and edits ResidentsState there. Counters in that state decide
 * whose answer counts: write_seq and read_seq make a slow read lose against a save or a newer
 * read, while save_seq and note_seq let a timer clear only the outcome it was started for. The
 * saving and unloading flags go up before the task starts, so a second request of the same kind is
 * dropped until the completion lowers them.
 */
#include "app/residents/ops.h"

#include <QPointer>
#include <QTimer>
#include <functional>
#include <iostream>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/engine/ops.h"
#include "app/engine/rules.h"
#include "app/residents/rules.h"
#include "app/selection/ops.h"
#include "serve/argv.h"
#include "serve/residents.h"
#include "serve/runners.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace {
constexpr int SAVE_RESULT_MS = 1800;
constexpr int NOTE_MS = 8000;

// Runs `clear` after `ms` on the UI thread while the state still exists.
void later(Desktop& d, int ms, std::function<void(Desktop&)> clear) {
  // The QPointer turns null once the Desktop is destroyed, so the functor never touches a dead
  // object; the Desktop is also the timer's context, which ties the call to its thread.
  QPointer<Desktop> weak(&d);
  QTimer::singleShot(ms, &d, [weak, clear = std::move(clear)] {
    if (weak) clear(*weak);
  });
}
}  // namespace

void ResidentsOps::set_residency(const std::string& value) {
  // The comparison is with the set value, not the effective one. Before the first read there is
  // nothing to compare with, so any value is written.
  if (s_.saving || (s_.residency && s_.residency->first == value)) return;
  ResidentsState& s = edit();
  s.saving = true;
  // Raised here and again when the save ends: a read started before or during the save may have
  // caught the old value, and either step makes its number stale.
  ++s.write_seq;
  struct Saved {
    std::optional<i18n::Message> failure;
    std::optional<serve::residents::Residency> read;
  };
  run_in_background(
      &d_,
      [value] {
        Saved out;
        if (auto refused = serve::engine::refused_values({value})) {
          out.failure = *refused;
          return out;
        }
        auto run = serve::engine::engine_run({"config", "set", "residency", value});
        if (!run) {
          std::cerr << "[residency] 设置同时常驻失败：" << run.error() << "\n";
          out.failure = run.error();
          return out;
        }
        // Read back because the effective value can differ from the one just set. A failed read
        // leaves `read` empty and does not turn the save into a failure.
        out.read = serve::residents::config_residency();
        return out;
      },
      [value](Desktop& d, Saved out) {
        ResidentsOps& ops = d.get<ResidentsOps>();
        ResidentsState& st = ops.edit();
        st.saving = false;
        ++st.write_seq;
        if (!out.failure) {
          // Without a read-back the new value counts as set and the last known effective value
          // stays: ("a", "a") after saving "b" becomes ("b", "a"). With nothing known before, the
          // new value fills both halves.
          if (out.read)
            st.residency = std::pair{out.read->residency, out.read->residency_effective};
          else
            st.residency = std::pair{value, st.residency ? st.residency->second : value};
          st.save_result = true;
        } else {
          st.save_result = false;
        }
        const uint64_t seq = ++st.save_seq;
        later(d, SAVE_RESULT_MS, [seq](Desktop& d2) {
          ResidentsOps& o = d2.get<ResidentsOps>();
          // Two saves one second apart: the first timer finds save_seq one higher than its own and
          // leaves the second outcome its full time. The optional is tested for presence, so a
          // false outcome is cleared too.
          if (o.state().save_seq == seq && o.state().save_result) o.edit().save_result.reset();
        });
      },
      // A failed save: the choice shown stays, and the save says it failed.
      on_failure([](Desktop& d, const i18n::Message&) {
        ResidentsState& st = d.get<ResidentsOps>().edit();
        st.saving = false;
        ++st.write_seq;
        st.save_result = false;
        // Makes the timer of an earlier save miss, so it cannot wipe this failure.
        ++st.save_seq;
      }));
}

void ResidentsOps::refresh_residency() {
  const uint64_t write_seq = s_.write_seq;
  const uint64_t read_seq = ++s_.read_seq;  // no redraw: nothing on screen changed
  run_in_background(
      &d_, [] { return serve::residents::config_residency(); },
      [write_seq, read_seq](Desktop& d, std::optional<serve::residents::Residency> read) {
        ResidentsOps& ops = d.get<ResidentsOps>();
        const ResidentsState& st = ops.state();
        // A read is dropped when it failed, when a save is running, or when a save or a newer read
        // has begun since; otherwise an old value could overwrite the newer choice.
        if (!read || st.saving || st.write_seq != write_seq || st.read_seq != read_seq) return;
        ops.edit().residency = std::pair{read->residency, read->residency_effective};
      });
}

void ResidentsOps::unload_resident(std::optional<std::string> id) {
  if (s_.unloading) return;
  // A given id is taken as it is, without a look at the resident list. With no id and no status
  // the targets come out empty, and the call ends before the busy flag is set.
  const auto& residents = d_.get<EngineOps>().state().status;
  std::vector<std::string> targets =
      id ? std::vector<std::string>{*id}
         : residents::unload_all_targets(residents ? residents->residents : std::nullopt);
  if (targets.empty()) return;
  ResidentsState& s = edit();
  s.unloading = true;
  s.unload_note.clear();
  const auto op_gen = d_.get<EngineOps>().bump_op_gen();
  run_in_background(
      &d_, [targets] { return serve::residents::unload_models(targets); },
      [op_gen](Desktop& d, std::expected<serve::residents::Reply, i18n::Message> reply) {
        ResidentsOps& ops = d.get<ResidentsOps>();
        EngineOps& engine = d.get<EngineOps>();
        const auto& status = engine.state().status;
        // Taken at completion, so a model that has already left the list is labelled from the
        // catalog or by its id.
        const std::optional<std::vector<serve::Resident>> list =
            status ? status->residents : std::nullopt;
        const auto picture = d.get<SelectionOps>().picture();
        std::vector<i18n::Message> note;
        if (reply) {
          note = serve::residents::unload_note_lines(*reply, [&](const std::string& m) {
            return residents::note_label(m, selection::model_label(picture, m), list);
          });
        } else {
          note.push_back(i18n::Message::trf("engine.res.failed", {{"e", reply.error().to_text()}}));
        }
        ResidentsState& st = ops.edit();
        st.unloading = false;
        st.unload_note = std::move(note);
        const uint64_t seq = ++st.note_seq;
        // Only while no other engine operation has taken a newer generation. The second bump
        // outdates status reads begun before the unload finished, and the refresh then fetches the
        // list without the unloaded models.
        if (engine.state().engine_op_gen.is(op_gen)) {
          engine.bump_op_gen();
          engine.refresh();
        }
        later(d, NOTE_MS, [seq](Desktop& d2) {
          ResidentsOps& o = d2.get<ResidentsOps>();
          if (o.state().note_seq == seq && !o.state().unload_note.empty())
            o.edit().unload_note.clear();
        });
      });
}

}  // namespace vestral_desktop::app
