// Styles of the speech pages: synthesis, live voice, transcription, batch transcription and text
// recognition; built on the kit's boxes, the text scale and the palette in `ui/styles.h`.
#pragma once

#include "ui/styles.h"

namespace vestral_desktop::ui::style {

// The outline button at half opacity over a card, drawn by its own colours: an opacity effect
// on a button inside scrolled, effect-bearing parents is sometimes not painted at all.
inline constexpr Box OUTLINE_BTN_DIM{theme::SURFACE,
                                     {theme::hex("#0000000d"), theme::hex("#ffffff10")},
                                     11,
                                     8,
                                     16,
                                     {theme::hex("#1b1a1780"), theme::hex("#ecebe680")},
                                     14,
                                     700};
// The transcription tab: speaker names and piece times, their muted times, the prose and the
// export button.
inline constexpr Text ASR_LABEL{theme::PRIMARY, 12, 700};
inline constexpr const Text& ASR_TIME = FAINT_NOTE;
inline constexpr const Text& ASR_PROSE = BODY;
inline constexpr const Text& ASR_EMPTY = BODY_FAINT;
inline constexpr Box ASR_EXPORT{TRANSPARENT, theme::HAIRLINE,
                                8,           6,
                                12,          theme::INK,
                                14,          400,
                                false,       Hover{std::nullopt, std::nullopt, theme::MUTED_FILL}};
// The OCR page: the busy line, empty text and notes, the item headings, the page text.
inline constexpr const Text& OCR_MUTED = BODY_FAINT;
inline constexpr Text OCR_ITEM_HEAD{IDLE_GREY, 14, 600};
inline constexpr const Text& OCR_PROSE = BODY;
// The batch transcription panel: title, hint, status line, file names and row states.
inline constexpr const Text& BATCH_TITLE = SECTION_TITLE;
inline constexpr Text BATCH_HINT{IDLE_GREY, 13};
inline constexpr Text BATCH_STATUS{theme::MUTED_INK, 13};
inline constexpr const Text& BATCH_NAME = BODY;
inline constexpr const Text& BATCH_ROW_RUNNING = NOTE_ACCENT;
inline constexpr const Text& BATCH_ROW_FAILED = ERROR_NOTE;
inline constexpr const Text& BATCH_ROW_OTHER = NOTE;

// The speech-synthesis and live voice pages: faint notes, warning lines, time read-outs and
// secondary labels, the live voice meters and the transcript.
inline constexpr const Text& VOICE_FAINT = FAINT_NOTE;
inline constexpr const Text& VOICE_FAINT_BODY = BODY_FAINT;
inline constexpr Text VOICE_TIME{theme::MUTED_INK, 11};
inline constexpr const Text& VOICE_METER = BODY_ACCENT;
inline constexpr const Box& VOICE_TRANSCRIPT = TEXT_PANE;
inline constexpr const Box& VOICE_TRANSCRIPT_EMPTY = TEXT_PANE_FAINT;

}  // namespace vestral_desktop::ui::style
