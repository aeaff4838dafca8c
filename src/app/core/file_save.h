// The client's one way to ask where to save a file: the save dialog, shown without blocking in the
// export folder with a suggested name. Called by the features that export (subtitles, answers,
// speech).
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <string>

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::app::file_save {

struct Ask {
  const char* title;       // the text key of the dialog's title: what is being saved
  std::string name;        // the suggested file name
  QString object_name;     // the dialog's id, for tests
  QString default_suffix;  // added by the dialog to a name without one (empty: nothing added)
};

// Looks up the export folder off the UI thread, then opens the dialog there. `done` runs on the UI
// thread with the chosen path (bytes as the system gives them) only when a file was chosen and
// the state still exists.
void ask_in_export_dir(Desktop* desktop, Ask ask,
                       std::function<void(Desktop&, std::filesystem::path)> done);

}  // namespace vestral_desktop::app::file_save
