/*
 * Holds the decisions behind a speech run: what to request, how answers join the page state, and
 * how that state becomes shown lines, copied text and subtitles. run_options settles the request
 * beforehand; during the run ocr_wait_step paces the segments and apply_chunk moves each chunk
 * onto the file's timeline and appends it. Afterwards shown_pieces sets the order that copy_text
 * writes, while subtitle_source, export_cues, subtitle_text and write_replacing lead from the
 * state to a file. The functions keep no state of their own; callers pass it in.
 */
#include "app/asr/rules.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/model_params/rules.h"
#include "data/json_read.h"
#include "support/staged_file.h"
#include "support/text.h"

namespace vestral_desktop::app::asr {

using data::CatalogModel;

namespace {

// ! ; ? and their full-width forms, and the ideographic full stop.
bool sentence_mark(std::string_view c) {
  // Expects exactly one code point, as cut by char_len. The ASCII full stop does not count, so
  // "3.5" is no place to split.
  if (c.size() == 1) return c[0] == '!' || c[0] == ';' || c[0] == '?';
  return c.size() == 3 && (c == "！" || c == "；" || c == "？" || c == "。");
}

// The length of the code point at `i` of a UTF-8 text, from its first byte.
size_t char_len(std::string_view s, size_t i) {
  // Needs `i` inside the text. The lead byte's high bits give the length: 0xE3 shifted right by 4
  // is 0xE, so 3 bytes. A stray continuation byte counts as 1, so a scan always moves on, and the
  // final min keeps a character cut off at the end from reaching past the text.
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t len = b < 0x80           ? 1
                     : (b >> 5) == 0x6  ? 2
                     : (b >> 4) == 0xE  ? 3
                     : (b >> 3) == 0x1E ? 4
                                        : 1;
  return std::min(len, s.size() - i);
}

}  // namespace

// `catalog_biasing` has three cases. Unset: no hotwords are sent. True: they are sent only with
// the switch on. False: the switch is not consulted and any non-blank hotwords are sent.
std::optional<std::string> hotword_context(std::optional<bool> catalog_biasing, bool biasing_on,
                                           std::string_view hotwords) {
  if (!catalog_biasing) return std::nullopt;
  const std::string t(dessaro_core::text::trim(hotwords));
  if (t.empty()) return std::nullopt;
  if (*catalog_biasing && !biasing_on) return std::nullopt;
  return t;
}

RunOptions run_options(std::span<const CatalogModel> catalog, const data::settings::Prefs& prefs,
                       const std::string& model,
                       const std::function<bool(const std::string&)>& installed) {
  using model_params::Switch;
  RunOptions o;
  const bool w = model_params::word_ts_support(catalog, model) &&
                 model_params::stored_switch(prefs, catalog, model, Switch::WordTimestamps);
  if (model_params::gated_by_features(catalog, model, "punctuate"))
    o.want_punct = model_params::stored_switch(prefs, catalog, model, Switch::Punctuation);
  if (model_params::gated_by_features(catalog, model, "diarization"))
    o.want_diar = model_params::stored_switch(prefs, catalog, model, Switch::Diarization);
  // The speaker pass is given the word list, so diarization requests words even when the timestamp
  // switch is off.
  o.want_words = w || o.want_diar;
  const CatalogModel* entry = model_params::catalog_entry(catalog, model);
  // A model without a catalog entry has no biasing value and so gets no context.
  o.context = hotword_context(entry ? entry->biasing : std::nullopt,
                              model_params::stored_switch(prefs, catalog, model, Switch::Biasing),
                              prefs.hotwords);
  if (o.want_words)
    if (auto aligner = model_params::companion_aligner_for(catalog, model);
        aligner && !installed(*aligner))
      o.aligner = std::move(aligner);
  return o;
}

std::string segment_error_line(uint64_t index, std::string_view error) {
  // `index` counts from zero and the label from one: index 0 reads as segment 1.
  return "[第" + std::to_string(index + 1) + "段 转写失败：" + std::string(error) + "]";
}

void add_paragraph(AsrState& s, float start_s, std::string text) {
  // Blank text adds nothing, so a caller that needs the new paragraph's index must pass text that
  // is not blank.
  if (dessaro_core::text::trim(text).empty()) return;
  s.paragraphs.emplace_back(start_s, std::move(text));
}

void apply_chunk(AsrState& s, float start_s, const serve::transcribe::ChunkResult& r) {
  using serve::transcribe::Incomplete;
  // Sticky: one chunk that ignored the hotwords keeps the note up until it is dismissed or the
  // results are cleared.
  s.hotwords_ignored = s.hotwords_ignored || r.hotwords_ignored;
  if (r.incomplete == Incomplete::RepeatTrimmed) s.repeat_trimmed_at.push_back(start_s);
  if (r.incomplete == Incomplete::OutputLimit) s.output_limit_at.push_back(start_s);
  // Taken before the loop adds words, so it tells whether an earlier chunk left some.
  const bool had_words = !s.words.empty();
  for (size_t i = 0; i < r.words.size(); ++i) {
    subtitle::WordTs w = r.words[i];
    // Chunk times count from the chunk's own start. In a chunk that starts at 30.0, a word at 1.5
    // to 2.0 is stored as 31.5 to 32.0.
    w.start += start_s;
    w.end += start_s;
    // Marks the chunk border with the same newline run_text puts between paragraphs. The very
    // first chunk gets none.
    if (i == 0 && had_words && w.surface) w.surface = "\n" + *w.surface;
    s.words.push_back(std::move(w));
  }
  add_paragraph(s, start_s, r.text);
}

std::string run_text(const AsrState& s) {
  std::string out;
  for (size_t i = 0; i < s.paragraphs.size(); ++i) {
    if (i) out += '\n';
    out += s.paragraphs[i].second;
  }
  return out;
}

std::string words_json(std::span<const subtitle::WordTs> words) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& w : words) {
    nlohmann::ordered_json o;
    o["word"] = w.word;
    o["start"] = static_cast<double>(w.start);
    o["end"] = static_cast<double>(w.end);
    if (w.surface) o["surface"] = *w.surface;
    arr.push_back(std::move(o));
  }
  // The replace handler swaps invalid UTF-8 for a substitute character; the default one would
  // throw.
  return arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Fractions are cut off, not rounded: 59.9 gives "00:59" and 3725 gives "1:02:05". NaN and
