/*
 * Turns finished work into recorded turns of the history database, and stored sessions back into
 * what a conversation pane shows. Turns are written through try_record, which opens the store,
 * records and leaves the outcome in last_trouble, the state threads share under trouble_mutex.
 * Listing and loading go through open_for_reading, which falls back to a read-only opening. The
 * metadata keys chat_turn writes, such as "context_compressed", "images" and "video", are read
 * back by the detail functions, so both sides must change together.
 */
#include "app/convo/history.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>

#include "data/json_read.h"
#include "history/store.h"
#include "support/text.h"

namespace vestral_desktop::history {

namespace hs = kelvarn_history;
namespace jr = data::json_read;
using JsonValue = hs::JsonValue;

namespace {

void print_line(std::string_view what, const hs::HistoryError& error) {
  std::fprintf(stderr, "[history] %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               error.text().c_str());
}

// The last save's trouble; none before any and once a turn is saved again.
std::mutex trouble_mutex;
std::optional<Trouble> last_trouble;

// Passing none clears the trouble, which is how a successful save ends it.
void note_saved(const std::optional<Trouble>& trouble) {
  const std::lock_guard lock(trouble_mutex);
  last_trouble = trouble;
}

std::optional<hs::Store> open_store() {
  auto store = hs::open_profile();
  if (!store) {
    print_line("打开历史库失败（已忽略，不影响使用）", store.error());
    return std::nullopt;
  }
  return std::move(*store);
}

// A store to read from: the profile's, or, when it cannot be written, the same file opened for
// reading only. `trouble` tells why it could not be opened for writing.
struct Readable {
  std::optional<hs::Store> store;
  std::optional<Trouble> trouble;
  bool read_only = false;
};
// Gives one of three results: a store without trouble, a read-only store with the trouble that
// kept it from being opened for writing, or no store. Callers test `store` first, since a trouble
// alone does not mean that reading failed.
Readable open_for_reading() {
  Readable out;
  auto store = hs::open_profile();
  if (store) {
    // SQLite opens a file it may not write read-only without a word.
    if (sqlite3_db_readonly(store->conn(), "main") == 1) {
      // The opening succeeded, so there is no error to translate; the system's text for EROFS
      // serves as the reason.
      out.trouble =
          Trouble{SaveTrouble::ReadOnly, std::error_code(EROFS, std::generic_category()).message()};
      out.read_only = true;
    }
    out.store = std::move(*store);
    return out;
  }
  print_line("打开历史库失败（已忽略，不影响使用）", store.error());
  out.trouble = trouble_of(store.error());
  // A damaged file is not read at all; one that merely could not be opened for writing (a
  // read-only folder, a full disk, a failing write) may still be read.
  if (!out.trouble || out.trouble->kind == SaveTrouble::Damaged) return out;
  auto reading = hs::open_profile_read_only();
  if (!reading) {
    print_line("只读打开历史库也失败（已忽略）", reading.error());
    return out;
  }
  // The trouble from the failed opening stays set, so that a listing can show its sessions
  // together with the reason new turns are not saved.
  out.store = std::move(*reading);
  out.read_only = true;
  return out;
}

bool blank(std::string_view text) { return dessaro_core::text::trim(text).empty(); }

JsonValue desktop_meta() {
  JsonValue meta;
  meta["source"] = "desktop";
  return meta;
}

// The messages that have a non-empty text, each with that text's artifact, in stored order.
struct Kept {
  const hs::Message* message;
  const hs::Artifact* text;
};
// The first artifact with content decides: if its text is empty, the message is left out.
// Positions in this list are the indexes the three rebuilding functions share; for the texts "a",
// "", "b" the last one gets index 1, not 2. The pointers lead into `detail`, which must outlive
// the result.
std::vector<Kept> kept_messages(const SessionDetail& detail) {
  std::vector<Kept> out;
  for (const auto& m : detail.messages) {
    const hs::Artifact* text = nullptr;
    for (const auto& a : m.artifacts) {
      if (a.content) {
        text = &a;
        break;
      }
    }
    if (text && !text->content->empty()) out.push_back({&m, text});
  }
  return out;
}

MediaPlaceholder placeholder(const nlohmann::json& item, bool is_video) {
  return {jr::str_or(item, "name"), jr::str_or(item, "sha256"), is_video};
}

}  // namespace

// Sorts the error by its alternative in the variant, then by SQLite code or errno. None comes back
// for a session that is not found; the final branch catches alternatives not named here as Failed
// with the error's general text.
std::optional<Trouble> trouble_of(const hs::HistoryError& error) {
  return std::visit(
      [&error](const auto& e) -> std::optional<Trouble> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, hs::HistoryError::Corrupt>) {
          return Trouble{SaveTrouble::Damaged, sqlite3_errstr(SQLITE_CORRUPT)};
        } else if constexpr (std::is_same_v<E, hs::HistoryError::Busy>) {
          return Trouble{SaveTrouble::Locked, e.message};
        } else if constexpr (std::is_same_v<E, hs::HistoryError::SessionNotFound>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, hs::HistoryError::Sqlite>) {
          const std::string reason = e.reason();
          // SQLite's extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is
          // 517, and 517 & 0xFF is 5, SQLITE_BUSY.
          switch (e.code & 0xFF) {
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
              return Trouble{SaveTrouble::Locked, reason};
            default:
              break;
          }
          if (e.corrupt()) return Trouble{SaveTrouble::Damaged, reason};
          if (e.disk_full()) return Trouble{SaveTrouble::DiskFull, reason};
          if (e.too_many_files()) return Trouble{SaveTrouble::TooManyFiles, reason};
          if (e.cannot_write()) return Trouble{SaveTrouble::ReadOnly, reason};
          // Tested after the narrower predicates, so an I/O or open error that one of them
          // recognises keeps its more telling kind.
          if ((e.code & 0xFF) == SQLITE_IOERR || (e.code & 0xFF) == SQLITE_CANTOPEN)
            return Trouble{SaveTrouble::IoError, reason};
          return Trouble{SaveTrouble::Failed, reason};
        } else if constexpr (std::is_same_v<E, hs::HistoryError::Io>) {
          // Compared as an errno value; one not listed here, such as EACCES, ends as Failed.
          const int code = e.error.value();
          if (code == ENOSPC || code == EDQUOT) return Trouble{SaveTrouble::DiskFull, e.text};
          if (code == EMFILE || code == ENFILE) return Trouble{SaveTrouble::TooManyFiles, e.text};
          if (code == EROFS) return Trouble{SaveTrouble::ReadOnly, e.text};
          if (code == EIO) return Trouble{SaveTrouble::IoError, e.text};
          return Trouble{SaveTrouble::Failed, e.text};
        } else if constexpr (std::is_same_v<E, hs::HistoryError::Profile>) {
          return Trouble{SaveTrouble::Failed, e.text};
        } else {
          return Trouble{SaveTrouble::Failed, error.text()};
        }
      },
      error.value());
}

