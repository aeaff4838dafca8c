#include "app/convo/ops.h"

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "app/catalog/ops.h"
#include "app/convo/media.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app/core/text_input.h"
#include "app/kb/ops.h"
#include "app/logs/ops.h"
#include "app/research/ops.h"
#include "app/selection/ops.h"
#include "app/selection/rules.h"
#include "app/stream/relay.h"
#include "data/domain.h"
#include "serve/runners.h"
#include "serve/vision_calls.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace cx = convo_export;
namespace chat = serve::chat;
using chat::StreamEvent;
using nav::Pane;

// One running turn: the request's fixed values and what the turn has seen. Touched on the UI
// thread only.
struct ConvoOps::TurnRun {
  Pane pane = Pane::Chat;
  std::uint64_t epoch = 0;
  std::uint64_t conversation = 0;
  std::optional<std::int64_t> session;
  std::string kind;
  std::string model;
  std::string question;
  history::ChatMedia media;
  bool video_attached = false;
  bool kb_requested = false;
  convo::TurnState turn;
};

// ---- Panes ----

Pane ConvoOps::active_convo() const {
  const auto& sel = d_.get<SelectionOps>().state();
  return convo::active_pane(d_.page(), sel.vision_tab,
                            selection::pick_research_tab(sel.research_tab));
}

std::string_view ConvoOps::input_id(Pane p) {
  switch (p) {
    case Pane::Vision:
      return "input-vision";
    case Pane::Science:
      return "input-science";
    case Pane::Chat:
      break;
  }
  return "input-chat";
}

// ---- A turn ----

void ConvoOps::do_chat() {
  const Pane p = active_convo();
  TextInput* in = d_.input(input_id(p));
  std::string question = in ? in->text().toStdString() : std::string();
  if (convo::is_blank(question)) {
    const auto& att = pane(p).attachments;
    if (att.empty()) return;
    bool video = false;
    for (const auto& a : att) video = video || a.is_video;
    question = std::string(i18n::tr(video ? "cap.vision.default_q_video" : "cap.vision.default_q"));
  }
  if (submit_convo(std::move(question)) && in) in->set_text(QString());
}

void ConvoOps::continue_convo() { submit_convo(std::string(i18n::tr("cap.chat.continue_prompt"))); }

