#include "app/clipboard.h"

#include <spdlog/spdlog.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>

#include "app/desktop.h"
#include "common/log.h"

namespace vestral_desktop::clipboard {

bool write_now(const QString& text) {
  QClipboard* board = QGuiApplication::clipboard();
  if (!board) return false;
  board->setText(text, QClipboard::Clipboard);
  // Another program may own the clipboard or the platform may have none: only an exact
  // read-back shows the user's text really is there.
  return board->text(QClipboard::Clipboard) == text;
}

void write_clipboard_checked(app::Desktop* desktop, QString text,
                             std::function<void(app::Desktop&, bool)> feedback) {
  QPointer<app::Desktop> weak(desktop);
  QMetaObject::invokeMethod(
      desktop,
      [weak, text = std::move(text), feedback = std::move(feedback)] {
        const bool ok = write_now(text);
        if (!ok)
          kelvarn_common::log::logger("vestral_desktop::clipboard")
              ->warn("复制没写进剪贴板（写后读不回来）");
        if (weak && feedback) feedback(*weak, ok);
      },
      Qt::QueuedConnection);
}

}  // namespace vestral_desktop::clipboard
