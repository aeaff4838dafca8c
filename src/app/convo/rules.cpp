/*
 * Keeps the bookkeeping of a conversation pane as free functions over ConvoPane and TurnState,
 * with no I/O or timers. A turn's stream events go through apply_event one by one, which writes
 * the transcript and collects the turn's results; end_turn and should_record then read those
 * results, so they belong after the last event. The pane's epoch ties the steps together: work
 * carrying an older epoch is refused and leaves the pane as it is. The rest works out citation
 * jumps, scroll requests, history captions, bubble widths and video support.
 */
#include "app/convo/rules.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "data/text.h"
#include "texts/i18n.h"
#include "texts/warning.h"

namespace vestral_desktop::app::convo {

using data::domain::Domain;
namespace chat = serve::chat;

std::vector<std::string> pane_kinds(nav::Pane pane) {
  switch (pane) {
    case nav::Pane::Chat:
      return {"chat", "code"};
    case nav::Pane::Vision:
      return {"vision"};
    case nav::Pane::Science:
      return {"science"};
  }
  return {};
}

Domain pane_domain(nav::Pane pane) {
  switch (pane) {
    case nav::Pane::Chat:
      return Domain::chat;
    case nav::Pane::Vision:
      return Domain::vision;
    case nav::Pane::Science:
      return Domain::research;
  }
  return Domain::chat;
}

// A Chat result is also the fallback for pages without a conversation, so it does not prove that
// one is on screen; show_active_pane therefore checks the page as well.
nav::Pane active_pane(nav::Page page, std::uint8_t vision_tab,
                      const std::optional<std::string>& research_tab_in_effect) {
  switch (page) {
    case nav::Page::Ocr:
    case nav::Page::Vision:
      return vision_tab != 0 ? nav::Pane::Vision : nav::Pane::Chat;
    case nav::Page::Research:
      return research_tab_in_effect == "science" ? nav::Pane::Science : nav::Pane::Chat;
    default:
      return nav::Pane::Chat;
  }
}

bool is_blank(std::string_view s) { return !data::text::has_visible(s); }

std::string keep_partial_with_error(std::string_view partial, std::string_view warning) {
  if (is_blank(partial)) return std::string(warning);
  // Trailing white space goes (Unicode white space, as the blank test counts it).
  const std::string_view trimmed = data::text::trim(partial);
  // The trimmed view points into partial, so the pointer difference plus its size gives the end of
  // the visible text while leading white space stays. For "  hi \n" that is 2 + 2 = 4, which keeps
  // "  hi".
  const auto end = size_t(trimmed.data() - partial.data()) + trimmed.size();
  std::string out(partial.substr(0, end));
  out += "\n\n";
  out += warning;
  return out;
}

std::string progress_text(const StreamEvent& ev) {
  if (const auto* kb = std::get_if<chat::KbProgress>(&ev)) {
    if (kb->files_total > 0 && kb->files_done < kb->files_total)
      return i18n::trf("chat.kb.digest_progress", {{"done", std::to_string(kb->files_done)},
                                                   {"total", std::to_string(kb->files_total)}});
    return std::string(i18n::tr("chat.kb.digest_working"));
  }
  if (const auto* p = std::get_if<chat::Prefill>(&ev)) {
    std::uint64_t pct = 0;
    if (p->total != 0) {
      constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
      // Saturates instead of letting the multiplication wrap. The result is capped at 99, so 1 of
      // 3 reads 33 and 3 of 3 still reads 99; a zero total reads 0.
      const std::uint64_t scaled = p->done > MAX / 100 ? MAX : p->done * 100;
      pct = std::min<std::uint64_t>(99, scaled / p->total);
    }
    return i18n::trf("chat.prefill_progress", {{"pct", std::to_string(pct)}});
  }
  if (std::holds_alternative<chat::ContextCompressing>(ev))
    return std::string(i18n::tr("chat.context_compressing"));
  return {};
}

namespace {

// Uses up the flag left by ContextCompressed once the turn's text is in place, because only then
// is the last message the answer to be marked.
void compression_mark(ConvoPane& pane, TurnState& turn) {
  if (!turn.compress_mark) return;
  turn.compress_mark = false;
  if (!pane.messages.empty()) pane.compressed.insert(pane.messages.size() - 1);
}

}  // namespace

// The first result is false only for a stale epoch. A turn has three states: nothing shown, a
// progress line shown (both flags set), or real text shown (reply_shown alone). Progress always
// sits in the last message, which lets later events overwrite or remove it.
EventOutcome apply_event(ConvoPane& pane, TurnState& turn, std::uint64_t epoch,
                         const StreamEvent& ev) {
  if (pane.epoch != epoch) return {false, false};
  auto& msgs = pane.messages;
  return std::visit(
      [&](const auto& e) -> EventOutcome {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, chat::Token>) {
          // Collects token text only, so progress lines and warnings never count as an answer in
          // should_record.
          turn.reply += e.text;
          // The first token replaces the progress line and later ones append: a progress line,
          // then "Hel" and "lo", ends as "Hello".
          if (turn.progress_shown) {
            turn.progress_shown = false;
            if (!msgs.empty()) msgs.back().text = e.text;
            pane.placeholder.reset();
          } else if (turn.reply_shown) {
            if (!msgs.empty()) msgs.back().text += e.text;
          } else {
            msgs.push_back({false, e.text});
            turn.reply_shown = true;
          }
          compression_mark(pane, turn);
          return {true, true};
        } else if constexpr (std::is_same_v<E, chat::Done>) {
          // Progress still showing here means no token arrived. The line is removed and
          // reply_shown cleared, otherwise the citations below would be attached to the message
          // before it.
          if (turn.progress_shown) {
            if (!msgs.empty()) msgs.pop_back();
            turn.reply_shown = false;
            turn.progress_shown = false;
            pane.placeholder.reset();
          }
          turn.done_frames = e.video_frames;
          turn.done_model = e.model;
          turn.done_truncated = e.truncated;
          turn.done_timings = e.timings;
          if (e.kb && turn.reply_shown && !msgs.empty()) {
            pane.cites[msgs.size() - 1] = *e.kb;
            turn.done_kb = e.kb;
          }
          return {true, false};
        } else if constexpr (std::is_same_v<E, chat::Error>) {
          // Read before the flag is cleared, since the choice between replacing and appending
          // further down depends on it.
          const bool had_progress = turn.progress_shown;
          turn.errored = true;
          turn.progress_shown = false;
          // The transcript is text (sent back, exported, copied): the message is worded as it
          // reaches the pane.
          const std::string warning = i18n::warning_line(e.message.to_text());
          if (!turn.reply_shown) {
            msgs.push_back({false, warning});
            turn.reply_shown = true;
          } else if (!msgs.empty()) {
            // A progress line is no answer: the warning takes its place, so it is never sent
            // back to the engine as if the model had said it.
            msgs.back().text =
                had_progress ? warning : keep_partial_with_error(msgs.back().text, warning);
          }
          compression_mark(pane, turn);
          pane.placeholder.reset();
          return {true, true};
        } else if constexpr (std::is_same_v<E, chat::KbProgress> ||
                             std::is_same_v<E, chat::Prefill> ||
                             std::is_same_v<E, chat::ContextCompressing>) {
          // Late progress must not overwrite an answer or warning that is already showing.
          if (turn.reply_shown && !turn.progress_shown) return {true, false};
          std::string text = progress_text(ev);
          if (turn.progress_shown) {
            if (!msgs.empty()) msgs.back().text = std::move(text);
          } else {
            msgs.push_back({false, std::move(text)});
            turn.reply_shown = true;
            turn.progress_shown = true;
            // Remembered so that stop can erase the line if the turn is cut short while it is
            // still only progress.
            pane.placeholder = msgs.size() - 1;
          }
          return {true, true};
        } else {
          // A new event type fails to compile until it gets a branch of its own.
          static_assert(std::is_same_v<E, chat::ContextCompressed>);
          turn.compress_mark = true;
          turn.context_compressed = true;
          return {true, false};
        }
      },
      ev);
}