bool ConvoOps::submit_convo(std::string question) {
  const Pane p = active_convo();
  if (pane(p).pending) return false;
  if (pane(p).truncated) edit();
  mut(p).truncated = false;
  const data::domain::Domain domain = convo::pane_domain(p);
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(domain)) {
    // No model is known for the pane at all: when the engine's model list could not be read,
    // that is why, and the pane says so instead of ignoring the click.
    const auto& fault = d_.get<CatalogOps>().list_error();
    if (fault && selection::gate_verdict(d_.get<SelectionOps>().picture(), domain) ==
                     selection::GateVerdict::Refuse)
      edit().convos[size_t(p)].note = *fault;
    return false;
  }

  // Size of the request: the text of the whole conversation and the media still sendable.
  std::vector<std::uint64_t> sizes;
  bool has_video = false;
  auto add_sizes = [&](const std::vector<VisionImage>& list) {
    for (const auto& m : list)
      if (m.data_url) {
        sizes.push_back(m.bytes);
        has_video = has_video || m.is_video;
      }
  };
  for (const auto& [i, list] : pane(p).msg_media) add_sizes(list);
  add_sizes(pane(p).attachments);
  if (auto note = convo::check_body(sizes, convo::text_bytes(pane(p), question))) {
    edit().convos[size_t(p)].note = std::move(*note);
    return false;
  }
  if (has_video && vision_video_ability() == convo::VideoAbility::No) {
    edit().convos[size_t(p)].note = i18n::Message::tr("cap.vision.video_needs_model_send");
    return false;
  }

  auto& s = edit().convos[size_t(p)];
  s.note.reset();
  s.messages.push_back({true, question});
  const size_t question_index = s.messages.size() - 1;

  auto run = std::make_shared<TurnRun>();
  std::vector<VisionImage> taken = std::exchange(s.attachments, {});
  for (const auto& m : taken) {
    if (!m.is_video)
      run->media.images.emplace_back(m.name, m.sha256);
    else if (!run->media.video)
      run->media.video = history::VideoRef{std::nullopt, m.name, m.sha256};
  }
  if (!taken.empty()) s.msg_media[question_index] = std::move(taken);

  serve::vision::MediaMap urls;
  for (const auto& [i, list] : s.msg_media)
    for (const auto& m : list)
      if (m.data_url) urls[i].push_back(m.data_url);

  std::vector<Turn> turns = s.messages;
  s.pending = true;
  s.readout.reset();
  convo::follow(s);

  const auto picture = d_.get<SelectionOps>().picture();
  run->pane = p;
  // The science pane asks the model of the research tab it sits on (its own slot), whatever that
  // gives; the other panes their domain's model.
  run->model = p == Pane::Science ? d_.get<ResearchOps>().research_tab_model()
                                  : selection::model_for(picture, convo::pane_domain(p));
  run->epoch = s.epoch;
  run->question = turns.empty() ? std::string() : turns.back().text;
  run->session = s.session_id;
  run->kind = std::string(s.kind);
  run->conversation = conversation_[size_t(p)];
  auto kb = d_.get<KbOps>().chat_kb_request(p);
  run->kb_requested = kb.has_value();

  stream::relay(d_,
                [p, model = run->model, turns = std::move(turns), urls = std::move(urls),
                 kb = std::move(kb)](chat::EventSender tx) mutable {
                  if (p == Pane::Vision)
                    serve::vision::chat_stream_vision(model, std::move(turns), std::move(urls),
                                                      std::move(tx));
                  else
                    chat::chat_stream_kb(model, std::nullopt, std::move(turns), 0, std::move(kb),
                                         std::move(tx));
                },
                {[run](Desktop& d, const stream::Events& evs) {
                   return d.get<ConvoOps>().on_events(*run, evs);
                 },
                 [run](Desktop& d) { d.get<ConvoOps>().finish_turn(run); }});
  return true;
}

bool ConvoOps::on_events(TurnRun& run, const std::vector<StreamEvent>& evs) {
  bool redraw = false;
  bool moved_on = false;
  for (const auto& ev : evs) {
    const auto out = convo::apply_event(mut(run.pane), run.turn, run.epoch, ev);
    if (!out.same_epoch) {
      moved_on = true;
      break;
    }
    redraw = redraw || out.redraw;
  }
  if (redraw) edit();
  return !moved_on;
}

void ConvoOps::finish_turn(const std::shared_ptr<TurnRun>& run) {
  ++turns_finished_;
  // A turn that asked knowledge bases and failed may have met one that changed or went away: the
  // list is read again, whatever became of the pane since.
  if (run->kb_requested && run->turn.errored) d_.get<KbOps>().refresh_kbs();
  const bool same = convo::end_turn(mut(run->pane), run->turn, run->epoch);
  if (same) edit();
  if (!convo::should_record(same, run->turn)) return;
  const auto& t = run->turn;
  RecordJob job;
  job.conversation = run->conversation;
  job.epoch = run->epoch;
  job.session = run->session;
  job.kind = run->kind;
  job.model = t.done_model.value_or(run->model);
  job.prompt = run->question;
  job.answer = t.reply;
  job.kb = t.done_kb;
  job.compressed = t.context_compressed;
  job.media = run->media;
  if (job.media.video) job.media.video->frames = t.done_frames;
  records_[size_t(run->pane)].jobs.push_back(std::move(job));
  run_next_record(run->pane);
}

