// Break chances for a long word from outside, so a wrapped label can wrap it.
#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

namespace vestral_desktop::ui {

// A text from outside for a wrapped label that cannot be selected. It may hold a stretch with no
// place to break (a path, a checksum, a token, an address, a name run together), which the label
// would not break, and so would widen its page past the window: a stretch between two places
// where a line may break that is longer than WRAP_RUN gets a zero-width space between each two of
// its characters, never inside what reads as one character (a letter and its marks, an emoji
// sequence). Text that breaks by itself (words, Chinese, hyphenated names) is left as it is, and
// the result gains no break chances when made breakable again. Not for selectable text: a copy
// would carry the break chances.
inline constexpr size_t WRAP_RUN = 24;
QString breakable(const QString& text);
std::string breakable(std::string_view text);

}  // namespace vestral_desktop::ui
