/*
 * Takes a translation from the input box to the output and keeps the language pair fit for the
 * model. do_translate() settles the languages, raises the generation and hands the request to the
 * relay; batches return through run_events() and the end through run_end(), each carrying the
 * generation it was started with. A run is cut off by raising that number, not by interrupting its
 * thread. Choices of a language go through set_pair(), while the automatic flip and frame() write
 * the pair directly and leave the remembered foreign language alone.
 */
#include "app/translate/ops.h"

#include <QPointer>
#include <QTimer>

#include "app/catalog/ops.h"
#include "app/convo/history.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/finetune/ops.h"
#include "app/selection/ops.h"
#include "app/selection/rules.h"
#include "app/stream/relay.h"
#include "data/kb.h"
#include "serve/translate_calls.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace tl = data::translate_langs;
using data::domain::Domain;

namespace {

constexpr int NOTICE_MS = 4000;

// What one run sent; what came back grows in the state's output.
struct Run {
  std::string model;
  std::string text;
  std::string target;
  std::optional<std::string> source;
  // The value of the state's gen when the run began; batches and the end step are refused once the
  // two differ.
  uint64_t gen = 0;
};

// Also called after a refused batch, so run_end() comes first: a stopped run must leave no
// history. Failed and blank replies are not recorded either.
void end_run(Desktop& d, const std::shared_ptr<const Run>& run) {
  TranslateOps& ops = d.get<TranslateOps>();
  if (!ops.run_end(run->gen)) return;
  const stream::Answer& answer = ops.state().output;
  if (answer.error() || dessaro_core::text::trim(answer.text()).empty()) return;
  // The text is copied into the task, because the next run may clear the answer while the write is
  // still going on.
  run_in_background(
      &d,
      [run, tokens = answer.text()] {
        history::record_translate(run->model, run->text, tokens, run->source, run->target);
        return true;
      },
      [](Desktop&, bool) {},
      // The translation stays on the page; a history write says nothing of its own.
      on_failure([](Desktop&, const i18n::Message&) {}));
}

// The run's request on a thread of its own; what has arrived reaches the output in place, a batch
// at a time, on the UI thread.
void start_run(Desktop& d, std::shared_ptr<const Run> run) {
  stream::relay(d,
                [run](serve::chat::EventSender tx) {
                  serve::translate::translate_stream(run->model, run->text, run->target,
                                                     run->source, std::move(tx));
                },
                {[gen = run->gen](Desktop& desk, const stream::Events& events) {
                   return desk.get<TranslateOps>().run_events(gen, events);
                 },
                 [run](Desktop& desk) { end_run(desk, run); }});
}

}  // namespace

// A missing input reads as empty text, on which do_translate() sends nothing.
std::string TranslateOps::input_text() const {
  const TextInput* in = d_.input("input-translate-source");
  return in ? in->text().toStdString() : std::string();
}

std::string TranslateOps::capability_model() const {
  const auto p = d_.get<SelectionOps>().picture();
  return data::domain::domain_model(Domain::translate, *p.defaults, p.catalog);
}

std::string TranslateOps::request_model() const {
  return selection::model_for(d_.get<SelectionOps>().picture(), Domain::translate);
}

std::optional<translate::MetaSrc> TranslateOps::meta_src() const {
  return translate::meta_src(d_.get<CatalogOps>().state().models,
                             d_.get<FinetuneOps>().state().ft_models, request_model(),
                             capability_model());
}

void TranslateOps::do_translate() {
  if (s_.running) return;
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(Domain::translate)) return;
  const std::string text = input_text();
  if (dessaro_core::text::trim(text).empty()) return;
  // Has to come before the target is read below, so that this request already goes to the new one.
  if (auto_flip_target(text)) d_.notify();
  const std::string model = request_model();
  const auto src = meta_src();
  const std::optional<data::kb::TranslationMeta> meta =
      src ? std::optional(*src->meta) : std::nullopt;
  const std::string target = data::kb::effective_translate_tgt(meta, s_.target);
  // A chosen source is passed on only when the language list is the requested model's own; with
  // the list borrowed from the capability model it goes as none.
  const auto langs = serve::translate::request_langs(
      src.has_value(), target, src && src->own ? s_.source : std::nullopt, text);

  TranslateState& s = edit();
  s.running = true;
  // Late events of an earlier run carry a smaller number and are refused from here on, so they
  // can't land in the output cleared next.
  ++s.gen;
  s.output.clear();
  s.truncated = false;
  s.timings.reset();
  Q_EMIT d_.content_to_top();

  start_run(d_, std::make_shared<const Run>(Run{model, text, langs.target, langs.source, s.gen}));
}

// If run 5 is stopped, gen becomes 6 and the next run gets 7, so a late batch of run 5 matches
// neither. Its refusal makes the relay drop the receiving end.
void TranslateOps::stop() {
  TranslateState& s = edit();
  ++s.gen;
  s.running = false;
}

bool TranslateOps::run_events(uint64_t gen, const stream::Events& events) {
  if (!run_current(gen)) return false;
  // The output grows in place; the state is marked changed once for the batch.
  bool shown = false;
  // apply() stands left of the ||, so each event is applied even when an earlier one already
  // changed the text.
  for (const auto& ev : events) shown = s_.output.apply(ev) || shown;
  if (shown) edit();
  return true;
}

