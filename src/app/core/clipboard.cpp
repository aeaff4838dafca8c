#include "app/core/clipboard.h"

#include <spdlog/spdlog.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>

#include "app/core/desktop.h"
#include "common/log.h"

namespace vestral_desktop::clipboard {

bool write_now(const QString& text) {
  QClipboard* board = QGuiApplication::clipboard();
  if (!board) return false;
  board->setText(text, QClipboard::Clipboard);
  // Read back once: a platform with no clipboard holds nothing afterwards. The text is not
  // compared: another program that took the clipboard in between with text of its own, or a
  // platform that normalises what it stores, still means the write went through.
  const QMimeData* item = board->mimeData(QClipboard::Clipboard);
  return item != nullptr && item->hasText();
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
