/*
 * Asks the user for files or folders through a non-blocking dialog and hands the choice to a
 * callback. The pick functions differ only in the mode they give ask() and in how they reshape its
 * list of paths, an empty list becoming nullopt where a single choice is expected. With a desktop
 * given, the answer comes from the dialog's signals, after the pick call has returned. The
 * remaining helpers turn a path into display text or test its extension, by name alone, without
 * reading the disk.
 */
#include "app/core/file_pick.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <algorithm>
#include <array>

#include "app/core/desktop.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::file_pick {

namespace {

using dessaro_core::text::valid_utf8;

enum class Mode { Files, OneDir, OnePath };

// Opens the dialog (titled by the caller's purpose, no filter) unless the state is gone; `done`
// gets the mapped answer.
void ask(Desktop* desktop, Mode mode, const char* title_key, std::function<void(Paths)> done) {
  // Here the callback runs before ask() returns, so a caller must be ready for an answer inside
  // its own call.
  if (!desktop) return done({});
  const std::string_view title = i18n::tr(title_key);
  auto* dialog =
      new QFileDialog(dialog_parent(), QString::fromUtf8(title.data(), qsizetype(title.size())));
  // Nothing keeps the pointer after this function, and the parent may be null, so the dialog has
  // to free itself once closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(mode == Mode::Files    ? QFileDialog::ExistingFiles
                      : mode == Mode::OneDir ? QFileDialog::Directory
                                             : QFileDialog::ExistingFile);
  if (mode == Mode::OneDir) dialog->setOption(QFileDialog::ShowDirsOnly);
  QPointer<Desktop> weak(desktop);
  // Both signal handlers need the one callback, so they share it instead of each holding a copy.
  auto shared = std::make_shared<std::function<void(Paths)>>(std::move(done));
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                   [shared, answered](const QStringList& list) {
                     *answered = true;
                     (*shared)(map_answer(list));
                   });
  // Emitted on accept as well as on cancel. The flag, set by filesSelected beforehand, keeps a
  // real choice from being followed by an empty one.
  QObject::connect(dialog, &QDialog::finished, dialog, [shared, answered](int) {
    if (!*answered) {
      *answered = true;
      (*shared)({});
    }
  });
  show_beside(dialog);
}

}  // namespace

QWidget* dialog_parent() {
  const auto is_main = [](QWidget* w) {
    return w && w->isVisible() && w->windowType() == Qt::Window && !qobject_cast<QDialog*>(w);
  };
  if (QWidget* active = QApplication::activeWindow(); is_main(active)) return active;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (is_main(top)) return top;
  return nullptr;
}

void show_beside(QDialog* dialog) {
  // Set before show(), because a change of modality does not take effect on a window already
  // visible.
  dialog->setWindowModality(Qt::NonModal);
  dialog->show();
}

Paths map_answer(const std::optional<QStringList>& answer) {
  Paths out;
  if (!answer) return out;
  for (const QString& p : *answer) out.emplace_back(QFile::encodeName(p).toStdString());
  return out;
}

std::string lossy_text(const std::filesystem::path& path) {
  return QString::fromUtf8(QByteArray::fromStdString(path.native())).toStdString();
}

Entry file_entry(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  // A path ending in a slash, such as "/data/x/", has an empty filename and takes the fallback
  // too.
  std::string display =
      !name.empty() && valid_utf8(name) ? name : std::string(i18n::tr("app.file_fallback"));
  return {std::move(display), lossy_text(path)};
}

bool is_image_file(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  // "README" has no extension, and the leading dot of ".png" marks a hidden file, not an
  // extension.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (ext.empty() || !valid_utf8(ext)) return false;
  // Only A to Z change, whatever the locale: "Photo.JPG" gives "jpg" and matches.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
  });
  static constexpr std::array<std::string_view, 8> EXTS{"png", "jpg",  "bmp",  "gif",
                                                        "tif", "jpeg", "webp", "tiff"};
  return std::find(EXTS.begin(), EXTS.end(), ext) != EXTS.end();
}

void pick_files(Desktop* desktop, const char* title, std::function<void(Paths)> done) {
  ask(desktop, Mode::Files, title, std::move(done));
}

void pick_one_dir(Desktop* desktop, const char* title,
                  std::function<void(std::optional<std::string>)> done) {
  ask(desktop, Mode::OneDir, title, [done = std::move(done)](Paths p) {
    // The text suits display; for a name that is not valid UTF-8 it no longer leads back to the
    // folder, which pick_one_dir_path is for.
    done(p.empty() ? std::nullopt : std::optional(lossy_text(p.front())));
  });
}

void pick_one_dir_path(Desktop* desktop, const char* title,
                       std::function<void(std::optional<std::filesystem::path>)> done) {
  ask(desktop, Mode::OneDir, title, [done = std::move(done)](Paths p) {
    done(p.empty() ? std::nullopt : std::optional(p.front()));
  });
}

void pick_one_path(Desktop* desktop, const char* title,
                   std::function<void(std::optional<std::filesystem::path>)> done) {
  ask(desktop, Mode::OnePath, title, [done = std::move(done)](Paths p) {
    done(p.empty() ? std::nullopt : std::optional(p.front()));
  });
}

void pick_one_file(Desktop* desktop, const char* title,
                   std::function<void(std::optional<Entry>)> done) {
  pick_one_path(desktop, title, [done = std::move(done)](std::optional<std::filesystem::path> p) {
    done(p ? std::optional(file_entry(*p)) : std::nullopt);
  });
}

}  // namespace vestral_desktop::app::file_pick
