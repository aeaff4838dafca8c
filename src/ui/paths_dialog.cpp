/*
 * Lets the user walk through folders and hands the picked paths to one listener. The model's root
 * path is the only record of the current folder: go_to moves it and brings the list, the path
 * field and the up button in line, and folder reads it back. Open, a typed file and an activated
 * file all go through choose, which stores the paths and accepts. Accepting runs done(int), where
 * the listener gets them; cancelling takes the same route with an empty list.
 */
#include "ui/paths_dialog.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyle>

namespace vestral_desktop::ui {

PathsDialog::PathsDialog(const QString& title, const QString& hint,
                         std::function<void(QStringList)> done, QWidget* parent)
    : QDialog(parent), done_(std::move(done)) {
  setWindowTitle(title);
  resize(640, 440);
  auto* col = new QVBoxLayout(this);
  col->setSpacing(8);
  auto* note = new QLabel(hint);
  note->setWordWrap(true);
  col->addWidget(note);

  auto* bar = new QHBoxLayout;
  up_ = new QPushButton;
  up_->setObjectName(QStringLiteral("paths-dialog-up"));
  up_->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
  up_->setAutoDefault(false);
  bar->addWidget(up_);
  path_ = new QLineEdit;
  path_->setObjectName(QStringLiteral("paths-dialog-path"));
  bar->addWidget(path_, 1);
  col->addLayout(bar);

  model_ = new QFileSystemModel(this);
  // QDir::Hidden is not in the filter, so hidden entries are not listed; the path field does not
  // use the filter and still accepts them.
  model_->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
  model_->setReadOnly(true);
  list_ = new QListView;
  list_->setObjectName(QStringLiteral("paths-dialog-list"));
  list_->setModel(model_);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  col->addWidget(list_, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
  QPushButton* open = buttons->button(QDialogButtonBox::Open);
  open->setObjectName(QStringLiteral("paths-dialog-open"));
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  cancel->setObjectName(QStringLiteral("paths-dialog-cancel"));
  for (QPushButton* b : {open, cancel}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  col->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    const QStringList rows = selected();
    choose(rows.isEmpty() ? QStringList{folder()} : rows);
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(up_, &QPushButton::clicked, this, [this] {
    QDir here(folder());
    if (here.cdUp()) go_to(here.absolutePath());
  });
  connect(path_, &QLineEdit::returnPressed, this, [this] { path_entered(); });
  connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
    const QString path = model_->filePath(index);
    if (model_->isDir(index))
      go_to(path);
    else
      choose({path});
  });

  // Comes last because go_to writes to the list, the path field and the up button.
  go_to(QDir::homePath());
}

PathsDialog::~PathsDialog() {
  // Covers a dialog destroyed before done(int) ran, for instance along with its parent. After
  // done(int) the listener is null, so it is not called twice.
  if (done_) std::exchange(done_, nullptr)({});
}

bool PathsDialog::go_to(const QString& folder) {
  const QFileInfo info(folder);
  if (!info.isDir() || !info.isReadable()) return false;
  const QString path = info.absoluteFilePath();
  list_->setRootIndex(model_->setRootPath(path));
  list_->clearSelection();
  path_->setText(QDir::toNativeSeparators(path));
  up_->setEnabled(!QDir(path).isRoot());
  return true;
}

QString PathsDialog::folder() const { return model_->rootPath(); }

void PathsDialog::path_entered() {
  QString typed = path_->text().trimmed();
  // "~/docs" becomes the home path plus "/docs"; a form such as "~name" is left as typed.
  if (typed == QStringLiteral("~") || typed.startsWith(QStringLiteral("~/")))
    typed = QDir::homePath() + typed.mid(1);
  // A relative name is looked up in the folder shown: with /data open, "a.txt" means /data/a.txt.
  // An absolute path ignores that folder.
  const QFileInfo info(QDir(folder()), typed);
  if (info.isDir()) {
    go_to(info.absoluteFilePath());
  } else if (info.exists()) {
    choose({info.absoluteFilePath()});
  } else {
    // Nothing there: the field keeps what was typed, so it can be corrected.
    path_->selectAll();
  }
}

QStringList PathsDialog::selected() const {
  QStringList out;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows())
    out += model_->filePath(index);
  return out;
}

void PathsDialog::choose(QStringList paths) {
  // Stored first, because accept() runs done(int) before it returns, and that reads chosen_.
  chosen_ = std::move(paths);
  accept();
}

void PathsDialog::keyPressEvent(QKeyEvent* event) {
  // A line edit lets Enter travel on to the dialog after returnPressed. Passed to QDialog, it
  // would also click the default button, and QDialogButtonBox picks one itself when none is set.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return event->accept();
  QDialog::keyPressEvent(event);
}

void PathsDialog::done(int result) {
  QDialog::done(result);
  // Emptying done_ before the call means a listener that closes the dialog again is not run a
  // second time.
  if (done_) std::exchange(done_, nullptr)(result == Accepted ? chosen_ : QStringList{});
}

}  // namespace vestral_desktop::ui
