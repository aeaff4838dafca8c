// Checked clipboard copy: every copy writes the text, reads the clipboard back at once and counts
// as done when the clipboard then holds text (any text: it is not compared). The feedback (a copied
// flash or its failed state) runs on the Desktop state after the current event has been handled.
#pragma once

#include <QString>
#include <functional>

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::clipboard {

// Writes `text` as plain text and reads the clipboard back; true when it holds an item with text.
bool write_now(const QString& text);

// Queues the checked write after the current event; a failure is logged as a warning; then
// `feedback(desktop, ok)` runs unless the state is gone.
void write_clipboard_checked(app::Desktop* desktop, QString text,
                             std::function<void(app::Desktop&, bool)> feedback);

}  // namespace vestral_desktop::clipboard
