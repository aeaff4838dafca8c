// Break chances for a long word from outside, so a wrapped label can wrap it.
#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

namespace vestral_desktop::ui {

// A text from outside for a wrapped label that cannot be selected: a run of more than WRAP_RUN
// characters with no place to break (a checksum, a token, a path or a name run together) gets a
// zero-width space between its characters, so the label wraps it at its width instead of holding
// the page wider than the window. Shorter runs, and characters that belong to the one before
// (marks, joiners, variation selectors, skin tones), are left as they are. Not for selectable
// text: a copy would carry the break chances.
inline constexpr size_t WRAP_RUN = 24;
std::string breakable(std::string_view text);
QString breakable(const QString& text);

}  // namespace vestral_desktop::ui
