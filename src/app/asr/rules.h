// Pure decisions of the speech-recognition page: the options of a run, how one segment's result
// joins the transcript, the words sent to diarization, and the text forms the tab shows.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/asr/state.h"
#include "app/asr/subtitle.h"
#include "data/catalog_model.h"
#include "data/settings.h"

namespace vestral_desktop::app::asr {

// Segment length of the splitter: longer when words are timed, so fewer cuts fall mid-sentence.
inline constexpr uint32_t SEGMENT_S = 60;
inline constexpr uint32_t SEGMENT_WORDS_S = 90;
inline constexpr uint32_t WINDOW_S = 15;

// What one run asks of the engine for `model`.
struct RunOptions {
  bool want_words = false;
  bool want_punct = false;
  bool want_diar = false;
  std::optional<std::string> context;
  std::optional<std::string> aligner;  // a companion aligner to fetch (not installed yet)
  bool operator==(const RunOptions&) const = default;
};
RunOptions run_options(std::span<const data::CatalogModel> catalog,
                       const data::settings::Prefs& prefs, const std::string& model,
                       const std::function<bool(const std::string&)>& installed);

// The hotwords sent as context: none for a model that takes none; for one whose biasing is a
// switch, only while it is on; always (when not blank) for one that takes them unconditionally.
std::optional<std::string> hotword_context(std::optional<bool> catalog_biasing, bool biasing_on,
                                           std::string_view hotwords);

// The paragraph standing in for a segment whose request failed.
std::string segment_error_line(uint64_t index, std::string_view error);

// Joins one segment's result to the transcript (words shifted to file time, marks recorded);
// returns the paragraph text. A blank text adds no paragraph.
void apply_chunk(AsrState& s, float start_s, const serve::transcribe::ChunkResult& r);
void add_paragraph(AsrState& s, float start_s, std::string text);

// The transcript as one text: the paragraphs joined with line feeds, error lines included.
std::string run_text(const AsrState& s);

// The words as the diarization request takes them: [{"word","start","end"[,"surface"]}], times as
// the shortest text of the widened 32-bit value.
std::string words_json(std::span<const subtitle::WordTs> words);

// "mm:ss", from an hour on "h:mm:ss"; negative as 0.
std::string time_text(float seconds);

// Display paragraphs of a text: a line feed ends one; a sentence mark ends one of 120 characters
// or more; none grows past 360 characters.
std::vector<std::string> split_paragraphs(std::string_view text);
// Where each of those paragraphs ends, as byte offsets into the text (the last is its length).
std::vector<size_t> paragraph_ends(std::string_view text);

// One block of the shown transcript: a speaker segment or a paragraph, by its index.
struct PieceRef {
  bool speaker = false;
  size_t index = 0;
  bool operator==(const PieceRef&) const = default;
};
// The transcript's blocks in order: the paragraphs; once speakers are known, the speaker segments
// with each failed segment's line kept at its place in time (before the segments from its start
// on), so a part that was not transcribed still says so.
std::vector<PieceRef> shown_pieces(const AsrState& s);

// The copy button's text: the shown pieces, a speaker segment as "label [time] text", a paragraph
// as "[time] text".
std::string copy_text(const AsrState& s);

// ---- Subtitle export ----

// The dialog's suggested name: the file's name with its last extension replaced by ".srt", or
// "subtitle.srt" for no usable name.
std::string suggested_subtitle_name(std::string_view file);
// The chosen path with ".srt" added when it has no extension.
std::filesystem::path subtitle_target(const std::filesystem::path& chosen);
// WebVTT only for the extension "vtt" exactly; SRT for everything else.
bool writes_vtt(const std::filesystem::path& target);
// What the cues of a subtitle file are made from, taken from the state when the export is asked
// for, so they can be made off the UI thread while the transcript goes on changing.
struct SubtitleSource {
  std::vector<subtitle::WordTs> words;
  std::string text;
};
SubtitleSource subtitle_source(const AsrState& s);
// The cues of the transcript; when none match, one cue per word (surface trimmed, else the word).
std::vector<subtitle::WordTs> export_cues(const SubtitleSource& source);
std::vector<subtitle::WordTs> export_cues(const AsrState& s);
// The file's text: WebVTT or SRT by the target's extension.
std::string subtitle_text(const std::filesystem::path& target,
                          const std::vector<subtitle::WordTs>& cues,
                          const std::vector<subtitle::SpeakerSeg>& speakers);
// Writes `text` through a temporary file beside the target and a rename, so a failed write never
// leaves half a file in place of an older one. The system's reason on failure.
std::optional<std::string> write_replacing(const std::filesystem::path& target,
                                           std::string_view text);

// ---- Sharing the engine with an OCR run ----

// A run lets an OCR run go first before each new segment, in short steps, but never longer than
// OCR_WAIT_LIMIT per wait; once a wait ran out the run stops deferring.
inline constexpr std::chrono::milliseconds OCR_WAIT_STEP{200};
inline constexpr std::chrono::seconds OCR_WAIT_LIMIT{30};
struct OcrWait {
  std::optional<std::chrono::steady_clock::time_point> since;
  bool abandoned = false;
};
// True when the next segment should wait one more step.
bool ocr_wait_step(OcrWait& w, bool ocr_busy, std::chrono::steady_clock::time_point now);

// ---- Engine scheduler ----

// `serve sched --json` as the status line reads it; none when the command failed or printed no
// JSON object.
std::optional<capability::SchedSnapshot> parse_sched(const std::optional<std::string>& out);

}  // namespace vestral_desktop::app::asr