// A pane's turns are written one after the other: a turn sent before the previous one's write
// came back carries no session yet and takes the one that write created, so one conversation
// never splits into two stored sessions.
void ConvoOps::run_next_record(Pane p) {
  RecordQueue& q = records_[size_t(p)];
  if (q.busy || q.jobs.empty()) return;
  q.busy = true;
  RecordJob job = std::move(q.jobs.front());
  q.jobs.pop_front();
  if (!job.session && q.last_conversation == job.conversation) job.session = q.last_id;
  if (!job.again) ++records_started_;
  const auto conversation = job.conversation;
  const auto epoch = job.epoch;
  struct Written {
    std::optional<std::int64_t> id;
    bool again = false;  // refused for a trouble that passes: nothing was written
  };
  auto shared = std::make_shared<const RecordJob>(std::move(job));
  run_in_background(
      &d_,
      [job = shared]() -> Written {
        auto turn = history::chat_turn(job->session, job->kind, job->model, job->prompt,
                                       job->answer, job->kb, job->compressed, job->media);
        if (!turn) return {job->session};
        const auto id = history::try_record(std::move(*turn));
        if (id) return {*id};
        return {job->session, id.error() && history::worth_writing_again(id.error()->kind)};
      },
      [p, conversation, epoch, shared](Desktop& d, Written written) {
        auto& ops = d.get<ConvoOps>();
        RecordQueue& rq = ops.records_[size_t(p)];
        if (const auto trouble = history::save_trouble(); trouble != ops.state().unsaved)
          ops.edit().unsaved = trouble;
        if (written.again) return ops.hold_record(p, *shared);
        const std::optional<std::int64_t> id = written.id;
        rq.busy = false;
        rq.held = false;
        rq.last_id = id;
        rq.last_conversation = conversation;
        if (ops.pane(p).epoch == epoch) {
          ops.edit().convos[size_t(p)].session_id = id;
          ops.refresh_convo_sessions_at(p);
        }
        ops.run_next_record(p);
      },
      // The turn is not stored yet: the page says so where its history lists, and it is written
      // again later.
      on_failure([p, shared](Desktop& d, const i18n::Message& m) {
        auto& ops = d.get<ConvoOps>();
        ops.edit().unsaved = history::Trouble{history::SaveTrouble::Failed, m.to_text()};
        ops.hold_record(p, *shared);
      }));
}

// Written again once the trouble is over (the other program lets go, the disk has room or works
// again); the pane's queue waits until then, and the page says why meanwhile.
void ConvoOps::hold_record(Pane p, RecordJob job) {
  RecordQueue& q = records_[size_t(p)];
  q.held = true;
  job.again = true;
  q.jobs.push_front(std::move(job));
  QTimer::singleShot(record_retry, &d_, [this, p] {
    records_[size_t(p)].busy = false;
    run_next_record(p);
  });
}

void ConvoOps::stop_convo() {
  auto& s = edit().convos[size_t(active_convo())];
  convo::stop(s);
}

void ConvoOps::bump_convo_epoch() {
  const Pane p = active_convo();
  convo::bump_epoch(edit().convos[size_t(p)]);
  if (p == Pane::Chat) d_.get<KbOps>().reset_chat_kb();
}

void ConvoOps::toggle_thinking(std::string key) {
  convo::toggle_thinking(edit().convos[size_t(active_convo())], key);
}

void ConvoOps::toggle_chat_kb_cites(std::size_t index) {
  auto& s = edit().convos[size_t(active_convo())];
  if (s.cites_open.erase(index)) return convo::let_go(s);
  s.cites_open.insert(index);
  if (index + 1 == s.messages.size())
    convo::follow(s);
  else
    convo::let_go(s);
}

void ConvoOps::jump_to_cite(std::uint64_t epoch, std::size_t index, std::uint64_t n) {
  const Pane p = active_convo();
  if (!convo::cite_exists(pane(p), epoch, index, n)) return;
  auto& m = edit().convos[size_t(p)];
  convo::start_cite_jump(m, epoch, index, n);
  const auto gen = m.cite_jump.generation;
  QTimer::singleShot(CITE_HIGHLIGHT, &d_, [this, p, gen] {
    if (pane(p).cite_jump.generation != gen || !pane(p).cite_jump.highlight) return;
    edit().convos[size_t(p)].cite_jump.highlight.reset();
  });
}

