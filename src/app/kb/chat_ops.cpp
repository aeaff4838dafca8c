// Chat with knowledge bases: the choice and its support probe, digest generation and the digest
// viewer. Part of KbOps (its other half is in ops.cpp).
#include <QPointer>
#include <atomic>
#include <system_error>
#include <thread>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/ui_post.h"
#include "app/gen/runner.h"
#include "app/kb/chat_gen.h"
#include "app/kb/ops.h"
#include "app/selection/ops.h"
#include "app/selection/rules.h"
#include "data/domain.h"
#include "serve/chat_calls.h"
#include "serve/kb_commands.h"
#include "support/guarded_thread.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace {

namespace ek = serve::engine::kb;
using kb::DigestLoading;
using kb::DigestReady;
using kb::GenMsg;

// Each opening of the digest viewer takes the next number; a listing applies only to its own.
std::atomic<uint64_t> VIEW_SEQ{0};

}  // namespace

void KbOps::refresh_chat_kb_support() {
  run_in_background(
      &d_, [] { return serve::chat::chat_kb_supported(); },
      [](Desktop& d, bool on) {
        KbOps& ops = d.get<KbOps>();
        if (ops.state().chat_kb_support != on) ops.edit().chat_kb_support = on;
      },
      // A check that could not run reads as a failed check: no knowledge base on chat.
      on_failure([](Desktop& d, const i18n::Message&) {
        KbOps& ops = d.get<KbOps>();
        if (ops.state().chat_kb_support) ops.edit().chat_kb_support = false;
      }));
}

void KbOps::toggle_kb_picker() { edit().kb_picker_open = !s_.kb_picker_open; }

void KbOps::toggle_kb_digest() { edit().kb_digest = !s_.kb_digest; }

void KbOps::choose_chat_kb(std::optional<kb::KbPick> pick) {
  KbState& s = edit();
  if (!pick) s.kb_digest = false;
  s.kb_pick = pick;
  s.kb_picker_open = false;
  // An open view lists the former pick's knowledge bases, so it cannot stay.
  s.kb_view.reset();
}

void KbOps::choose_chat_kb_empty() {
  if (s_.kb_picker_open) edit().kb_picker_open = false;
  d_.navigate(nav::Page::Embed);
}

void KbOps::reset_chat_kb() {
  // With nothing set there is no edit. A running generation is not among these fields: it goes on
  // and can still leave its note afterwards.
  if (!s_.kb_pick && !s_.kb_digest && !s_.kb_picker_open && !s_.kb_gen_note && !s_.kb_view) return;
  KbState& s = edit();
  s.kb_pick.reset();
  s.kb_digest = false;
  s.kb_picker_open = false;
  s.kb_gen_note.reset();
  s.kb_view.reset();
}

std::optional<nlohmann::ordered_json> KbOps::chat_kb_request(nav::Pane pane) const {
  return kb::request_kb(pane, s_.chat_kb_support, s_.kb_pick, s_.kbs, s_.kb_digest);
}

std::string KbOps::chat_model() const {
  return selection::model_for(d_.get<SelectionOps>().picture(), data::domain::Domain::chat);
}

// ---- Digest generation ----

void KbOps::start_chat_kb_gen() {
  if (s_.kb_gen) return;
  auto ids = kb::target_ids(s_.kbs, s_.kb_pick);
  if (ids.empty()) return;
  std::string model = chat_model();
  if (model.empty()) {
    edit().kb_gen_note = i18n::Message::tr("chat.kb.gen_no_model");
    return;
  }
  const uint64_t gen = gen_seq_.bump();
  KbState& s = edit();
  s.kb_gen = KbGenRun{model, 0, ids.size(), 0, 0};
  s.kb_gen_note.reset();
  s.kb_view.reset();
  // Must come before the worker starts: run_gen compares this number before each knowledge base
  // and on a mismatch returns without Done, which would leave kb_gen set and block the next start.
  gen_child_->current.store(gen);
  QPointer<Desktop> weak(&d_);
  try {
    // The thread is detached, so it holds what it needs itself: its copy of gen_child_ keeps the
    // slot alive, while `weak` does not keep the Desktop alive.
    dessaro_core::guarded::start(
        [ids = std::move(ids), model = std::move(model), gen, child = gen_child_, weak] {
          kb::run_gen(ids, model, gen, child, [weak, gen](GenMsg msg) {
            post_to_ui(weak, [gen, msg = std::move(msg)](Desktop& d) {
              d.get<KbOps>().apply_gen(gen, msg);
            });
          });
        },
        // The run ends with the words of what failed.
        [weak, gen](const std::string& words) {
          GenMsg done{.kind = GenMsg::Kind::Done};
          done.failures.push_back(edge::failure_message(words));
          post_to_ui(weak, [gen, done](Desktop& d) { d.get<KbOps>().apply_gen(gen, done); });
        })
        .detach();
  } catch (const std::system_error& e) {
    // No worker: the run ends at once with the reason.
    GenMsg done{.kind = GenMsg::Kind::Done};
    done.failures.push_back(i18n::Message::verbatim(std::string(i18n::tr("kb.status.failed")) +
                                                    "\xEF\xBC\x88" + e.what() + "\xEF\xBC\x89"));
    // Applied directly, since there is no worker to post it; `gen` is still the live number, so
    // the check in apply_gen lets it through.
    apply_gen(gen, done);
  }
}

