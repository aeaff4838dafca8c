/*
 * Runs the self-check that stands between choosing a large model and downloading it: pick a
 * volume, check it, optionally measure its speed, accept the risk, confirm. Each check works in
 * the background on copied inputs and reports back by editing the shared state. A generation
 * number marks one opening of the self-check, and answers from an earlier opening are dropped. The
 * checking and probing flags keep user actions from overlapping, and volume_ok must be set again
 * by a fresh answer before the download can go ahead.
 */
#include "app/selfcheck/ops.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app/downloads/ops.h"
#include "app/selfcheck/rules.h"
#include "serve/notice.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace {

using serve::jobs::VolumeChoice;
namespace pf = serve::jobs::preflight;

// The pointer leads into the state's volume list, so callers copy what they need before they edit
// the state.
const VolumeChoice* find_volume(const SelfCheckState& s, const std::string& id) {
  for (const auto& v : s.volumes)
    if (v.id == id) return &v;
  return nullptr;
}

// `consent`: the terms the user agreed to before the first check; an engine that asks on every
// check would otherwise answer each later one with the terms again.
serve::jobs::Preflight check_volume(const std::string& model, const std::string& mount, bool speed,
                                    const std::vector<std::string>& consent) {
  // A terms notice here is only "not a frontier answer": the prompt belongs to the download.
  return serve::jobs::preflight_download(model, mount, speed, consent,
                                         [](const nlohmann::json&) { return true; });
}

i18n::Message no_response() { return i18n::Message::tr("models.selfcheck.recheck_no_response"); }

}  // namespace

// Starts from a blank state, so no acknowledgement, error or speed result carries over from an
// earlier model. The internal disk goes first, ahead of the volumes that the engine reported.
void SelfCheckOps::open_frontier(const std::string& model, const pf::Frontier& check,
                                 std::vector<VolumeChoice> engine_volumes,
                                 uint64_t model_size_bytes, bool experimental_model) {
  SelfCheckState& s = edit();
  s = SelfCheckState{};
  s.model = model;
  s.builtin_free_bytes = check.builtin_free_bytes;
  s.checks = selfcheck::items_of(check.checks);
  s.all_ok = check.all_ok;
  s.discrete_gpu = check.discrete_gpu;
  s.volumes.push_back(VolumeChoice::internal());
  for (auto& v : engine_volumes) s.volumes.push_back(std::move(v));
  s.selected = selfcheck::default_volume_choice(s.volumes, check.target);
  s.model_size_bytes = model_size_bytes;
  s.experimental_model = experimental_model;
  // The counter lives outside the state, so the reset above does not restart it. If the earlier
  // opening had 4, this one gets 5 and a late answer carrying 4 is ignored. It must be set before
  // the re-check below, which captures it.
  s.generation = ++SELFCHECK_GENERATION;
  if (s.selected) recheck_selected_volume();
}

void SelfCheckOps::set_risk_ack(bool ack) {
  if (s_.model && s_.risk_ack != ack) edit().risk_ack = ack;
}

void SelfCheckOps::select_frontier_volume(const std::string& id) {
  if (!s_.model || s_.checking || s_.probing) return;
  const VolumeChoice* v = find_volume(s_, id);
  // Only an online volume can be chosen, and choosing the selected one again does not start
  // another check.
  if (!v || v->status != "online" || s_.selected == id) return;
  edit().selected = id;
  recheck_selected_volume();
}

// Clears volume_ok before the work starts, so the download stays closed until this volume has
// passed. An earlier speed result is dropped too, since it need not hold for the volume now
// selected.
void SelfCheckOps::recheck_selected_volume() {
  if (!s_.model || s_.probing || !s_.selected) return;
  const VolumeChoice* v = find_volume(s_, *s_.selected);
  if (!v) return;
  const std::string mount = v->mount_point;
  SelfCheckState& s = edit();
  s.volume_ok = false;
  s.checking = true;
  s.speed_probed = false;
  selfcheck::reset_volume_checks(s.checks);
  s.error.reset();
  const uint64_t gen = s.generation;
  const std::string selected = *s.selected;
  run_in_background(
      &d_,
      [model = *s.model, mount, consent = notice::cli_args()] {
        return check_volume(model, mount, false, consent);
      },
      [gen, selected](Desktop& d, serve::jobs::Preflight answer) {
        SelfCheckOps& ops = d.get<SelfCheckOps>();
        const SelfCheckState& cur = ops.state();
        // A changed opening or selection means that this answer is out of date. It leaves the
        // checking flag alone, because the check started for the new selection clears it.
        if (!cur.model || cur.generation != gen || cur.selected != selected) return;
        SelfCheckState& st = ops.edit();
        st.checking = false;
        if (const auto* f = std::get_if<pf::Frontier>(&answer)) {
          st.all_ok = f->all_ok;
          st.checks = selfcheck::items_of(f->checks);
          const auto fails = selfcheck::volume_failures(st.checks, selected == "internal");
          // The volume passes only if the failures could be worked out and there are none; a
          // missing result counts as not passed.
          st.volume_ok = fails && fails->empty();
        } else {
          // Any answer other than a frontier result lands here, a terms notice included.
          st.error = no_response();
        }
      },
      on_failure([gen, selected](Desktop& d, const i18n::Message& why) {
        SelfCheckOps& ops = d.get<SelfCheckOps>();
        const SelfCheckState& cur = ops.state();
        if (!cur.model || cur.generation != gen || cur.selected != selected) return;
        SelfCheckState& st = ops.edit();
        st.checking = false;
        st.error = why;
      }));
}