// ---- History ----

void ConvoOps::refresh_convo_sessions_at(Pane p) {
  const auto gen = list_gen_[size_t(p)].bump();
  const auto limit = pane(p).page_limit;
  run_in_background(
      &d_,
      [kinds = convo::pane_kinds(p), limit] { return history::list(kinds, std::int64_t(limit)); },
      [p, gen](Desktop& d, history::Listing listing) {
        auto& ops = d.get<ConvoOps>();
        // A slower, older refresh never overwrites a newer list.
        if (!ops.list_gen_[size_t(p)].is(gen)) return;
        auto& st = ops.edit();
        st.store_trouble = listing.trouble;
        st.store_read_only = listing.read_only;
        // A store that opens for writing again takes new turns: the last one's trouble is over,
        // unless turns still wait to be written again (they say when they are).
        const bool waiting =
            std::ranges::any_of(ops.records_, [](const RecordQueue& q) { return q.held; });
        if (!listing.trouble && st.unsaved && !waiting) st.unsaved.reset();
        // Sessions that could not be read are not gone: the list shown stays.
        if (!listing.read) return;
        auto& s = st.convos[size_t(p)];
        s.sessions = std::move(listing.sessions);
        s.sessions_total = std::max<std::uint64_t>(listing.total, s.sessions.size());
      },
      // The sessions shown stay; the page says the store failed.
      on_failure([p, gen](Desktop& d, const i18n::Message& m) {
        auto& ops = d.get<ConvoOps>();
        if (ops.list_gen_[size_t(p)].is(gen))
          ops.edit().store_trouble = history::Trouble{history::SaveTrouble::Failed, m.to_text()};
      }));
}

convo::VideoAbility ConvoOps::vision_video_ability() const {
  const auto pic = d_.get<SelectionOps>().picture();
  if (!pic.defaults) return convo::VideoAbility::Unknown;
  return convo::video_ability(
      data::domain::domain_model(data::domain::Domain::vision, *pic.defaults, pic.catalog),
      pic.catalog);
}

void ConvoOps::vision_tab_opened() {
  // On the vision page the tab is entered as the page is: entering it again (it is shown, so
  // nothing else happens) reads the sessions, follows the end and focuses the input.
  if (d_.page() == nav::Page::Ocr) return d_.navigate(d_.page());
  pane_shown(Pane::Vision);
}

void ConvoOps::preload_convo_sessions() {
  for (Pane p : {Pane::Chat, Pane::Vision, Pane::Science}) refresh_convo_sessions_at(p);
}

void ConvoOps::toggle_convo_history() {
  const Pane p = active_convo();
  auto& st = edit();
  st.history_open[size_t(p)] = !st.history_open[size_t(p)];
  if (st.history_open[size_t(p)]) {
    st.convos[size_t(p)].page_limit = 50;
    refresh_convo_sessions_at(p);
  }
}

void ConvoOps::more_convo_history() {
  const Pane p = active_convo();
  edit().convos[size_t(p)].page_limit += 50;
  refresh_convo_sessions_at(p);
}

void ConvoOps::pane_shown(Pane p) {
  refresh_convo_sessions_at(p);
  convo::follow(edit().convos[size_t(p)]);
}

