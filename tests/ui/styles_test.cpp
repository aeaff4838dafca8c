// Named box styles with a hover state write a ":hover" rule in the current theme's colours, and
// a card's cast shadow follows the card's place, visibility and life; an open dialog's overlay
// keeps the pointer from what is behind it.
#include "ui/styles.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "key_focus.h"
#include "looks_probe.h"
#include "qt_app.h"
#include "ui/cards.h"
#include "ui/paint.h"
#include "ui/styles/capability.h"
#include "ui/styles/convo.h"
#include "ui/styles/finetune.h"
#include "ui/styles/models.h"
#include "ui/styles/settings.h"
#include "ui/styles/translate.h"
#include "ui/styles/write.h"
#include "ui/widgets.h"

namespace ui = vestral_desktop::ui;
namespace style = vestral_desktop::ui::style;
namespace theme = vestral_desktop::theme;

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
      {"menu row that takes no click", &style::MENU_ITEM_STILL, true, nullptr},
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

// A box's rules are scoped to the widget by its id where the id can stand in a selector; an id
// that cannot (a comma would start a second selector, a leading digit or dash is no name, a letter
// outside ASCII or a space) leaves the class alone.
TEST(BoxStyles, TheSelectorNamesTheIdOnlyWhereItIsAValidName) {
  kit_test::app();
  struct Case {
    const char* id;
    const char* selector;
  };
  const Case cases[] = {
      {"btn", "QPushButton#btn{"},   {"_x-1_y", "QPushButton#_x-1_y{"}, {"Z9", "QPushButton#Z9{"},
      {"", "QPushButton{"},          {"9lives", "QPushButton{"},        {"-dash", "QPushButton{"},
      {"a,b", "QPushButton{"},       {"a b", "QPushButton{"},           {"a.b", "QPushButton{"},
      {"caf\u00e9", "QPushButton{"}, {"row#2", "QPushButton{"},
  };
  for (const auto& c : cases) {
    QPushButton b;
    b.setObjectName(QString::fromUtf8(c.id));
    const QString sheet = style::sheet(&b, style::OUTLINE_BTN);
    EXPECT_TRUE(sheet.startsWith(QString::fromLatin1(c.selector)))
        << c.id << ": " << sheet.toStdString();
  }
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

// A widget inside the card that paints every pixel of its own (an animation reaching into the
// card's rounded corner) covers the shadow there: a repaint of it leaves the shadow undrawn.
TEST(CastShadow, DrawsNothingWhereAnOpaqueWidgetInTheCardCoversTheCorner) {
  kit_test::app();
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(40, 40, 40, 40);
  auto* card = new QWidget;
  column->addWidget(card);
  // A shadow all around the card, which shows in its rounded corners (the stand-in card paints
  // nothing).
  new ui::CastShadow(card, 0, 12, 4, {qRgba(0, 0, 0, 120), qRgba(0, 0, 0, 120)}, 16);
  auto* opaque = new QWidget(card);
  opaque->setAttribute(Qt::WA_OpaquePaintEvent);
  host.resize(400, 300);
  host.show();
  QCoreApplication::processEvents();
  opaque->setGeometry(0, card->height() - 40, 40, 40);
  ASSERT_EQ(shadows_of(host).size(), 1u);
  ui::CastShadow* shadow = shadows_of(host).front();
  const QRect corner(card->geometry().bottomLeft() - QPoint(0, 11) - shadow->pos(), QSize(12, 12));
  const auto drawn_in_corner = [&] {
    QImage image(shadow->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    shadow->render(&image, corner.topLeft(), QRegion(corner), QWidget::DrawChildren);
    int drawn = 0;
    for (int y = corner.top(); y <= corner.bottom(); ++y)
      for (int x = corner.left(); x <= corner.right(); ++x) drawn += qAlpha(image.pixel(x, y)) > 0;
    return drawn;
  };
  EXPECT_EQ(drawn_in_corner(), 0) << "under the opaque widget";
  opaque->hide();
  EXPECT_GT(drawn_in_corner(), 0) << "the corner outside the rounded card shows the shadow";
  opaque->show();
  opaque->setAttribute(Qt::WA_OpaquePaintEvent, false);
  EXPECT_GT(drawn_in_corner(), 0) << "a translucent widget there lets the shadow show";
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

// Cards of one kind share one shadow image, which no card copies for as long as it lives; a card
// that differs in anything the shadow is made of gets its own.
TEST(CastShadow, BoxesOfOneKindShareTheirShadowAndNoOtherKind) {
  kit_test::app();
  struct Kind {
    const char* what;
    double blur, spread, radius;
    QSize size;
    QColor colour;
    qreal dpr;
  };
  const Kind base{"the same kind", 24, 2, 14, {120, 80}, QColor(0, 0, 0, 90), 1.0};
  const Kind kinds[] = {
      {"another blur", 16, 2, 14, {120, 80}, QColor(0, 0, 0, 90), 1.0},
      {"another spread", 24, 0, 14, {120, 80}, QColor(0, 0, 0, 90), 1.0},
      {"another corner", 24, 2, 8, {120, 80}, QColor(0, 0, 0, 90), 1.0},
      {"another size", 24, 2, 14, {120, 81}, QColor(0, 0, 0, 90), 1.0},
      {"another colour", 24, 2, 14, {120, 80}, QColor(0, 0, 0, 91), 1.0},
      {"another density", 24, 2, 14, {120, 80}, QColor(0, 0, 0, 90), 2.0},
  };
  auto image_of = [](const Kind& k) {
    ui::ShadowShape shape(k.blur, k.spread, k.radius);
    return shape.image(k.size, k.colour, k.dpr);
  };
  const QImage first = image_of(base);
  ui::ShadowShape again(base.blur, base.spread, base.radius);
  EXPECT_EQ(again.image(base.size, base.colour, base.dpr).constBits(), first.constBits())
      << base.what;
  for (const Kind& k : kinds) EXPECT_NE(image_of(k).constBits(), first.constBits()) << k.what;
}

// The call-to-action's shadow drawn on a screen of twice the pixel density looks as it does at
// one: the same soft fall-off below the button, at twice the pixels, fading out before the
// effect's bounds rather than ending there in a hard edge.
TEST(BoxShadow, IsDrawnAtTheDevicePixelRatio) {
  kit_test::app();
  QWidget host;
  host.resize(240, 160);
  auto* box = new QWidget(&host);
  box->setGeometry(60, 40, 120, 40);
  box->setAutoFillBackground(true);
  QPalette palette = box->palette();
  palette.setColor(QPalette::Window, Qt::white);
  box->setPalette(palette);
  const QRgb colour = qRgba(0x4f, 0x79, 0xac, 0xd0);
  box->setGraphicsEffect(new ui::BoxShadow(5, 24, -2, theme::Pair{colour, colour}, 12, box));

  const auto render = [&](qreal dpr) {
    QImage image(host.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    host.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  const QImage one = render(1);
  const QImage two = render(2);
  // Straight below the middle of the box, from its bottom edge to past the blur.
  const int x = 120;
  int worst = 0;
  for (int y = 81; y < 80 + 5 + 24 + 6; ++y) {
    const int a1 = qAlpha(one.pixel(x, y));
    const int a2 = qAlpha(two.pixel(2 * x, 2 * y));
    worst = std::max(worst, std::abs(a1 - a2));
  }
  EXPECT_LE(worst, 24) << "the shadow's fall-off differs at twice the density";
  // Past the blur nothing is left, at either density.
  EXPECT_LE(qAlpha(one.pixel(x, 80 + 5 + 24 + 2)), 4);
  EXPECT_LE(qAlpha(two.pixel(2 * x, 2 * (80 + 5 + 24 + 2))), 4);
}

}  // namespace

namespace {

// A button of each box, pointed at, pressed, disabled and tabbed onto, in both themes: its border
// pixel takes the colour the box declares for the state, or stays at rest where it declares none.
TEST(BoxStyles, EachStateShowsItsDeclaredLook) {
  kit_test::app();
  constexpr style::Box PRESSING = style::on_press(style::OUTLINE_BTN, {.border = theme::PRIMARY});
  constexpr style::Box NAMED_OFF =
      style::when_disabled(style::CLEAR_BTN, {.ink = style::IDLE_GREY});
  struct Case {
    const char* name;
    const style::Box* box;
    theme::Pair hover_border;  // the rest border where the box declares no hover
  };
  const Case cases[] = {
      {"outline", &style::OUTLINE_BTN, style::ACCENT_BORDER},
      {"import outline", &style::IMPORT_OUTLINE, style::ACCENT_BORDER},
      {"quiet fine-tuning button", &style::FT_SECONDARY, style::ERROR_ORANGE},
      {"pressing", &PRESSING, style::ACCENT_BORDER},
      {"named disabled look", &NAMED_OFF, style::ACCENT_BORDER},
      {"engine stop", &style::ENGINE_STOP, style::ERROR_ORANGE},
      {"stale note's restart", &style::STALE_RESTART, theme::INK},
      {"pick list button", &style::PICKER, style::ACCENT_BORDER},
      {"parameters choice", &style::PARAMS_SELECT, style::ACCENT_BORDER},
      {"ghost button", &style::GHOST_BUTTON, style::ACCENT_BORDER},
      {"conversation export", &style::CONVO_EXPORT_BTN, style::ACCENT_BORDER},
      {"speed test stop", &style::DIALOG_BUTTON_WARN, style::ERROR_ORANGE},
      {"copy pill", &style::COPY_PILL, style::ACCENT_BORDER},
  };
  for (bool light : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (light ? " light" : " dark"));
      kit_test::set_light(light);
      QWidget host;
      host.resize(240, 120);
      auto* b = new QPushButton(QStringLiteral("Button"), &host);
      b->setObjectName("btn");
      b->setGeometry(20, 20, 140, 40);
      style::apply(b, *c.box);
      host.show();
      QApplication::setActiveWindow(&host);
      QApplication::processEvents();
      // The border's pixel halfway along the top edge.
      auto edge = [&] { return b->grab().toImage().pixelColor(70, 0); };
      auto ring_shown = [&] { return looks_probe::ring_of(b) && looks_probe::ring_of(b)->shown(); };
      const QColor rest = edge();
      EXPECT_TRUE(
          kit_test::near(rest, kit_test::over(c.box->background.pick(), c.box->border.pick())))
          << rest.name(QColor::HexArgb).toStdString();

      looks_probe::point_at(b, true);
      EXPECT_TRUE(kit_test::near(edge(), c.hover_border.pick())) << edge().name().toStdString();
      if (c.box->pressed.border) {
        QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
        EXPECT_TRUE(kit_test::near(edge(), c.box->pressed.border->pick()));
        QTest::mouseRelease(b, Qt::LeftButton, {}, b->rect().center());
      }
      looks_probe::point_at(b, false);
      EXPECT_EQ(edge(), rest);
      EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);

      // Disabled: the named ink, or the rest look at half opacity; the pointer changes nothing.
      b->setEnabled(false);
      const QImage off = b->grab().toImage();
      const QColor off_edge = off.pixelColor(70, 0);
      if (c.box->disabled.empty()) {
        // Seen through: the box lets the backdrop show as half-opaque paint would.
        EXPECT_LT(off_edge.alpha(), rest.alpha() * 3 / 4)
            << off_edge.name(QColor::HexArgb).toStdString();
      } else {
        EXPECT_NE(off, [&] {
          b->setEnabled(true);
          QImage on = b->grab().toImage();
          b->setEnabled(false);
          return on;
        }());
      }
      looks_probe::point_at(b, true);
      EXPECT_EQ(b->grab().toImage(), off) << "a disabled button answers the pointer";
      EXPECT_EQ(b->cursor().shape(), Qt::ArrowCursor);
      looks_probe::point_at(b, false);
      b->setEnabled(true);

      // The ring shows for keyboard focus only.
      if (c.box->ring) {
        b->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        EXPECT_FALSE(ring_shown());
        b->clearFocus();
        key_focus::give(b);
        QApplication::processEvents();
        EXPECT_TRUE(ring_shown());
      }
    }
  kit_test::set_light(true);
}

// The controls whose look includes the focus ring get it from their box alone, on keyboard
// focus only, in the box's corner radius.
TEST(BoxStyles, RingedControlsShowTheRingOnTabOnly) {
  kit_test::app();
  const std::pair<const char*, const style::Box*> cases[] = {
      {"outline button", &style::OUTLINE_BTN},
      {"active outline button", &style::OUTLINE_BTN_ON},
      {"clear button", &style::CLEAR_BTN},
      {"history row", &style::HISTORY_ROW},
      {"language box", &style::LANG_BOX},
      {"open language box", &style::LANG_BOX_OPEN},
      {"citation link", &style::CITE_LINK},
      {"filter chip", &style::FACET_CHIP},
      {"chosen filter chip", &style::FACET_CHIP_ON},
      {"parameter choice", &style::PARAMS_SELECT},
      {"open parameter choice", &style::PARAMS_SELECT_OPEN},
      {"ghost button", &style::GHOST_BUTTON},
      {"cancel pill", &style::PILL_CANCEL},
      {"stop engine", &style::ENGINE_STOP},
      {"stale restart", &style::STALE_RESTART},
  };
  for (const auto& [name, box] : cases) {
    SCOPED_TRACE(name);
    QWidget host;
    host.resize(240, 120);
    auto* other = new QPushButton(QStringLiteral("Other"), &host);
    other->setGeometry(20, 70, 100, 30);
    auto* b = new QPushButton(QStringLiteral("Button"), &host);
    b->setObjectName("btn");
    b->setGeometry(20, 20, 140, 40);
    style::apply(b, *box);
    host.show();
    QApplication::setActiveWindow(&host);
    other->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    ASSERT_NE(looks_probe::ring_of(b), nullptr);
    EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus);
    QTest::mouseClick(b, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(looks_probe::ring_of(b)->shown()) << "a click shows no ring";
    other->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(other, Qt::Key_Tab);
    QApplication::processEvents();
    ASSERT_TRUE(b->hasFocus());
    EXPECT_TRUE(looks_probe::ring_of(b)->shown());
  }
}

// A disabled clear button is half seen with its text in the faint grey (#8a857c / #7a746b), not
// its own text colour faded: its text is drawn as an enabled button with that grey text would be,
// at half strength over the surface.
TEST(BoxStyles, ADisabledClearButtonIsGreyedAndHalfSeen) {
  kit_test::app();
  constexpr style::Box GREY = [] {
    style::Box box = style::CLEAR_BTN;
    box.ink = style::IDLE_GREY;
    return box;
  }();
  for (bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    kit_test::set_light(light);
    const QColor surface = theme::SURFACE.pick();
    // The text's pixel furthest from the surface.
    auto strongest = [&](const style::Box& box, bool enabled) {
      QWidget host;
      host.resize(240, 120);
      auto* b = new QPushButton(QStringLiteral("Clear"), &host);
      b->setObjectName("btn");
      b->setGeometry(20, 20, 140, 40);
      style::apply(b, box);
      b->setEnabled(enabled);
      host.show();
      QApplication::processEvents();
      const QImage shot = kit_test::render(b);
      QColor best = surface;
      for (int y = 4; y < shot.height() - 4; ++y)
        for (int x = 4; x < shot.width() - 4; ++x) {
          const QColor c = kit_test::over(surface, shot.pixelColor(x, y));
          if (std::abs(c.lightness() - surface.lightness()) >
              std::abs(best.lightness() - surface.lightness()))
            best = c;
        }
      return best;
    };
    const QColor grey = strongest(GREY, true);
    const QColor half((surface.red() + grey.red()) / 2, (surface.green() + grey.green()) / 2,
                      (surface.blue() + grey.blue()) / 2);
    const QColor off = strongest(style::CLEAR_BTN, false);
    EXPECT_TRUE(kit_test::near(off, half, 6))
        << off.name().toStdString() << " against " << half.name().toStdString();
  }
  kit_test::set_light(true);
}

// A history row holds its text 12 px from its sides and 8 px from its top and bottom, so that its
// hover fill is a padded box round the text.
TEST(BoxStyles, AHistoryRowPadsItsText) {
  kit_test::app();
  QWidget host;
  host.resize(300, 120);
  auto* b = new QPushButton(QStringLiteral("Yesterday's talk"), &host);
  b->setObjectName("btn");
  b->move(10, 10);
  style::apply(b, style::HISTORY_ROW);
  b->adjustSize();
  host.show();
  QApplication::processEvents();
  const int line = b->fontMetrics().height();
  EXPECT_GE(b->height(), line + 16);
  const QImage shot = kit_test::render(b);
  int left = shot.width();
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (shot.pixelColor(x, y).alpha() > 64) left = std::min(left, x);
  EXPECT_GE(left, 12) << "the text stands 12 px in";
}

// A theme switch re-applies the box: the hover look is the new theme's colour.
TEST(BoxStyles, HoverFollowsAThemeSwitch) {
  kit_test::app();
  QWidget host;
  host.resize(240, 120);
  auto* b = new QPushButton(QStringLiteral("Button"), &host);
  b->setObjectName("btn");
  b->setGeometry(20, 20, 140, 40);
  host.show();
  QApplication::setActiveWindow(&host);
  for (bool light : {true, false, true}) {
    kit_test::set_light(light);
    style::apply(b, style::OUTLINE_BTN);
    QApplication::processEvents();
    looks_probe::point_at(b, true);
    EXPECT_TRUE(
        kit_test::near(b->grab().toImage().pixelColor(70, 0), style::ACCENT_BORDER.pick(light)));
    looks_probe::point_at(b, false);
  }
}

}  // namespace

// An open dialog's overlay takes the pointer: a control behind it shows no hover look, whether
// the pointer was already on it when the dialog opened or moves onto it while the dialog is open,
// and gets its hover back once the dialog is gone.
TEST(BoxStyles, AnOpenDialogsOverlayKeepsHoverFromWhatIsBehind) {
  kit_test::app();
  QWidget host;
  host.resize(480, 320);
  auto* b = new QPushButton(QStringLiteral("Button"), &host);
  b->setObjectName("behind");
  b->setGeometry(20, 20, 140, 40);
  style::apply(b, style::OUTLINE_BTN);
  host.show();
  QApplication::setActiveWindow(&host);
  QApplication::processEvents();
  const QImage rest = b->grab().toImage();
  auto open_dialog = [&] {
    auto* dialog = ui::card();
    dialog->setFixedSize(120, 80);
    auto* scrim = ui::modal_scrim(
        QStringLiteral("dlg"), dialog, [] {}, &host);
    scrim->show();
    QApplication::processEvents();
    return scrim;
  };

  looks_probe::point_at(b, true);
  ASSERT_NE(b->grab().toImage(), rest) << "the button shows no hover look to begin with";
  QWidget* scrim = open_dialog();
  EXPECT_FALSE(b->underMouse());
  EXPECT_EQ(b->grab().toImage(), rest) << "the hover look stays under the opened dialog";
  QTest::mouseMove(&host, QPoint(400, 300));
  QTest::mouseMove(&host, b->geometry().center());
  QApplication::processEvents();
  EXPECT_FALSE(b->underMouse());
  EXPECT_EQ(b->grab().toImage(), rest) << "a control behind the overlay answers the pointer";

  delete scrim;
  QApplication::processEvents();
  looks_probe::point_at(b, false);
  looks_probe::point_at(b, true);
  EXPECT_NE(b->grab().toImage(), rest) << "the hover look is gone for good after the dialog";
  looks_probe::point_at(b, false);
}

// A text keeps the font and colour it was given when the style polishes it again: on its first
// show, and under a box whose sheet changes above it (the box's first look, a theme switch, a
// tab turning active).
TEST(TextStyles, KeepTheirColourWhenPolishedAgain) {
  kit_test::app();
  const QColor muted = theme::MUTED_INK.pick();
  const QFont small = style::font(style::Text{theme::MUTED_INK, 12});
  auto look_of = [&](QLabel* l) {
    return l->palette().color(QPalette::WindowText) == muted && l->font() == small;
  };
  struct Case {
    const char* name;
    bool box_before_text;  // the box has its sheet before the text is styled
    bool shown_before_text;
    bool joined_before_text;  // the box joins a shown window, hidden, before the text is styled
  };
  const Case cases[] = {
      {"styled before its first show", true, false, false},
      {"styled, then a sheet given to the box above it", false, true, false},
      {"styled before both", false, false, false},
      {"styled in a box that joined a shown window, then shown", true, true, true},
  };
  for (const Case& c : cases) {
    QWidget outer;
    outer.setStyleSheet("QWidget#outer{background:#fff;}");
    outer.setObjectName("outer");
    auto* box = new QFrame(c.joined_before_text ? nullptr : &outer);
    box->setObjectName("pane");
    auto* label = new QLabel("t", box);
    (new QVBoxLayout(box))->addWidget(label);
    if (c.box_before_text) style::apply(box, style::WRITE_PANE);
    if (c.shown_before_text) {
      outer.show();
      QCoreApplication::processEvents();
    }
    if (c.joined_before_text) box->setParent(&outer);
    style::apply(label, style::Text{theme::MUTED_INK, 12});
    if (!c.box_before_text) style::apply(box, style::WRITE_PANE);
    box->show();
    outer.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(look_of(label))
        << c.name << ": " << label->palette().color(QPalette::WindowText).name().toStdString();
  }
}