// negative times give "00:00".
std::string time_text(float seconds) {
  // 2^64 is the first float past the unsigned range; a cast from there on is undefined.
  const uint64_t s = std::isnan(seconds) || seconds < 0   ? 0
                     : seconds >= 18446744073709551616.0f ? std::numeric_limits<uint64_t>::max()
                                                          : static_cast<uint64_t>(seconds);
  char buf[48];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s % 3600 / 60),
                  static_cast<unsigned long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%02llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  return buf;
}

std::vector<size_t> paragraph_ends(std::string_view text) {
  // One pass over the bytes: a reply of many megabytes is split without a list of its
  // characters or a copy of its paragraphs.
  std::vector<size_t> ends;
  size_t k = 0;
  for (size_t at = 0; at < text.size();) {
    const std::string_view c = text.substr(at, char_len(text, at));
    at += c.size();
    // `k` is the number of characters already in the paragraph. A sentence mark ends it from the
    // 120th character on, and the 360th ends it whatever it is. The ending character, a newline
    // included, stays with the paragraph it closes.
    if (c == "\n" || (k >= 119 && sentence_mark(c)) || k >= 359) {
      ends.push_back(at);
      k = 0;
    } else {
      ++k;
    }
  }
  // Adds the unfinished tail. Text ending exactly at a split gets no extra end, while empty text
  // gets the single end 0.
  if (ends.empty() || ends.back() < text.size()) ends.push_back(text.size());
  return ends;
}

// The pieces joined together give back the input byte for byte; empty text gives one empty piece.
std::vector<std::string> split_paragraphs(std::string_view text) {
  std::vector<std::string> out;
  size_t begin = 0;
  for (const size_t end : paragraph_ends(text)) {
    out.emplace_back(text.substr(begin, end - begin));
    begin = end;
  }
  return out;
}

// Without speakers, each paragraph is shown. With them, speaker segments replace the paragraphs,
// except the failed ones, which no speaker line covers and which are merged in by start time. With
// speakers at 0 and 70 and a failure at 60, the order is first speaker, failure, second speaker.
// Relies on both lists being in order of time.
std::vector<PieceRef> shown_pieces(const AsrState& s) {
  std::vector<PieceRef> out;
  if (s.speakers.empty()) {
    out.reserve(s.paragraphs.size());
    for (size_t i = 0; i < s.paragraphs.size(); ++i) out.push_back({false, i});
    return out;
  }
  out.reserve(s.speakers.size() + s.failed_paragraphs.size());
  auto failed = s.failed_paragraphs.begin();
  const auto failed_end = s.failed_paragraphs.end();
  const auto failed_before = [&](float start) {
    // An index past the paragraphs halts this merge; the closing loop skips it and still adds the
    // valid ones after it.
    while (failed != failed_end && *failed < s.paragraphs.size() &&
           s.paragraphs[*failed].first <= start)
      out.push_back({false, *failed++});
  };
  for (size_t i = 0; i < s.speakers.size(); ++i) {
    failed_before(s.speakers[i].start);
    out.push_back({true, i});
  }
  for (; failed != failed_end; ++failed)
    if (*failed < s.paragraphs.size()) out.push_back({false, *failed});
  return out;
}