void ConvoOps::restore_convo(std::int64_t id) {
  const Pane p = active_convo();
  auto& st = edit();
  auto& s = st.convos[size_t(p)];
  convo::bump_epoch(s);
  if (p == Pane::Chat) d_.get<KbOps>().reset_chat_kb();
  new_conversation(p);
  s.pending = true;
  st.history_open[size_t(p)] = false;
  const auto epoch = s.epoch;
  struct Loaded {
    history::Conversation convo;
    std::set<std::size_t> compressed;
    std::map<std::size_t, std::vector<history::MediaPlaceholder>> media;
  };
  run_in_background(
      &d_,
      [id]() -> std::optional<Loaded> {
        auto detail = history::load(id);
        if (!detail) return std::nullopt;
        return Loaded{history::detail_to_convo(*detail), history::detail_compressed(*detail),
                      history::detail_images(*detail)};
      },
      [p, id, epoch](Desktop& d, std::optional<Loaded> loaded) {
        auto& ops = d.get<ConvoOps>();
        if (ops.pane(p).epoch != epoch) return;
        auto& r = ops.edit().convos[size_t(p)];
        if (loaded) {
          r.messages = std::move(loaded->convo.messages);
          r.session_id = id;
          r.cites = std::move(loaded->convo.cites);
          r.compressed = std::move(loaded->compressed);
          r.msg_media.clear();
          for (auto& [i, list] : loaded->media)
            for (auto& m : list)
              r.msg_media[i].push_back(VisionImage{m.name, m.sha256, m.is_video, 0, nullptr});
        }
        r.pending = false;
        convo::follow(r);
      });
}

void ConvoOps::delete_convo_session(std::int64_t id) {
  const Pane p = active_convo();
  if (pane(p).session_id == id) {
    auto& s = edit().convos[size_t(p)];
    convo::bump_epoch(s);
    if (p == Pane::Chat) d_.get<KbOps>().reset_chat_kb();
    new_conversation(p);
    s.pending = false;
    s.messages.clear();
    s.session_id.reset();
  } else {
    edit();
  }
  run_in_background(
      &d_,
      [id] {
        history::delete_session(id);
        return 0;
      },
      [p](Desktop& d, int) { d.get<ConvoOps>().refresh_convo_sessions_at(p); },
      // The list is read again either way, so a session that stayed is shown again.
      on_failure([p](Desktop& d, const i18n::Message&) {
        d.get<ConvoOps>().refresh_convo_sessions_at(p);
      }));
}

void ConvoOps::new_convo() {
  const Pane p = active_convo();
  auto& st = edit();
  auto& s = st.convos[size_t(p)];
  convo::bump_epoch(s);
  if (p == Pane::Chat) d_.get<KbOps>().reset_chat_kb();
  new_conversation(p);
  s.pending = false;
  s.messages.clear();
  s.session_id.reset();
  st.history_open[size_t(p)] = false;
  refresh_convo_sessions_at(p);
}

void ConvoOps::clear_convo() {
  const Pane p = active_convo();
  auto& st = edit();
  auto& s = st.convos[size_t(p)];
  convo::bump_epoch(s);
  if (p == Pane::Chat) d_.get<KbOps>().reset_chat_kb();
  new_conversation(p);
  s.pending = false;
  s.messages.clear();
  const auto old = std::exchange(s.session_id, std::nullopt);
  st.history_open[size_t(p)] = false;
  run_in_background(
      &d_,
      [old] {
        if (old) history::delete_session(*old);
        return 0;
      },
      [p](Desktop& d, int) { d.get<ConvoOps>().refresh_convo_sessions_at(p); },
      // The list is read again either way, so a session that stayed is shown again.
      on_failure([p](Desktop& d, const i18n::Message&) {
        d.get<ConvoOps>().refresh_convo_sessions_at(p);
      }));
}

// ---- Export ----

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
        // Shown like any other file the client exports; a failure marks the control that asked,
        // through the one short-lived flash of copy, save and export controls.
        if (path)
          d.get<LogsOps>().reveal_export(std::filesystem::path(*path));
        else
          d.get<LogsOps>().flash_copy(element_id, false);
      });
}

}  // namespace vestral_desktop::app

// ---- Vision media ----

