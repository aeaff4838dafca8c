// The client's one way to ask for files or folders to open: the native open dialog, shown
// without blocking, with every cancel, failure or vanished state read as an empty choice. Also the
// display entry of a picked file and the image-extension test. Called by the features that open
// files (vision media, import, OCR, models folder, export folder, knowledge bases, volumes ...).
#pragma once

#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QDialog;
class QWidget;

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::app::file_pick {

using Paths = std::vector<std::filesystem::path>;
using Entry = std::pair<std::string, std::string>;  // (display name, path text)

// The answer of the dialog: chosen paths, or none for cancelled / failed / closed.
Paths map_answer(const std::optional<QStringList>& answer);

// (file name when valid UTF-8, else the text of app.file_fallback; whole path with invalid bytes
// replaced by U+FFFD).
Entry file_entry(const std::filesystem::path& path);
// png, jpg, bmp, gif, tif, jpeg, webp, tiff after ASCII lower-casing.
bool is_image_file(const std::filesystem::path& path);
// The path as UTF-8, invalid sequences replaced by U+FFFD.
std::string lossy_text(const std::filesystem::path& path);

// The window a file dialog belongs to: the active window, else the first shown one (dialogs
// aside); none while no window is shown. The dialog stays above it, and the desktop's own chooser
// (through the portal) opens as that window's dialog rather than as a window of its own.
QWidget* dialog_parent();
// Shows a file dialog of that window without taking the window's input: the window stays usable
// while the dialog is open.
void show_beside(QDialog* dialog);

// `title` is the text key of the dialog's title: what this caller asks the user to choose, in the
// interface language of the moment the dialog opens (the desktop's own chooser shows it too).
void pick_files(Desktop* desktop, const char* title, std::function<void(Paths)> done);
void pick_one_dir(Desktop* desktop, const char* title,
                  std::function<void(std::optional<std::string>)> done);
// The chosen folder's path as the system gives it, bytes unchanged (a name that is not UTF-8 too).
void pick_one_dir_path(Desktop* desktop, const char* title,
                       std::function<void(std::optional<std::filesystem::path>)> done);
void pick_one_path(Desktop* desktop, const char* title,
                   std::function<void(std::optional<std::filesystem::path>)> done);
void pick_one_file(Desktop* desktop, const char* title,
                   std::function<void(std::optional<Entry>)> done);

}  // namespace vestral_desktop::app::file_pick