std::string copy_text(const AsrState& s) {
  std::string out;
  const auto line = [&](std::string l) {
    if (!out.empty()) out += '\n';
    out += l;
  };
  for (const PieceRef& p : shown_pieces(s)) {
    if (p.speaker) {
      const auto& seg = s.speakers[p.index];
      line(subtitle::speaker_label(seg.speaker) + " [" + time_text(seg.start) + "] " + seg.text);
    } else {
      const auto& [start, text] = s.paragraphs[p.index];
      line("[" + time_text(start) + "] " + text);
    }
  }
  return out;
}

std::string suggested_subtitle_name(std::string_view file) {
  // Built from char8_t so that the name is read as UTF-8 on every platform. "talk.final.mp3"
  // becomes "talk.final.srt"; an empty or invalid stem falls back to "subtitle".
  const std::filesystem::path p{std::u8string(file.begin(), file.end())};
  const auto stem = p.stem().u8string();
  std::string name(stem.begin(), stem.end());
  if (name.empty() || !dessaro_core::text::valid_utf8(name)) name = "subtitle";
  return name + ".srt";
}

std::filesystem::path subtitle_target(const std::filesystem::path& chosen) {
  if (chosen.has_extension()) return chosen;
  std::filesystem::path out = chosen;
  out += ".srt";
  return out;
}

// An exact match: a target with any other extension gets SRT text.
bool writes_vtt(const std::filesystem::path& target) { return target.extension() == ".vtt"; }

// Copies the words and the text, so cues can be built in the background while the state changes.
SubtitleSource subtitle_source(const AsrState& s) { return {s.words, run_text(s)}; }

std::vector<subtitle::WordTs> export_cues(const AsrState& s) {
  return export_cues(subtitle_source(s));
}

std::string subtitle_text(const std::filesystem::path& target,
                          const std::vector<subtitle::WordTs>& cues,
                          const std::vector<subtitle::SpeakerSeg>& speakers) {
  return writes_vtt(target) ? subtitle::to_vtt(cues, speakers) : subtitle::to_srt(cues, speakers);
}

std::vector<subtitle::WordTs> export_cues(const SubtitleSource& s) {
  auto cues = subtitle::group_sentences(s.words, s.text);
  if (!cues.empty()) return cues;
  // When grouping yields nothing, each word becomes a cue of its own. Trimming removes the newline
  // apply_chunk may have put before a surface.
  for (const auto& w : s.words)
    cues.push_back({w.surface ? std::string(dessaro_core::text::trim(*w.surface)) : w.word,
                    std::nullopt, w.start, w.end});
  return cues;
}

std::optional<std::string> write_replacing(const std::filesystem::path& target,
                                           std::string_view text) {
  // Written beside the target under a name of its own and renamed into place: a failed write
  // leaves an earlier file of that name as it was.
  auto written = dessaro_core::staged_file::replace_file(target, text, 0644);
  if (!written) return written.error().message();
  return std::nullopt;
}

// True means sleep and ask again. The first busy call starts the clock, and a call at or past
// OCR_WAIT_LIMIT gives up for the lifetime of `w`. If OCR goes idle sooner the clock is reset, so
// its next busy stretch gets the full limit again.
bool ocr_wait_step(OcrWait& w, bool ocr_busy, std::chrono::steady_clock::time_point now) {
  if (!ocr_busy || w.abandoned) {
    w.since.reset();
    return false;
  }
  if (!w.since) w.since = now;
  if (now - *w.since < OCR_WAIT_LIMIT) return true;
  w.abandoned = true;
  w.since.reset();
  return false;
}

// No output, or output that is not an object, gives no snapshot. Otherwise each field is read on
// its own, and one that is absent or of the wrong type keeps its default without spoiling the
// rest.
std::optional<capability::SchedSnapshot> parse_sched(const std::optional<std::string>& out) {
  if (!out) return std::nullopt;
  const auto j = data::json_read::parse_value(*out);
  if (!j.is_object()) return std::nullopt;
  capability::SchedSnapshot s;
  // A negative or fractional count is no count.
  if (const auto q = j.find("queue_len"); q != j.end() && q->is_number_unsigned())
    s.queue_len = q->get<uint64_t>();
  if (const auto c = j.find("current"); c != j.end() && c->is_object())
    if (const auto a = c->find("ability"); a != c->end() && a->is_string())
      s.ability = a->get<std::string>();
  if (const auto l = j.find("loading"); l != j.end() && l->is_string())
    s.loading = l->get<std::string>();
  if (const auto r = j.find("running"); r != j.end() && r->is_boolean()) s.running = r->get<bool>();
  return s;
}

}  // namespace vestral_desktop::app::asr
