/*
 * Wraps the building of a save dialog in one callable and gives it to a background folder lookup
 * for both outcomes, found or failed. The answer comes later through the dialog's signal, which
 * passes the chosen path to `done`.
 */
#include "app/core/file_save.h"

#include <QFile>
#include <QFileDialog>
#include <QPointer>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "common/export_dir.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::file_save {

void ask_in_export_dir(Desktop* desktop, Ask ask,
                       std::function<void(Desktop&, std::filesystem::path)> done) {
  // Owns `ask` and `done`, since it may run after this function has returned, and is copied for
  // the failure path.
  auto open = [ask = std::move(ask), done = std::move(done)](Desktop& d,
                                                             std::filesystem::path start) {
    // An empty start folder leaves the bare name: "" / "a.srt" gives "a.srt".
    const auto native = (start / ask.name).native();
    const std::string_view title = i18n::tr(ask.title);
    auto* dialog = new QFileDialog(file_pick::dialog_parent(),
                                   QString::fromUtf8(title.data(), qsizetype(title.size())),
                                   QString::fromUtf8(native.data(), qsizetype(native.size())));
    dialog->setObjectName(ask.object_name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    if (!ask.default_suffix.isEmpty()) dialog->setDefaultSuffix(ask.default_suffix);
    // The dialog may outlive the state, so the slot holds a pointer that turns null once the
    // Desktop is destroyed.
    QPointer<Desktop> weak(&d);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [weak, done](const QString& chosen) {
                       if (!weak || chosen.isEmpty()) return;
                       done(*weak, std::filesystem::path(QFile::encodeName(chosen).toStdString()));
                     });
    file_pick::show_beside(dialog);
  };
  // A start folder that could not be read leaves the dialog at its own start: the user still
  // picks where the file goes.
  run_in_background(
      desktop, [] { return kelvarn_common::export_dir::current_for_dialog(); }, open,
      on_failure([open](Desktop& d, const i18n::Message&) { open(d, std::filesystem::path()); }));
}

}  // namespace vestral_desktop::app::file_save