void KbOps::apply_gen(uint64_t gen, const GenMsg& msg) {
  // A message posted before a stop can arrive after it. The stop has counted the number up, so the
  // message is dropped and does not overwrite the stop's note.
  if (!gen_seq_.is(gen) || !s_.kb_gen) return;
  if (msg.kind == GenMsg::Kind::Progress) {
    KbGenRun& run = *edit().kb_gen;
    run.kb_index = msg.kb_index;
    run.files_done = msg.files_done;
    run.files_total = msg.files_total;
    return;
  }
  // Copied out before kb_gen is reset below. It is compared with the model chosen now, because the
  // choice may have changed during the run and the digests belong to the run's model.
  const std::string model = s_.kb_gen->model;
  const bool changed = chat_model() != model;
  const std::string label = selection::model_label(d_.get<SelectionOps>().picture(), model);
  KbState& s = edit();
  s.kb_gen.reset();
  s.kb_gen_note = kb::gen_outcome(msg.failures, changed, label, msg.left_out);
}

void KbOps::cancel_chat_kb_gen() {
  // The new number is stored before the slot is emptied. A worker about to put its child in checks
  // the number under the slot's lock, so the child is either already there for take() or refused.
  // In the reverse order it could slip in after take() and keep running.
  gen_child_->current.store(gen_seq_.bump());
  KbState& s = edit();
  s.kb_gen.reset();
  // The worker finds its child gone from the slot and returns without Done, so the note has to be
  // set here.
  s.kb_gen_note = i18n::Message::tr("chat.kb.gen_stopped");
  gen_job::reap(GenLeftovers{gen_child_->slot.take(), std::nullopt, std::nullopt});
}

// ---- Digest viewer ----

void KbOps::toggle_chat_kb_view() {
  // Closing works while loading too: the listing still runs, but its result finds no view with its
  // number and is dropped.
  if (s_.kb_view) {
    edit().kb_view.reset();
    return;
  }
  auto ids = kb::target_ids(s_.kbs, s_.kb_pick);
  if (ids.empty()) return;
  std::string model = chat_model();
  const auto no_model = i18n::Message::tr("chat.kb.gen_no_model");
  if (model.empty()) {
    edit().kb_gen_note = no_model;
    return;
  }
  KbState& s = edit();
  // Only the note about a missing model is cleared, as there is a model now; the outcome note of a
  // run stays.
  if (s.kb_gen_note == no_model) s.kb_gen_note.reset();
  const uint64_t seq = VIEW_SEQ.fetch_add(1) + 1;
  s.kb_view = DigestLoading{seq};
  // Each knowledge base of a listing that ended in an exception shows the words of it.
  DigestReady failed{seq, model, {}};
  // Filled before `ids` is moved into the job; the empty messages are placeholders that the
  // failure handler replaces.
  for (const int64_t id : ids) failed.lists.emplace_back(id, std::unexpected(i18n::Message()));
  run_in_background(
      &d_,
      [seq, ids = std::move(ids), model = std::move(model)] {
        DigestReady ready{seq, model, {}};
        for (const int64_t id : ids)
          ready.lists.emplace_back(id, ek::kb_digest_list(id, model, kb::digest_list_of));
        return ready;
      },
      [seq](Desktop& d, DigestReady ready) {
        KbOps& ops = d.get<KbOps>();
        const auto& view = ops.state().kb_view;
        const auto* loading = view ? std::get_if<DigestLoading>(&*view) : nullptr;
        // Closing and reopening the viewer during listing 1 leaves a view that loads number 2, so
        // the result of 1 is dropped here.
        if (!loading || loading->seq != seq) return;
        ops.edit().kb_view = std::move(ready);
      },
      on_failure([seq, failed = std::move(failed)](Desktop& d, const i18n::Message& why) mutable {
        KbOps& ops = d.get<KbOps>();
        const auto& view = ops.state().kb_view;
        const auto* loading = view ? std::get_if<DigestLoading>(&*view) : nullptr;
        if (!loading || loading->seq != seq) return;
        for (auto& [id, list] : failed.lists) list = std::unexpected(why);
        ops.edit().kb_view = std::move(failed);
      }));
}

}  // namespace vestral_desktop::app
