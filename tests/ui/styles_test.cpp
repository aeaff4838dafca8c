// Named box styles with a hover state write a ":hover" rule in the current theme's colours, and
// a card's cast shadow follows the card's place, visibility and life.
#include "ui/styles.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "qt_app.h"
#include "ui/cards.h"
#include "ui/paint.h"

namespace ui = vestral_desktop::ui;
namespace style = vestral_desktop::ui::style;

namespace {

TEST(BoxStyles, HoverRulesFollowTheStyleAndTheTheme) {
  kit_test::app();
  QPushButton b;
  b.setObjectName("btn");
  struct Case {
    const char* name;
    const style::Box* box;
    bool light;
    const char* hover;  // nullptr: no hover rule
  };
  const Case cases[] = {
      {"outline, light", &style::OUTLINE_BTN, true, "border:1px solid #ff5b7bb0"},
      {"outline, dark", &style::OUTLINE_BTN, false, "border:1px solid #ff8fa8d0"},
      {"clear enabled", &style::CLEAR_BTN, true, "border:1px solid #ff5b7bb0"},
      {"clear disabled", &style::CLEAR_BTN_OFF, true, nullptr},
      {"picker row", &style::CAP_PICKER_ROW, false, "background:#ff131217"},
      {"restart while restarting", &style::RESTART_BUTTON_BUSY, true, nullptr},
  };
  for (const auto& c : cases) {
    kit_test::set_light(c.light);
    const QString sheet = style::sheet(&b, *c.box);
    const qsizetype at = sheet.indexOf(QStringLiteral(":hover{"));
    if (!c.hover) {
      EXPECT_EQ(at, -1) << c.name << ": " << sheet.toStdString();
      continue;
    }
    ASSERT_NE(at, -1) << c.name << ": " << sheet.toStdString();
    EXPECT_TRUE(sheet.mid(at).contains(QString::fromLatin1(c.hover), Qt::CaseInsensitive))
        << c.name << ": " << sheet.toStdString();
  }
  kit_test::set_light(true);
}

// The kit's widgets carry no meta-object of their own, so they are told apart by their C++ type.
std::vector<ui::CastShadow*> shadows_of(const QWidget& host) {
  std::vector<ui::CastShadow*> out;
  for (QObject* child : host.children())
    if (auto* s = dynamic_cast<ui::CastShadow*>(child)) out.push_back(s);
  return out;
}

TEST(CastShadow, FollowsTheCardAndGoesWithIt) {
  kit_test::app();
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(40, 40, 40, 40);
  auto* card = new ui::Card;
  card->setMinimumSize(200, 100);
  column->addWidget(card);
  host.resize(400, 300);
  host.show();
  QCoreApplication::processEvents();

  ASSERT_EQ(shadows_of(host).size(), 1u);
  ui::CastShadow* shadow = shadows_of(host).front();
  EXPECT_TRUE(shadow->isVisible());
  EXPECT_TRUE(shadow->geometry().contains(card->geometry()));
  // Beneath the card: it comes before the card among the host's children.
  EXPECT_LT(host.children().indexOf(shadow), host.children().indexOf(card));

  card->hide();
  EXPECT_FALSE(shadow->isVisible());
  card->show();
  EXPECT_TRUE(shadow->isVisible());

  delete card;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(shadows_of(host).empty());
}

}  // namespace

namespace {

// A tall or wide box's shadow is drawn from a small blurred box with its middle stretched; it
// must look the same as blurring the whole box.
TEST(CastShadow, AStretchedShadowMatchesTheWholeBlur) {
  kit_test::app();
  const QColor colour(0, 0, 0, 90);
  const QSize sizes[] = {{40, 30}, {300, 60}, {60, 900}, {500, 400}};
  for (qreal dpr : {1.0, 2.0})
    for (QSize size : sizes) {
      ui::ShadowShape whole(24, 2, 14), stretched(24, 2, 14);
      const QImage reference = whole.image(size, colour, dpr);
      QImage drawn(reference.size(), QImage::Format_ARGB32_Premultiplied);
      drawn.fill(Qt::transparent);
      {
        QPainter p(&drawn);
        const int pad = stretched.pad(dpr);
        stretched.draw(p, QPointF(pad, pad), size, colour, dpr);
      }
      int worst = 0;
      for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x)
          worst =
              std::max(worst, std::abs(qAlpha(reference.pixel(x, y)) - qAlpha(drawn.pixel(x, y))));
      EXPECT_LE(worst, 2) << size.width() << "x" << size.height() << " at " << dpr;
    }
}

}  // namespace