bool TranslateOps::run_end(uint64_t gen) {
  // Looking at gen alone is enough, because stop() raises it too.
  if (s_.gen != gen) return false;
  TranslateState& s = edit();
  s.running = false;
  // An error may follow an end event already applied, so the figures are dropped here rather than
  // trusted to be absent.
  const bool failed = s.output.error().has_value();
  s.truncated = !failed && s.output.truncated();
  s.timings = failed ? std::nullopt : s.output.timings();
  return true;
}

void TranslateOps::set_pair(const tl::LangPair& pair) {
  TranslateState& s = edit();
  // Remembers the last target other than "zh": going from "en" to "zh" keeps "en" as the foreign
  // side to return to.
  if (pair.target != "zh") s.foreign = pair.target;
  s.target = pair.target;
  s.source = pair.source;
}

void TranslateOps::swap_langs() {
  const std::string foreign = translate::foreign_code(s_, meta_src());
  set_pair(tl::swap({s_.target, s_.source}, tl::detect(input_text()), foreign));
}

void TranslateOps::choose_lang(bool target_side, const std::optional<std::string>& code) {
  const std::string foreign = translate::foreign_code(s_, meta_src());
  set_pair(tl::choose({s_.target, s_.source}, target_side, code, foreign));
  edit().picker = TranslatePicker::None;
}

// Works only while the source is left to detection. With target "en" and a text detected as "en",
// the target moves to the other side; foreign is not updated.
bool TranslateOps::auto_flip_target(const std::string& text) {
  if (s_.source) return false;
  const auto detected = tl::detect(text);
  if (!detected || *detected != s_.target) return false;
  const std::string candidate = tl::other_side(s_.target, translate::foreign_code(s_, meta_src()));
  // No other side to move to: false spares the callers a needless notify().
  if (candidate == s_.target) return false;
  edit().target = candidate;
  return true;
}

void TranslateOps::toggle_picker(bool target_side) {
  const TranslatePicker side = target_side ? TranslatePicker::Target : TranslatePicker::Source;
  if (s_.picker == side) {
    edit().picker = TranslatePicker::None;
    return;
  }
  TranslateState& s = edit();
  s.picker = side;
  ++s.picker_opened;
  // Cleared first, since the returns below would otherwise leave the row of an earlier opening in
  // place.
  s.picker_scroll_row.reset();
  if (TextInput* search = d_.input("input-lang-search")) {
    search->set_text({});
    search->setFocus();
  }
  // A source left to detection has no code, so no row is looked for and the scroll row stays
  // unset.
  const std::optional<std::string> code = target_side ? std::optional(s.target) : s.source;
  const auto src = meta_src();
  if (!code || !src) return;
  const auto rows = tl::all_rows(*src->meta, i18n::EN.load());
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].lang && rows[i].lang->code == *code) {
      s.picker_scroll_row = i;
      break;
    }
}

// Leaves running and gen alone: a run still going would fill the emptied output again, which is
// why the clear row reports busy meanwhile.
void TranslateOps::clear() {
  if (TextInput* in = d_.input("input-translate-source")) in->set_text({});
  TranslateState& s = edit();
  s.output.clear();
  s.truncated = false;
  s.timings.reset();
}

void TranslateOps::set_notice(std::string text) {
  TranslateState& s = edit();
  s.notice = std::move(text);
  // With a first notice at 0 s and a second at 3 s, the timer firing at 4 s holds an older number
  // and does nothing; the second goes at 7 s.
  const uint64_t mine = ++s.notice_gen;
  QPointer<Desktop> weak(&d_);
  QTimer::singleShot(NOTICE_MS, &d_, [weak, mine] {
    if (weak.isNull()) return;
    TranslateOps& ops = weak->get<TranslateOps>();
    // Counted even when a newer notice has taken over, so it tells timers run out, not notices
    // removed.
    ++ops.notice_ends_;
    // A newer notice keeps its own 4 s.
    if (ops.s_.notice_gen == mine) ops.edit().notice.reset();
  });
}

void TranslateOps::frame() {
  const auto src = meta_src();
  // Without a usable language list there is nothing to test against, and the pair stays as it is.
  if (!src) return;
  const bool en = i18n::EN.load();
  const auto& catalog = d_.get<CatalogOps>().state().models;
  const auto out = tl::normalize(*src->meta, {s_.target, s_.source}, [&](std::string_view code) {
    return translate::lang_name(*src->meta, catalog, code, en);
  });
  // This runs at every render, and edit() marks the state changed, so an unchanged pair must leave
  // before reaching it.
  if (out.pair == tl::LangPair{s_.target, s_.source}) return;
  {
    // set_pair() is not used here: it would replace the remembered foreign language with a
    // fallback the reader did not choose.
    TranslateState& s = edit();
    s.target = out.pair.target;
    s.source = out.pair.source;
  }
  if (out.notice)
    set_notice(
        i18n::trf("cap.translate.lang_fallback",
                  {{"from", out.notice->from},
                   {"to", out.notice->to ? *out.notice->to
                                         : std::string(i18n::tr("cap.translate.auto_detect"))}}));
}

}  // namespace vestral_desktop::app
