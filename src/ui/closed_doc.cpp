#include "ui/closed_doc.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QVariant>

namespace vestral_desktop::ui::closed_doc {

QVariant Document::loadResource(int type, const QUrl&) {
  if (type != QTextDocument::ImageResource) return {};
  // Given no image, the toolkit's image handler would open the name as a file itself.
  QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
  blank.fill(Qt::transparent);
  return blank;
}

namespace {

// The document placed above a text control's own. A document whose parent is a document asks
// that parent for what it names and never goes to the file system itself.
class Keeper : public Document {};

// A text control (the toolkit's `QWidgetTextControl`, inside a label, a tooltip or a text input)
// makes its document, parented to itself, as it is made and again when it is given none; no other
// object is parented to it. The control is told while the document is still being made (only its
// object part exists), before it holds any text: it goes under a keeper then, and the keeper
// under the control, which owns both as it owned the document.
class Closer : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ChildAdded || !watched->inherits("QWidgetTextControl"))
      return false;
    QObject* made = static_cast<QChildEvent*>(event)->child();
    if (dynamic_cast<Keeper*>(made)) return false;
    auto* keeper = new Keeper;
    made->setParent(keeper);
    keeper->setParent(watched);
    return false;
  }
};

}  // namespace

void install() {
  static QPointer<Closer> closer;
  QCoreApplication* app = QCoreApplication::instance();
  if (closer || !app) return;
  closer = new Closer(app);
  app->installEventFilter(closer);
}

QTextDocument* shown_by(const QObject* owner) {
  for (const QObject* control : owner->children()) {
    if (!control->inherits("QWidgetTextControl")) continue;
    for (QObject* child : control->children()) {
      if (dynamic_cast<Keeper*>(child)) {
        for (QObject* inner : child->children())
          if (auto* doc = qobject_cast<QTextDocument*>(inner)) return doc;
      } else if (auto* doc = qobject_cast<QTextDocument*>(child)) {
        return doc;
      }
    }
  }
  return nullptr;
}

}  // namespace vestral_desktop::ui::closed_doc
