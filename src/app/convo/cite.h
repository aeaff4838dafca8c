// Citation links in answers and display maths: the "kvcite:" address a citation link carries
// (epoch of the conversation, answer index, citation number) read back when it is clicked, and
// display maths turned into fenced code blocks so that nothing inside it is taken for a citation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace vestral_desktop::app::convo
