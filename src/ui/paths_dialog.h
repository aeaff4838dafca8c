// A dialog that takes files and folders in one choice, several at once: the platform's open
// dialogs (and the desktop's file chooser) take either files or one folder, never both.
//
// A list of the current folder's folders and files with several-row selection, the folder's path
// above it (type a folder and press Enter to go there, or a file to choose it), a button to the
// parent folder, and Open and Cancel. Open chooses the selected rows, or the folder shown when
// none is selected; double-clicking a folder opens it, a file chooses it.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

class QFileSystemModel;
class QLineEdit;
class QListView;
class QPushButton;

namespace vestral_desktop::ui {

class PathsDialog : public QDialog {
 public:
  // `done` is called once: with the chosen paths, or with none when the dialog is cancelled or
  // closed. Object names: "paths-dialog-path", "paths-dialog-list", "paths-dialog-up",
  // "paths-dialog-open", "paths-dialog-cancel".
  PathsDialog(const QString& title, const QString& hint, std::function<void(QStringList)> done,
              QWidget* parent = nullptr);
  ~PathsDialog() override;

  // Shows `folder`'s entries; false (and nothing changes) when it is not a readable folder.
  bool go_to(const QString& folder);
  QString folder() const;

 protected:
  void done(int result) override;
  // Enter belongs to the path field and the list; the dialog's default button never takes it.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void choose(QStringList paths);
  void path_entered();
  QStringList selected() const;

  std::function<void(QStringList)> done_;
  QStringList chosen_;
  QFileSystemModel* model_;
  QLineEdit* path_;
  QListView* list_;
  QPushButton* up_;
};

}  // namespace vestral_desktop::ui