// After an error the pane offers neither the truncated state nor timings, even if a Done event
// delivered them.
bool end_turn(ConvoPane& pane, const TurnState& turn, std::uint64_t epoch) {
  if (pane.epoch != epoch) return false;
  pane.pending = false;
  pane.truncated = turn.done_truncated && !turn.errored;
  pane.readout = turn.errored ? std::nullopt : turn.done_timings;
  ++pane.follow_ask.turns_ended;
  return true;
}

bool should_record(bool same_epoch, const TurnState& turn) {
  return same_epoch && !turn.errored && !is_blank(turn.reply);
}

// Drops what refers to the old transcript, much of it keyed by message index. The messages and
// pending are left alone, so the caller has to deal with those.
void bump_epoch(ConvoPane& pane) {
  pane.think_open.clear();
  pane.cites.clear();
  pane.placeholder.reset();
  pane.cites_open.clear();
  pane.cite_jump.highlight.reset();
  if (pane.cite_jump.target) {
    pane.cite_jump.target.reset();
    ++pane.cite_jump.generation;
  }
  pane.compressed.clear();
  pane.msg_media.clear();
  pane.note.reset();
  ++pane.epoch;
  pane.truncated = false;
  pane.readout.reset();
}

// Raising the epoch makes apply_event and end_turn refuse the rest of the turn, so pending has to
// be cleared here. Answer text that already arrived stays; only a progress line is erased.
void stop(ConvoPane& pane) {
  ++pane.epoch;
  pane.pending = false;
  const auto placeholder = std::exchange(pane.placeholder, std::nullopt);
  if (placeholder && *placeholder < pane.messages.size())
    pane.messages.erase(pane.messages.begin() + std::ptrdiff_t(*placeholder));
}

