// The conversation workspaces (chat, vision, science) as plain data: one pane record per
// conversation with its transcript, citations, media, history list and the epoch that tells the
// steps of a running turn whether they may still write; the feature-wide history-list flags.
// Changed only by ConvoOps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/convo/history.h"
#include "data/kb_cited.h"
#include "history/records.h"
#include "nav/page.h"
#include "serve/chat_calls.h"
#include "texts/message.h"
#include "texts/timings.h"

namespace vestral_desktop::app {

using Turn = serve::chat::Turn;

// An attached image or video. The data URL is built once off the UI thread and shared by every
// request that sends it; a restored attachment has none and is never sent again.
struct VisionImage {
  std::string name;
  std::string sha256;  // 64 lower-case hex digits
  bool is_video = false;
  std::uint64_t bytes = 0;
  std::shared_ptr<const std::string> data_url;
  std::optional<std::filesystem::path> path;  // the loaded file; none on a restored medium
  bool operator==(const VisionImage& o) const {
    return name == o.name && sha256 == o.sha256 && is_video == o.is_video;
  }
};

// A citation's place: (message index, citation number).
using CiteRef = std::pair<std::size_t, std::uint64_t>;

// The citation jump of a pane: the card shown highlighted, and the card the transcript is asked
// to bring into view (none once the conversation moved on). `generation` numbers the asks, so a
// view takes each once and a stale clear-highlight timer is told from the current one.
struct CiteJump {
  std::optional<CiteRef> highlight;
  std::optional<CiteRef> target;
  std::uint64_t generation = 0;
};

// What the pane asks of its transcript: keep to the end or let go of it (the last ask and its
// number), and the number of turns that ended. The view that shows the pane keeps the scroll's
// own bookkeeping between frames (convo::TranscriptScroll) and takes each ask once.
struct FollowAsk {
  bool follow = false;
  std::uint64_t number = 0;
  std::uint64_t turns_ended = 0;
};

// One conversation pane.
struct ConvoPane {
  std::vector<Turn> messages;
  std::set<std::string> think_open;  // keys "<prefix>-think-<index>"
  std::vector<kelvarn_history::SessionSummary> sessions;
  std::map<std::size_t, data::kb_cite::KbCited> cites;
  std::set<std::size_t> cites_open;
  CiteJump cite_jump;
  std::set<std::size_t> compressed;
  std::map<std::size_t, std::vector<VisionImage>> msg_media;
  std::vector<VisionImage> attachments;
  std::optional<i18n::Message> note;
  std::string_view kind;
  std::string_view prefix;
  std::optional<std::size_t> placeholder;  // the progress line of the running turn
  std::optional<std::int64_t> session_id;
  std::optional<vestral_desktop::timings::Timings> readout;
  std::uint64_t sessions_total = 0;
  std::uint64_t page_limit = 50;
  std::uint64_t epoch = 0;
  bool pending = false;
  bool truncated = false;
  FollowAsk follow_ask;

  static ConvoPane make(std::string_view kind, std::string_view prefix) {
    ConvoPane p;
    p.kind = kind;
    p.prefix = prefix;
    return p;
  }
};

struct ConvoState {
  std::array<ConvoPane, nav::PANE_COUNT> convos{ConvoPane::make("chat", "chat"),
                                                ConvoPane::make("vision", "vision"),
                                                ConvoPane::make("science", "science")};
  std::array<bool, nav::PANE_COUNT> history_open{};
  // Why the last turn written was not saved; none once one is saved again.
  std::optional<history::Trouble> unsaved;
  // Why the store could not be opened for writing when the sessions were last listed, and
  // whether they were read from it read-only (nothing can be deleted then).
  std::optional<history::Trouble> store_trouble;
  bool store_read_only = false;
};

}  // namespace vestral_desktop::app