bool worth_writing_again(SaveTrouble kind) { return kind != SaveTrouble::Damaged; }

std::optional<Trouble> save_trouble() {
  const std::lock_guard lock(trouble_mutex);
  return last_trouble;
}

std::expected<std::int64_t, std::optional<Trouble>> try_record(RecordTurn turn) {
  auto store = hs::open_profile();
  if (!store) {
    print_line("打开历史库失败（已忽略，不影响使用）", store.error());
    const auto trouble = trouble_of(store.error());
    note_saved(trouble);
    return std::unexpected(trouble);
  }
  // The turn is consumed here, so a caller that means to write it again keeps its own copy.
  auto id = store->record_turn(std::move(turn));
  if (!id) {
    print_line("写执行记录失败（已忽略）", id.error());
    const auto trouble = trouble_of(id.error());
    // An error of this turn alone says nothing about the store, so whatever trouble was noted
    // before stays.
    if (trouble) note_saved(trouble);
    return std::unexpected(trouble);
  }
  note_saved(std::nullopt);
  return *id;
}

std::optional<std::int64_t> record(RecordTurn turn) {
  const auto id = try_record(std::move(turn));
  if (!id) return std::nullopt;
  return *id;
}

// When the save fails, the pane keeps the session it had. For a new conversation that is none, so
// its next exchange again asks for a new session; for session 12 it stays 12.
std::optional<std::int64_t> record_chat_turn(std::optional<std::int64_t> session,
                                             const std::string& kind, const std::string& model,
                                             const std::string& prompt, const std::string& answer,
                                             const std::optional<KbCited>& kb,
                                             bool context_compressed, const ChatMedia& media) {
  auto turn = chat_turn(session, kind, model, prompt, answer, kb, context_compressed, media);
  if (!turn) return session;
  if (const auto id = record(std::move(*turn))) return id;
  return session;
}