namespace vestral_desktop::app {

void ConvoOps::pick_vision_images() {
  file_pick::pick_files(&d_, CAN_VIDEO ? "app.dialog.vision_media" : "app.dialog.vision_images",
                        [this](file_pick::Paths paths) { add_vision_images(std::move(paths)); });
}

void ConvoOps::add_vision_images(std::vector<std::filesystem::path> paths) {
  using convo::Skipped;
  if (paths.empty()) return;
  const auto& vp = pane(Pane::Vision);
  auto loaded_attachment = [](const ConvoPane& p) {
    return std::any_of(p.attachments.begin(), p.attachments.end(),
                       [](const VisionImage& m) { return bool(m.data_url); });
  };
  const std::string_view one_video_reason =
      loaded_attachment(vp) ? "cap.vision.one_video" : "cap.vision.one_video_sent";
  bool has_media = loaded_attachment(vp);
  for (const auto& [i, list] : vp.msg_media)
    for (const auto& m : list) has_media = has_media || bool(m.data_url);

  // Videos are refused by name before anything is read. A model without a features list in the
  // catalog (ability unknown) is allowed.
  const bool allow_model = vision_video_ability() != convo::VideoAbility::No;
  std::vector<std::pair<std::size_t, std::filesystem::path>> kept;
  std::vector<std::pair<std::size_t, Skipped>> refused;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!convo::is_video_file(paths[i])) {
      kept.emplace_back(i, std::move(paths[i]));
      continue;
    }
    std::string_view reason;
    if (!CAN_VIDEO)
      reason = "cap.vision.video_mac_only";
    else if (!allow_model)
      reason = "cap.vision.video_needs_model";
    else if (has_media)
      reason = one_video_reason;
    if (reason.empty())
      kept.emplace_back(i, std::move(paths[i]));
    else
      refused.emplace_back(i, Skipped{i18n::Message::tr(std::string(reason)), reason});
  }

  run_in_background(
      &d_,
      [kept = std::move(kept)]() mutable {
        return convo::load_in_order(
            std::move(kept), "cap.vision.one_video", convo::is_video_file,
            [](const std::filesystem::path& p) { return convo::load(p, CAN_VIDEO); });
      },
      [refused = std::move(refused), loaded_attachment](
          Desktop& d, std::vector<std::pair<std::size_t, convo::Loaded>> loaded) mutable {
        auto& ops = d.get<ConvoOps>();
        auto& st = ops.edit();
        auto& p = st.convos[size_t(Pane::Vision)];
        auto sent_reason = [&] {
          return loaded_attachment(p) ? std::string_view("cap.vision.one_video")
                                      : std::string_view("cap.vision.one_video_sent");
        };
        auto holds_video = [&] {
          for (const auto& [i, list] : p.msg_media)
            for (const auto& m : list)
              if (m.data_url && m.is_video) return true;
          for (const auto& m : p.attachments)
            if (m.data_url && m.is_video) return true;
          return false;
        };
        for (auto& [index, entry] : loaded) {
          if (auto* s = std::get_if<Skipped>(&entry)) {
            if (s->reason == "cap.vision.one_video") {
              s->reason = sent_reason();
              s->note = i18n::Message::tr(std::string(s->reason));
            }
            refused.emplace_back(index, std::move(*s));
            continue;
          }
          auto& img = std::get<VisionImage>(entry);
          if (img.is_video) {
            if (!CAN_VIDEO || holds_video() || loaded_attachment(p)) {
              const std::string_view r = !CAN_VIDEO ? "cap.vision.video_mac_only" : sent_reason();
              refused.emplace_back(index, Skipped{i18n::Message::tr(std::string(r)), r});
              continue;
            }
          } else if (holds_video()) {
            refused.emplace_back(
                index, Skipped{i18n::Message::tr(std::string(sent_reason())), "image_after_video"});
            continue;
          }
          p.attachments.push_back(std::move(img));
        }
        p.note = convo::skipped_note_in_order(std::move(refused));
      },
      on_failure([](Desktop& d, const i18n::Message& why) {
        d.get<ConvoOps>().edit().convos[size_t(Pane::Vision)].note = why;
      }));
}

void ConvoOps::remove_vision_image(std::size_t index) {
  auto& p = edit().convos[size_t(Pane::Vision)];
  if (index < p.attachments.size())
    p.attachments.erase(p.attachments.begin() + std::ptrdiff_t(index));
  p.note.reset();
}

}  // namespace vestral_desktop::app
