// The client's door to the history database shared with the engine: one finished chat exchange,
// translation, OCR run or transcription becomes one recorded turn, and stored sessions are listed,
// loaded and rebuilt into a conversation pane's messages, citations, compression marks and media
// placeholders. Every function opens the store for itself and blocks: call them from background
// tasks only. History never stands in the way of the work it records: failures are printed as
// "[history]" lines on standard error (or dropped); a turn that could not be saved is also kept
// as the reason (save_trouble) that the conversation pages show once beside their history list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/kb_cited.h"
#include "history/error.h"
#include "history/records.h"
#include "serve/chat_calls.h"

namespace vestral_desktop::history {

using data::kb_cite::KbCited;
using kelvarn_history::RecordTurn;
using kelvarn_history::SessionDetail;
using kelvarn_history::SessionSummary;
using serve::chat::Turn;

// An attached video as the turn references it (nothing is copied into the store).
struct VideoRef {
  std::optional<std::uint64_t> frames;
  std::string name;
  std::string sha256;  // 64 lower-case hex digits
};

// The media of one chat prompt: images as (file name, SHA-256) in attachment order, and a video.
struct ChatMedia {
  std::vector<std::pair<std::string, std::string>> images;
  std::optional<VideoRef> video;
};

// A stored attachment as a restored pane shows it: a placeholder without data, never sent again.
struct MediaPlaceholder {
  std::string name;
  std::string sha256;
  bool is_video = false;
  bool operator==(const MediaPlaceholder&) const = default;
};

// Why new turns are not being saved: the store is damaged (SQLite found it corrupt), another
// program holds it locked, the disk is full, its folder or disk is read-only, the process has no
// file descriptor left, the disk reports an I/O error, or it fails otherwise.
enum class SaveTrouble { Damaged, Locked, DiskFull, ReadOnly, TooManyFiles, IoError, Failed };

// A trouble with the system's own words for it (e.g. "Input/output error"); never empty.
struct Trouble {
  SaveTrouble kind = SaveTrouble::Failed;
  std::string reason;
  bool operator==(const Trouble&) const = default;
};

inline std::optional<SaveTrouble> kind_of(const std::optional<Trouble>& trouble) {
  return trouble ? std::optional<SaveTrouble>(trouble->kind) : std::nullopt;
}

// The trouble an error of the store means for saving; none for an error of one turn alone (its
// session is gone), which says nothing about the store.
std::optional<Trouble> trouble_of(const kelvarn_history::HistoryError& error);

// Whether a turn refused for this trouble wrote nothing that stays and may be written again once
// the trouble is over: every trouble but a damaged store, which does not mend by itself.
bool worth_writing_again(SaveTrouble kind);

// The trouble of the last turn written in this process (any thread), kept until a turn is saved
// again; none before any. The pages show it where their history lists, so no turn is lost
// without a word.
std::optional<Trouble> save_trouble();

// The session written to; none on any failure (printed, and kept for save_trouble()).
std::optional<std::int64_t> record(RecordTurn turn);
// The same, telling why the turn was not written: the store's trouble, or none when the trouble
// lies with the turn alone (its session is gone). A turn refused for a trouble that is
// worth_writing_again wrote nothing and may be written again.
std::expected<std::int64_t, std::optional<Trouble>> try_record(RecordTurn turn);

// The turn one exchange of a conversation pane records; none when the prompt or answer is blank.
std::optional<RecordTurn> chat_turn(std::optional<std::int64_t> session, const std::string& kind,
                                    const std::string& model, const std::string& prompt,
                                    const std::string& answer, const std::optional<KbCited>& kb,
                                    bool context_compressed, const ChatMedia& media);

// One exchange of a conversation pane (`kind` "chat", "vision" or "science"). A blank prompt or
// answer writes nothing. Gives the session the pane keeps: the one written to, else `session`.
std::optional<std::int64_t> record_chat_turn(std::optional<std::int64_t> session,
                                             const std::string& kind, const std::string& model,
                                             const std::string& prompt, const std::string& answer,
                                             const std::optional<KbCited>& kb,
                                             bool context_compressed, const ChatMedia& media);

void record_translate(const std::string& model, const std::string& input, const std::string& output,
                      const std::optional<std::string>& source, const std::string& target);

// OCR ("ocr", "image", "markdown") and file transcription ("asr", "audio", "transcript").
void record_media(const std::string& kind, const std::string& media_kind,
                  const std::string& output_kind, const std::string& model,
                  const std::filesystem::path& input, const std::string& output);

struct Listing {
  std::vector<SessionSummary> sessions;  // newest first
  std::uint64_t total = 0;               // never below sessions.size()
  // Why the store could not be opened for writing, if it could not; the sessions are then
  // those it could still read.
  std::optional<Trouble> trouble;
  bool read_only = false;  // the sessions were read from a store that cannot be written
  bool read = false;       // the store could be read at all; else the sessions are unknown
};
// The newest `limit` sessions of the given kinds; paging raises the limit. A store that cannot
// be written (a read-only folder or disk, a full disk) is listed read-only.
Listing list(const std::vector<std::string>& kinds, std::int64_t limit);

// A stored session; read from a store that cannot be written as well.
std::optional<SessionDetail> load(std::int64_t id);
void delete_session(std::int64_t id);

// ---- Rebuilding a pane from a stored session ----
// All indexes count only the messages that have a non-empty text, so the three functions agree.

struct Conversation {
  std::vector<Turn> messages;
  std::map<std::size_t, KbCited> cites;
};
Conversation detail_to_convo(const SessionDetail& detail);
std::set<std::size_t> detail_compressed(const SessionDetail& detail);
std::map<std::size_t, std::vector<MediaPlaceholder>> detail_images(const SessionDetail& detail);

}  // namespace vestral_desktop::history
