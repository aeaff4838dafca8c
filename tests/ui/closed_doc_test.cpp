#include "ui/closed_doc.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>
#include <functional>
#include <memory>

#include "fifo_probe.h"
#include "qt_app.h"
#include "ui/access.h"
#include "ui/markdown_doc.h"
#include "ui/paint.h"

namespace ui = vestral_desktop::ui;

namespace {

// The tooltip the toolkit shows, while it shows one.
QLabel* shown_tip() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) return static_cast<QLabel*>(w);
  return nullptr;
}

void draw(QTextDocument& doc) {
  QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  QPainter p(&img);
  doc.drawContents(&p);
}

// Each kind of place the kit shows text in, given a text naming a FIFO in each way markup can,
// reads the text without ever opening the FIFO: on the UI thread such an open would wait for a
// writer for good.
TEST(ClosedDoc, no_text_the_kit_shows_opens_a_file_it_names) {
  kit_test::app();
  struct Sink {
    const char* name;
    std::function<void(const QString&)> show;
  };
  QWidget host;
  host.resize(300, 200);
  host.show();
  const std::vector<Sink> sinks = {
      {"label read as rich text",
       [](const QString& text) {
         QLabel l(text);
         l.resize(300, 200);
         (void)l.sizeHint();
         (void)l.grab();
       }},
      {"Markdown label",
       [](const QString& text) {
         QLabel l;
         l.setTextFormat(Qt::MarkdownText);
         l.setWordWrap(true);
         l.setText(text);
         (void)l.heightForWidth(280);
         (void)l.grab();
       }},
      {"tooltip set as it came",
       [&](const QString& text) {
         QToolTip::showText(host.mapToGlobal(QPoint(10, 10)), text, &host);
         if (QLabel* tip = shown_tip()) (void)tip->grab();
         QToolTip::hideText();
       }},
      {"tooltip set by the kit",
       [&](const QString& text) {
         ui::access::set_tip(&host, text);
         QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), host.mapToGlobal(QPoint(10, 10)));
         QApplication::sendEvent(&host, &help);
         QLabel* tip = shown_tip();
         ASSERT_NE(tip, nullptr);
         (void)tip->grab();
         const QTextDocument* doc = ui::closed_doc::shown_by(tip);
         EXPECT_EQ(doc ? doc->toPlainText() : tip->text(), text) << "the tooltip shows the text";
         QToolTip::hideText();
       }},
      {"tooltip read for a screen reader",
       [](const QString& text) { (void)ui::access::tip_text(text); }},
      {"answer document",
       [](const QString& text) {
         auto doc = ui::markdown_doc::build(text, {}, nullptr);
         draw(*doc);
       }},
      {"rich text document",
       [](const QString& text) {
         auto doc = ui::markdown_doc::build_html(text, {}, nullptr);
         draw(*doc);
       }},
  };
  for (const Sink& sink : sinks) {
    for (const fifo_probe::Form& form : fifo_probe::FORMS) {
      fifo_probe::Probe fifo("named.png");
      ASSERT_TRUE(fifo.ready());
      sink.show(QString::fromUtf8(form.text).arg(QString::fromStdString(fifo.path())));
      EXPECT_FALSE(fifo.opened()) << sink.name << " opened the file named by a " << form.name;
    }
  }
}

// The document a label shows is found past the closed one above it, and is the label's text.
TEST(ClosedDoc, a_label_document_is_found_under_its_keeper) {
  kit_test::app();
  QLabel l;
  l.setTextFormat(Qt::MarkdownText);
  l.setText(QStringLiteral("**bold** words"));
  (void)l.sizeHint();
  const QTextDocument* doc = ui::closed_doc::shown_by(&l);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->toPlainText(), QStringLiteral("bold words"));
  QLabel plain(QStringLiteral("plain"));
  EXPECT_EQ(ui::closed_doc::shown_by(&plain), nullptr);
}

}  // namespace
