// Named box styles with a hover state write a ":hover" rule in the current theme's colours, and
// a card's cast shadow follows the card's place, visibility and life.
#include "ui/styles.h"

#include <gtest/gtest.h>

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