std::optional<RecordTurn> chat_turn(std::optional<std::int64_t> session, const std::string& kind,
                                    const std::string& model, const std::string& prompt,
                                    const std::string& answer, const std::optional<KbCited>& kb,
                                    bool context_compressed, const ChatMedia& media) {
  if (blank(prompt) || blank(answer)) return std::nullopt;

  RecordTurn turn;
  // `kind` and the desktop metadata go into a new session; for an existing one `kind` is not used.
  if (session)
    turn.session = hs::ExistingSession{*session};
  else
    turn.session = hs::NewSession{kind, std::nullopt, desktop_meta()};

  auto answer_artifact = hs::NewArtifact::text("text", answer);
  // Citations and the compression mark belong to the answer, images and video to the prompt; the
  // rebuilding functions look for each on messages of the matching role. A key is written when
  // there is something to say, so its absence means none.
  if (kb) answer_artifact.meta["kb"] = data::kb_cite::to_json(*kb);
  if (context_compressed) answer_artifact.meta["context_compressed"] = true;

  auto prompt_artifact = hs::NewArtifact::text("text", prompt);
  if (!media.images.empty()) {
    JsonValue images = JsonValue::array();
    for (const auto& [name, sha256] : media.images) {
      JsonValue image;
      image["name"] = name;
      image["sha256"] = sha256;
      images.push_back(std::move(image));
    }
    prompt_artifact.meta["images"] = std::move(images);
  }
  // detail_images looks for this key first and, when it finds it, does not read "images".
  if (media.video) {
    JsonValue video;
    video["name"] = media.video->name;
    video["sha256"] = media.video->sha256;
    // An unknown frame count is stored as an explicit null, so the key is present either way.
    video["frames"] = media.video->frames ? JsonValue(*media.video->frames) : JsonValue(nullptr);
    prompt_artifact.meta["video"] = std::move(video);
  }

  turn.inputs.push_back(std::move(prompt_artifact));
  turn.outputs.push_back(std::move(answer_artifact));
  turn.model_id = model;
  turn.status = hs::Status::Ok;
  return turn;
}

// Each translation becomes a session of its own, which is why the languages are kept in the
// session's metadata rather than on an artifact.
void record_translate(const std::string& model, const std::string& input, const std::string& output,
                      const std::optional<std::string>& source, const std::string& target) {
  if (blank(input) || blank(output)) return;
  JsonValue meta = desktop_meta();
  // Derived from the target alone: "zh" gives true, "en" gives false. An unknown source language
  // is stored as null below.
  meta["to_zh"] = target == "zh";
  meta["tgt"] = target;
  meta["src"] = source ? JsonValue(*source) : JsonValue(nullptr);
  RecordTurn turn;
  turn.session = hs::NewSession{"translation", std::nullopt, std::move(meta)};
  turn.inputs.push_back(hs::NewArtifact::text("text", input));
  turn.outputs.push_back(hs::NewArtifact::text("translation", output));
  turn.model_id = model;
  // The result can be dropped because try_record has already printed a failure and noted its
  // trouble.
  record(std::move(turn));
}

void record_media(const std::string& kind, const std::string& media_kind,
                  const std::string& output_kind, const std::string& model,
                  const std::filesystem::path& input, const std::string& output) {
  if (blank(output)) return;
  // The file name becomes the session's title. File names on Linux may be arbitrary bytes, so one
  // that is not valid UTF-8 leaves the session untitled; the input path itself is still recorded.
  std::optional<std::string> title;
  if (const std::string name = input.filename().string();
      !name.empty() && dessaro_core::text::valid_utf8(name))
    title = name;
  RecordTurn turn;
  turn.session = hs::NewSession{kind, std::move(title), desktop_meta()};
  turn.inputs.push_back(hs::NewArtifact::media(media_kind, input));
  turn.outputs.push_back(hs::NewArtifact::text(output_kind, output));
  turn.model_id = model;
  record(std::move(turn));
}