// Needs a volume that has already passed the plain check. volume_ok stays set while the probe
// runs, so the probing flag is what holds back the download meanwhile.
void SelfCheckOps::probe_disk_speed() {
  if (!s_.model || s_.probing || s_.checking || !s_.volume_ok || !s_.selected) return;
  const VolumeChoice* v = find_volume(s_, *s_.selected);
  if (!v) return;
  const std::string mount = v->mount_point;
  SelfCheckState& s = edit();
  s.probing = true;
  s.speed_probed = false;
  s.error.reset();
  const uint64_t gen = s.generation;
  const std::string selected = *s.selected;
  run_in_background(
      &d_,
      [model = *s.model, mount, consent = notice::cli_args()] {
        return check_volume(model, mount, true, consent);
      },
      [gen, selected](Desktop& d, serve::jobs::Preflight answer) {
        SelfCheckOps& ops = d.get<SelfCheckOps>();
        if (!ops.state().model || ops.state().generation != gen) return;
        SelfCheckState& st = ops.edit();
        // Cleared before the selection is compared: the probe has ended either way, and a flag
        // left set would block every later check. Only the measured results depend on the volume
        // still being selected.
        st.probing = false;
        if (st.selected != selected) return;
        if (const auto* f = std::get_if<pf::Frontier>(&answer)) {
          st.checks = selfcheck::items_of(f->checks);
          const auto fails = selfcheck::volume_failures(st.checks, selected == "internal");
          st.volume_ok = fails && fails->empty();
          st.speed_probed = true;
        } else {
          st.error = no_response();
        }
      },
      on_failure([gen](Desktop& d, const i18n::Message& why) {
        SelfCheckOps& ops = d.get<SelfCheckOps>();
        if (!ops.state().model || ops.state().generation != gen) return;
        SelfCheckState& st = ops.edit();
        st.probing = false;
        st.error = why;
      }));
}

void SelfCheckOps::pick_frontier_volume() {
  if (!s_.model || s_.checking || s_.probing) return;
  // Taken before the dialog opens. If the self-check is closed or reopened while the user browses,
  // register_volume sees a different generation and ignores the folder. A cancelled dialog changes
  // nothing.
  const uint64_t gen = s_.generation;
  file_pick::pick_one_dir(&d_, "app.dialog.frontier_volume",
                          [this, gen](std::optional<std::string> folder) {
                            if (folder) register_volume(gen, *folder);
                          });
}

void SelfCheckOps::register_volume(uint64_t generation, const std::string& folder) {
  if (!s_.model || s_.generation != generation) return;
  // Remembered because a failed registration leaves the old volume selected, and its earlier
  // result then applies again.
  const bool was_ok = s_.volume_ok;
  SelfCheckState& s = edit();
  s.volume_ok = false;
  s.checking = true;
  s.error.reset();
  struct Registered {
    std::expected<VolumeChoice, i18n::Message> volume;
    std::vector<VolumeChoice> listed;
  };
  run_in_background(
      &d_,
      [folder] {
        Registered r{serve::jobs::register_frontier_volume(folder), {}};
        // Without a registered volume there is nothing to look for, so the listing is skipped.
        if (!r.volume) return r;
        const auto lacks = [&] {
          // An empty list does not count as lacking the volume and causes no retry. Only a list
          // that holds other volumes but not the new one leads to the wait.
          return !r.listed.empty() &&
                 std::none_of(r.listed.begin(), r.listed.end(),
                              [&](const VolumeChoice& v) { return v.id == r.volume->id; });
        };
        r.listed = serve::jobs::frontier_volumes();
        // The engine may list a fresh drive a moment later: one retry after a second.
        if (lacks()) {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          r.listed = serve::jobs::frontier_volumes();
        }
        return r;
      },
      [generation, was_ok](Desktop& d, Registered r) {
        SelfCheckOps& ops = d.get<SelfCheckOps>();
        if (!ops.state().model || ops.state().generation != generation) return;
        SelfCheckState& st = ops.edit();
        if (!r.volume) {
          st.checking = false;
          st.error = r.volume.error();
          st.volume_ok = was_ok;
          return;
        }
        auto list = selfcheck::volumes_after_register(std::move(r.listed), *r.volume);
        // The registration itself worked, but no usable list came of it, so the old selection and
        // its result are kept.
        if (!list) {
          st.checking = false;
          st.volume_ok = was_ok;
          st.error = i18n::Message::tr("models.selfcheck.vol_registered_not_listed");
          return;
        }
        // The list has to be replaced before the re-check, which looks the new id up in it and
        // would return without checking if it were absent.
        st.volumes = std::move(*list);
        st.selected = r.volume->id;
        // The re-check keeps `checking` set until it returns.
        st.checking = false;
        ops.recheck_selected_volume();
      },
      on_failure([generation, was_ok](Desktop& d, const i18n::Message& why) {
        SelfCheckOps& ops = d.get<SelfCheckOps>();
        if (!ops.state().model || ops.state().generation != generation) return;
        SelfCheckState& st = ops.edit();
        st.checking = false;
        st.error = why;
        st.volume_ok = was_ok;
      }));
}

void SelfCheckOps::confirm_selfcheck_download() {
  // The checking flag needs no test here, because both a re-check and a registration clear
  // volume_ok when they set it. A speed probe does not, so probing is tested by name.
  if (!s_.model || !s_.all_ok || !s_.risk_ack || !s_.volume_ok || s_.probing) return;
  // While another download runs the pipeline refuses and the self-check stays open.
  if (d_.get<DownloadsOps>().in_flight()) return;
  // The pipeline closes the self-check when it takes the download.
  // Copies: the pipeline clears this state before it reads its arguments.
  const std::string model = *s_.model;
  const std::optional<std::string> volume = s_.selected;
  d_.get<DownloadsOps>().download_model_inner(model, true, true, volume);
}

}  // namespace vestral_desktop::app
