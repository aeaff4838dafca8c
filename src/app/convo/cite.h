// Citation links in answers and display maths: the "kvcite:" address a citation link carries
// (epoch of the conversation, answer index, citation number) read back when it is clicked, and
// display maths turned into fenced code blocks so that nothing inside it is taken for a citation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/convo/markdown.h"

namespace vestral_desktop::app::convo {

struct CiteLink {
  std::uint64_t epoch = 0;
  std::uint64_t index = 0;
  std::uint64_t n = 0;
  bool operator==(const CiteLink&) const = default;
};

// "kvcite:<epoch>/<index>/<n>" with three unsigned decimal numbers; nothing for anything else.
std::optional<CiteLink> parse_url(std::string_view url);

// Display maths ("$$ … $$", "\[ … \]", and a bare "[ … ]" block holding a backslash) as fenced
// code; other lines are left as they are.
std::string mathify(std::string_view text);

// One cited passage as an answer lists it: its citation number and the cited file's name.
struct CiteEntry {
  std::uint64_t n = 0;
  std::string name;
};

// What an answer shows and what is copied or saved of it.
struct Rendered {
  std::string display;   // Markdown with the citation markers as "kvcite:" links
  std::string exported;  // markers as "[n]", the reference list under a heading appended
  bool operator==(const Rendered&) const = default;
};

// The display and export text of an answer (the part after its reasoning). Citation markers
// ("[2]", "【2】", "［2］", "(片段 2)") become links only in prose, never in code, links or
// maths, and only when they name a number from 1 to the largest cited one. Remembered per
// thread for the last few hundred distinct inputs, so calling it on every frame is cheap.
Rendered render(std::string_view answer, std::uint64_t epoch, std::uint64_t index,
                const std::vector<CiteEntry>& cites, std::string_view heading);

// `render` for one answer as it streams in, when the caller knows how much of it is as it was: the
// display is made again only from the first line a longer answer could change (a display maths
// block still open, the line being written), and the export text is the answer's own bytes
// appended to. An answer with citations, or one that changed before its end, is rendered whole.
class GrowingRender {
 public:
  // Renders `answer`, of which the first `same` bytes are those of the answer last given (0 when
  // unknown). Returns how many leading bytes of the display are as they were.
  std::size_t update(std::string_view answer, std::size_t same, std::uint64_t epoch,
                     std::uint64_t index, const std::vector<CiteEntry>& cites,
                     std::string_view heading);
  const std::string& display() const { return cites_ ? whole_.display : display_; }
  const std::string& exported() const { return cites_ ? whole_.exported : answer_; }

 private:
  void read_from_final();

  bool cites_ = false;  // the last answer had citations: `whole_` holds it
  Rendered whole_;
  std::string answer_;
  std::string display_;
  bool plain_ = true;          // nothing in the answer to convert: the display is the answer
  std::size_t final_in_ = 0;   // the answer before this is final in the display ...
  std::size_t final_out_ = 0;  // ... as the display's bytes before this
};

// The citation number of a marker that starts `text` and the marker's length in bytes, when the
// number is between 1 and `max_n`.
std::optional<std::pair<std::uint64_t, std::size_t>> cite_at(std::string_view text,
                                                             std::uint64_t max_n);

// One to four ASCII digits at `at`: their value and count; nothing for none or five and more.
std::optional<std::pair<std::uint64_t, std::size_t>> number_at(std::string_view text,
                                                               std::size_t at);

// `text` with a closing fence added when it ends inside a fenced code block left open, so that
// what is appended after it is not code.
std::string open_fence(std::string text);

// How many times `render` did the work rather than answer from memory, on this thread.
std::uint64_t render_misses();

}  // namespace vestral_desktop::app::convo