// `read` turns true once the sessions have been listed; each earlier return leaves it false, so an
// empty list with `read` set means there are no sessions of these kinds.
Listing list(const std::vector<std::string>& kinds, std::int64_t limit) {
  Readable readable = open_for_reading();
  Listing out;
  out.trouble = readable.trouble;
  out.read_only = readable.read_only;
  auto& store = readable.store;
  if (!store) return out;
  const hs::Kinds filter = kinds;
  auto listed = store->list_sessions_in(filter, limit, 0);
  if (!listed) {
    // The sessions are unknown, not gone: the caller keeps what it showed and says why.
    if (!out.trouble) out.trouble = trouble_of(listed.error());
    return out;
  }
  out.read = true;
  out.sessions = std::move(*listed);
  // Counted after the move, from the list that now holds the sessions. The separate count can
  // raise the total but not lower it: with 50 listed, a count of 120 gives 120, while a count of
  // 48 or a failed one leaves 50.
  out.total = out.sessions.size();
  if (const auto count = store->count_sessions(filter); count && *count > 0)
    out.total = std::max<std::uint64_t>(out.total, static_cast<std::uint64_t>(*count));
  return out;
}

// A store that cannot be read and a session that cannot be loaded both give none; the trouble
// found on opening is not passed on.
std::optional<SessionDetail> load(std::int64_t id) {
  auto store = open_for_reading().store;
  if (!store) return std::nullopt;
  auto detail = store->load_session(id);
  if (!detail) return std::nullopt;
  return std::move(*detail);
}

// Needs a writable opening, so it does not use the read-only fallback. A failed opening is
// printed, a failed deletion is dropped, and neither changes save_trouble().
void delete_session(std::int64_t id) {
  if (auto store = open_store()) (void)store->delete_session(id);
}

// Messages of any role but User are rebuilt as answers.
Conversation detail_to_convo(const SessionDetail& detail) {
  Conversation out;
  for (const auto& [message, text] : kept_messages(detail)) {
    const bool is_user = message->role == hs::Role::User;
    if (!is_user) {
      // The key is the size before the push below, which is the index this answer is about to get;
      // pushing first would attach the citations to the following message.
      if (auto kb = data::kb_cite::parse_kb(nlohmann::json(text->meta)))
        out.cites.emplace(out.messages.size(), std::move(*kb));
    }
    out.messages.push_back({is_user, *text->content});
  }
  return out;
}

// Gives the indexes of marked answers, counted over kept messages of both roles: in a user,
// answer, user, answer session a mark on the second answer gives 3.
std::set<std::size_t> detail_compressed(const SessionDetail& detail) {
  std::set<std::size_t> out;
  const auto kept = kept_messages(detail);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].message->role == hs::Role::User) continue;
    const auto& meta = kept[i].text->meta;
    if (meta.is_object() && meta.contains("context_compressed") &&
        meta.at("context_compressed") == true)
      out.insert(i);
  }
  return out;
}

// Prompts without attachments get no entry, so a missing index means nothing to show.
std::map<std::size_t, std::vector<MediaPlaceholder>> detail_images(const SessionDetail& detail) {
  std::map<std::size_t, std::vector<MediaPlaceholder>> out;
  const auto kept = kept_messages(detail);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].message->role != hs::Role::User) continue;
    const nlohmann::json meta(kept[i].text->meta);
    std::vector<MediaPlaceholder> items;
    // A video stands alone: a prompt never carries images beside it.
    if (const auto* video = jr::member(meta, "video")) {
      // The stored frame count is not carried over; a placeholder holds the name, the hash and the
      // video flag.
      items.push_back(placeholder(*video, true));
    } else if (const auto* images = jr::member(meta, "images"); images && images->is_array()) {
      for (const auto& image : *images) items.push_back(placeholder(image, false));
    }
    if (!items.empty()) out.emplace(i, std::move(items));
  }
  return out;
}

}  // namespace vestral_desktop::history