void toggle_thinking(ConvoPane& pane, const std::string& key) {
  if (!pane.think_open.erase(key)) pane.think_open.insert(key);
}

// The number rises on each request, so asking twice for the same thing still registers as a new
// request.
void follow(ConvoPane& pane) {
  pane.follow_ask.follow = true;
  ++pane.follow_ask.number;
}

void let_go(ConvoPane& pane) {
  pane.follow_ask.follow = false;
  ++pane.follow_ask.number;
}

// Ages round down to the largest whole unit: 5,400,000 ms gives 1 hour. Anything under a minute,
// including a time in the future, uses the "now" text.
std::string history_meta(const kelvarn_history::SessionSummary& s, std::int64_t now_ms) {
  const std::int64_t age = now_ms - s.updated_at;
  std::string_view key = "cap.convo.ago_now";
  std::int64_t n = 0;
  if (age >= 86'400'000) {
    key = "cap.convo.ago_day";
    n = age / 86'400'000;
  } else if (age >= 3'600'000) {
    key = "cap.convo.ago_hour";
    n = age / 3'600'000;
  } else if (age >= 60'000) {
    key = "cap.convo.ago_min";
    n = age / 60'000;
  }
  return i18n::trf(key, {{"n", std::to_string(n)}}) + " \u00B7 " +
         i18n::trf("cap.convo.msg_count", {{"n", std::to_string(s.message_count)}});
}

// Counts bytes, not characters. The question is added on top, so it must not be in the messages
// yet or it counts twice.
std::uint64_t text_bytes(const ConvoPane& pane, std::string_view question) {
  std::uint64_t n = question.size();
  for (const Turn& t : pane.messages) n += t.text.size();
  return n;
}

}  // namespace vestral_desktop::app::convo

namespace vestral_desktop::app::convo {

bool cite_exists(const ConvoPane& pane, std::uint64_t epoch, std::size_t index, std::uint64_t n) {
  if (epoch != pane.epoch) return false;
  const auto it = pane.cites.find(index);
  if (it == pane.cites.end()) return false;
  const auto& hits = it->second.hits;
  return std::any_of(hits.begin(), hits.end(), [&](const auto& h) { return h.n == n; });
}

// Nothing changes unless the citation exists in this epoch. Following is released so that the end
// of the transcript does not compete with the jump, and the new generation sets a repeated jump to
// the same entry apart.
bool start_cite_jump(ConvoPane& pane, std::uint64_t epoch, std::size_t index, std::uint64_t n) {
  if (!cite_exists(pane, epoch, index, n)) return false;
  pane.cites_open.insert(index);
  let_go(pane);
  auto& j = pane.cite_jump;
  ++j.generation;
  j.highlight = CiteRef{index, n};
  j.target = CiteRef{index, n};
  return true;
}

BubbleWidth user_bubble_width(std::string_view text) {
  const std::string_view t = data::text::trim(text);
  double widest = 0;
  std::string_view rest = t;
  // The last line has no line feed and ends the loop after being measured, so empty text still
  // makes one pass with width 0.
  while (true) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    double w = 0;
    for (std::string_view ch : data::text::chars(line)) {
      // Below U+2000: one and two byte sequences and three byte ones led by E0 or E1.
      const auto lead = static_cast<unsigned char>(ch[0]);
      w += lead < 0xE0 || lead == 0xE0 || lead == 0xE1 ? 8 : 17;
    }
    widest = std::max(widest, w);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  BubbleWidth out;
  out.wide = widest + 32 > 280 || t.find('\n') != std::string_view::npos;
  // With 8 per narrow character, 31 in a line give 280 and stay normal, while 32 give 288, so the
  // bubble is wide with px 326.4. At 49 the padded width is 482.8, over the limit, and px stays
  // unset.
  if (out.wide && widest * 1.15 + 32 <= 480) out.px = widest * 1.15 + 32;
  return out;
}

// A model without a feature list counts as Unknown, not No; No needs a list that lacks "video".
// The first entry with a matching id decides.
VideoAbility video_ability(std::string_view model, std::span<const data::CatalogModel> catalog) {
  if (model.empty()) return VideoAbility::Unknown;
  for (const auto& m : catalog) {
    if (m.id != model) continue;
    if (!m.features) return VideoAbility::Unknown;
    return std::find(m.features->begin(), m.features->end(), "video") != m.features->end()
               ? VideoAbility::Yes
               : VideoAbility::No;
  }
  return VideoAbility::Unknown;
}

}  // namespace vestral_desktop::app::convo
