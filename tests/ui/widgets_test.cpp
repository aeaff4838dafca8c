/*
 * Drives the kit's widgets as a user would, with real key and mouse events, and reads back their
 * geometry, state and rendered pixels. The colour checks first choose a mode with
 * kit_test::set_light, since the widgets take their colours from the shared theme, and the tests
 * that go dark return to light. The focus tests need a shown, active window, because Qt gives
 * keyboard focus only there, and they use key_focus::give where the focus has to count as coming
 * from the keyboard. Colours are mostly compared with a tolerance, which leaves room for
 * antialiasing and for gradients.
 */
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "key_focus.h"
#include "qt_app.h"
#include "ui/flow_layout.h"
#include "ui/paint.h"
#include "ui/styles.h"
#include "ui/styles/settings.h"

namespace widgets_test {

namespace ui = vestral_desktop::ui;
namespace theme = vestral_desktop::theme;

namespace {

// The focus ring drawn over `w`. The kit's widgets have no meta-object of their own, so
// findChild<FocusRing*> would take any child widget for one.
ui::FocusRing* ring_of(QWidget* w) {
  // findChildren searches all levels below the widget, and the cast then picks out the first real
  // ring by its C++ type.
  for (QWidget* child : w->findChildren<QWidget*>())
    if (auto* ring = dynamic_cast<ui::FocusRing*>(child)) return ring;
  // Null when there is no ring inside the widget; a ring placed beside its target, as for padless
  // links, is not found this way.
  return nullptr;
}

QColor px(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

// The fraction is limited to 0..1 before it is scaled: 0.25 of 200 is 50, 2 gives the full 200 and
// -1 gives 0. NaN has its own row because comparisons with it are false, so a plain clamp would
// let it through into the width.
TEST(ProgressBar, fill_is_the_clamped_fraction_of_the_track) {
  const struct {
    float fraction;
    double want;
  } cases[] = {{0.5f, 100}, {0, 0}, {1, 200}, {-1, 0}, {2, 200}, {0.25f, 50}, {NAN, 0}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ui::fill_width(c.fraction, 200), c.want) << c.fraction;
}

// The bar is 200 px wide, so at 0.5 the fill ends at x = 100: x = 50 must show the fill and x =
// 150 the track. The samples are taken at y = 4, mid-height, and away from the ends.
TEST(ProgressBar, paints_the_fill_over_the_muted_track) {
  kit_test::set_light(true);
  const struct {
    float fraction;
    int x;
    bool filled;
  } cases[] = {{0.5f, 50, true}, {0.5f, 150, false}, {-1, 10, false}, {2, 190, true}};
  for (const auto& c : cases) {
    ui::ProgressBar bar(c.fraction, 8);
    bar.resize(200, 8);
    EXPECT_EQ(bar.height(), 8);
    const QColor got = px(kit_test::render(&bar), c.x, 4);
    const QColor want = c.filled ? QColor("#27538f") : QColor("#eceae5");
    EXPECT_TRUE(kit_test::near(got, want, 1))
        << c.fraction << " at " << c.x << ": " << got.name().toStdString();
  }
}

TEST(CheckboxBox, checked_adds_fill_border_and_mark_and_hover_recolours_the_border) {
  kit_test::set_light(true);
  ui::CheckboxBox box(QStringLiteral("opt-a"), false);
  EXPECT_EQ(box.objectName(), "opt-a");
  EXPECT_EQ(box.size(), QSize(18, 18));
  QImage off = kit_test::render(&box);
  EXPECT_EQ(px(off, 9, 9).alpha(), 0) << "unchecked square has no fill";
  // 0x1a is the alpha of the light Border role, seen here over a transparent image.
  EXPECT_NEAR(px(off, 9, 0).alpha(), 0x1a, 3) << "hairline border";

  box.set_checked(true);
  QImage on = kit_test::render(&box);
  EXPECT_EQ(px(on, 3, 3).alpha(), 255);
  EXPECT_GT(px(on, 3, 3).blue(), px(on, 3, 3).red()) << "aqua gradient fill";
  EXPECT_TRUE(kit_test::near(px(on, 9, 0), QColor("#22417e"), 12))
      << px(on, 9, 0).name().toStdString();
  // Counts bright pixels in the middle 10 by 10 square instead of testing fixed points, so the
  // exact shape of the mark may change without breaking the test.
  int white = 0;
  for (int y = 4; y < 14; ++y)
    for (int x = 4; x < 14; ++x) white += px(on, x, y).lightness() > 200;
  EXPECT_GT(white, 4) << "check mark drawn in white";

  for (bool checked : {false, true}) {
    box.set_checked(checked);
    // Stands in for a pointer over the box, as Qt sets this attribute when the mouse enters. It is
    // cleared at the end of each round so that the next state does not start out hovered.
    box.setAttribute(Qt::WA_UnderMouse, true);
    const QColor border = px(kit_test::render(&box), 9, 0);
    EXPECT_TRUE(kit_test::near(border, QColor("#5b7bb0"), 12))
        << checked << border.name().toStdString();
    box.setAttribute(Qt::WA_UnderMouse, false);
  }

  int clicks = 0;
  box.clicked = [&] { ++clicks; };
  QTest::mouseClick(&box, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

TEST(Pill, is_one_twelve_pixel_line_plus_four_high_with_round_ends) {
  kit_test::set_light(true);
  ui::Pill pill(QStringLiteral("GGUF"), QColor("#22417e"), QColor("#ffffff"));
  const QFontMetricsF fm(theme::ui_font(12, 700));
  // The size hint is the rounded-up text size plus 4 px in height and 16 px in width; text 31.2 px
  // wide would ask for 32 + 16 = 48. The font must be the one the pill draws with, or the measure
  // is off.
  EXPECT_EQ(pill.sizeHint().height(), static_cast<int>(std::ceil(fm.height())) + 4);
  EXPECT_EQ(pill.sizeHint().width(),
            static_cast<int>(std::ceil(fm.horizontalAdvance("GGUF"))) + 16);
  // Tried at its own width and stretched to 240 px: the corners must stay clear and the fill must
  // still reach the left end.
  for (int width : {pill.sizeHint().width(), 240}) {
    pill.resize(width, pill.sizeHint().height());
    const QImage img = kit_test::render(&pill);
    EXPECT_EQ(px(img, 0, 0).alpha(), 0) << "rounded corner";
    EXPECT_EQ(px(img, width - 1, 0).alpha(), 0) << "rounded corner";
    EXPECT_TRUE(kit_test::near(px(img, 3, img.height() / 2), QColor("#22417e"), 2));
  }
}

// A window with a field above a button, so that Tab in the field moves the focus to the button.
// Adding the two to the layout makes them children of the window, which deletes them; the pointers
// here own nothing and hold only as long as the struct lives.
struct FocusWindow {
  QWidget window;
  QLineEdit* before = new QLineEdit;
  QPushButton* button = new QPushButton(QStringLiteral("Download"));
  FocusWindow() {
    auto* box = new QVBoxLayout(&window);
    box->addWidget(before);
    box->addWidget(button);
    button->setObjectName(QStringLiteral("start-download"));
  }
  // Has to run before any focus check: in a window that is not active, setFocus only notes the
  // widget for later and hasFocus stays false.
  void show() {
    window.show();
    QApplication::setActiveWindow(&window);
    (void)QTest::qWaitForWindowActive(&window);
  }
};

TEST(Cta, ring_shows_only_for_keyboard_focus_and_never_moves_the_layout) {
  kit_test::set_light(true);
  FocusWindow w;
  ui::cta(w.button);
  EXPECT_EQ(w.button->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(w.button->objectName(), "start-download");
  w.show();
  auto* ring = ring_of(w.button);
  ASSERT_NE(ring, nullptr);
  // Taken before the ring has shown, to prove below that showing it does not move or resize the
  // button.
  const QRect before = w.button->geometry();

  w.before->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(w.before, Qt::Key_Tab);
  ASSERT_TRUE(w.button->hasFocus());
  EXPECT_TRUE(ring->shown());
  EXPECT_EQ(w.button->geometry(), before);
  // The ring is a child of the button here, so covering it fully means having the button's rect in
  // the button's own coordinates.
  EXPECT_EQ(ring->geometry(), w.button->rect());

  w.before->setFocus(Qt::OtherFocusReason);
  QTest::mouseClick(w.button, Qt::LeftButton);
  // Makes sure the button holds the focus, with the mouse as the reason, before the ring is found
  // hidden; without focus the check would prove nothing.
  w.button->setFocus(Qt::MouseFocusReason);
  EXPECT_TRUE(w.button->hasFocus());
  EXPECT_FALSE(ring->shown());

  // Ink ring in the cta, primary blue from focus_ring.
  key_focus::give(w.button);
  // The ring alone is drawn on white, so the pixel read near the top edge can come only from the
  // ring and not from the button's gradient.
  QImage img(w.button->size(), QImage::Format_ARGB32);
  img.fill(Qt::white);
  ring->render(&img, ring->pos());
  EXPECT_TRUE(kit_test::near(px(img, img.width() / 2, 1), QColor("#1b1a17"), 30))
      << px(img, img.width() / 2, 1).name().toStdString();
}

TEST(Cta, paints_the_aqua_gradient_with_white_text_over_a_blue_shadow) {
  kit_test::set_light(true);
  QWidget host;
  host.resize(200, 100);
  auto* b = new QPushButton(QStringLiteral("Go"), &host);
  ui::cta(b);
  b->setGeometry(40, 20, 120, 36);
  host.show();
  QApplication::processEvents();
  const QImage img = kit_test::render(&host, true);
  // The button covers x 40 to 159 and y 20 to 55. The two points lie near its upper left and lower
  // right, where the slanted gradient is close to its first and last colour, and clear of the
  // centred text.
  const QColor top = px(img, 60, 24), bottom = px(img, 140, 52);
  EXPECT_TRUE(kit_test::near(top, QColor("#3a5c9c"), 24)) << top.name().toStdString();
  EXPECT_TRUE(kit_test::near(bottom, QColor("#1a3466"), 24)) << bottom.name().toStdString();
  // Five rows into the space below the button. On the plain page red and blue are nearly equal, so
  // a clear lead of blue can come only from the shadow.
  const QColor shadow = px(img, 100, 60);
  EXPECT_GT(shadow.blue(), shadow.red() + 8)
      << "blue shadow below: " << shadow.name().toStdString();
  EXPECT_EQ(b->font().pixelSize(), 14);
  EXPECT_EQ(b->font().weight(), QFont::Bold);
}

TEST(FocusRing, primary_blue_ring_for_keyboard_focus_only) {
  FocusWindow w;
  auto* ring = ui::focus_ring(w.button, 6);
  w.show();
  // Shift-Tab counts as the keyboard just as Tab does.
  key_focus::give(w.button, Qt::BacktabFocusReason);
  EXPECT_TRUE(ring->shown());
  w.before->setFocus(Qt::OtherFocusReason);
  EXPECT_FALSE(ring->shown());
  w.button->setFocus(Qt::MouseFocusReason);
  EXPECT_FALSE(ring->shown());
  key_focus::give(w.button);
  QImage img(w.button->size(), QImage::Format_ARGB32);
  img.fill(Qt::white);
  ring->render(&img);
  EXPECT_TRUE(kit_test::near(px(img, img.width() / 2, 1), QColor("#22417e"), 30));
}

// A text link without padding has its text at its edge: its ring is drawn beside it, 3 px out all
// round, even when it was styled before it had a parent, and follows it when it moves; the
// link's own pixels stay as they were.
TEST(FocusRing, a_padless_box_rings_itself_from_outside) {
  kit_test::set_light(true);
  QWidget window;
  window.resize(300, 120);
  auto* before = new QLineEdit;
  auto* link = new QPushButton(QStringLiteral("Website"));
  ui::style::apply(link, ui::style::LINK_PLAIN);  // styled while it has no parent yet
  auto* box = new QVBoxLayout(&window);
  box->setContentsMargins(20, 20, 20, 20);
  box->addWidget(before);
  box->addWidget(link);
  window.show();
  QApplication::setActiveWindow(&window);
  (void)QTest::qWaitForWindowActive(&window);
  QWidget* under = link->parentWidget();
  // Grabbed before the focus arrives, so that it can be compared with the same area once the ring
  // is up.
  const QImage text = under->grab(link->geometry()).toImage();
  key_focus::give(link);
  // A ring around the outside cannot be a child of the link, as Qt clips children to their parent.
  // It is looked for among the link's siblings and told apart by its target.
  ui::FocusRing* ring = nullptr;
  for (QObject* o : under->children())
    if (auto* r = dynamic_cast<ui::FocusRing*>(o); r && r->target() == link) ring = r;
  ASSERT_NE(ring, nullptr) << "the ring is not beside the link";
  EXPECT_TRUE(ring->shown());
  // A link at (20, 60) of 80 by 20 px would have its ring at (17, 57) of 86 by 26.
  EXPECT_EQ(ring->geometry(), link->geometry().adjusted(-3, -3, 3, 3));
  EXPECT_EQ(under->grab(link->geometry()).toImage(), text) << "the ring lies on the text";
  box->setContentsMargins(40, 30, 20, 20);
  // The new margins only post a layout request; delivering it here moves the link at once, and the
  // ring has to follow within the same step.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(ring->geometry(), link->geometry().adjusted(-3, -3, 3, 3)) << "left behind";
  key_focus::give(before);
  EXPECT_FALSE(ring->shown());
  delete link;
  // Carries out any deletion put off with deleteLater, which waits for an event loop that this
  // test does not run. A sibling is not deleted along with the link, so the ring has to go by
  // itself.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (QObject* o : under->children()) EXPECT_EQ(dynamic_cast<ui::FocusRing*>(o), nullptr);
}

// A ring beside its target shows whole however tightly the target is held: in a row sized to a
// padless link, and with the link at the edge of a scroll area; scrolled out of sight, the link
// takes its ring with it. Drawn over a dimmed control, the ring keeps its full colour.
TEST(FocusRing, shows_whole_beside_a_tightly_held_or_dimmed_control) {
  kit_test::set_light(true);
  const QColor blue("#22417e");
  QWidget window;
  window.resize(320, 240);
  auto* outer = new QVBoxLayout(&window);
  outer->setContentsMargins(20, 20, 20, 20);
  auto* before = new QLineEdit;
  outer->addWidget(before);
  // A row exactly as big as the link in it.
  auto* row = new QWidget;
  auto* row_box = new QHBoxLayout(row);
  // Without margins the row ends exactly where the link does, leaving no room inside it for a ring
  // 3 px out.
  row_box->setContentsMargins(0, 0, 0, 0);
  auto* tight = new QPushButton(QStringLiteral("Download"));
  ui::style::apply(tight, ui::style::LINK_PLAIN);
  row_box->addWidget(tight);
  outer->addWidget(row, 0, Qt::AlignLeft);
  // A link at the left edge of a scroll area's content.
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* content_box = new QVBoxLayout(content);
  content_box->setContentsMargins(0, 0, 0, 0);
  auto* edge = new QPushButton(QStringLiteral("Website"));
  ui::style::apply(edge, ui::style::LINK_PLAIN);
  content_box->addWidget(edge, 0, Qt::AlignLeft);
  // Makes the content far taller than the window, so that there is something to scroll.
  content_box->addSpacing(600);
  area->setWidget(content);
  area->setWidgetResizable(true);
  outer->addWidget(area, 1);
  auto* dimmed = new QPushButton(QStringLiteral("Add a reference"));
  ui::style::apply(dimmed, ui::style::SEGMENT_ON);
  // An effect on a widget also covers its children, so a ring drawn inside the button would be
  // faded to half along with it.
  auto* fade = new QGraphicsOpacityEffect(dimmed);
  fade->setOpacity(0.5);
  dimmed->setGraphicsEffect(fade);
  outer->addWidget(dimmed);
  window.show();
  QApplication::setActiveWindow(&window);
  (void)QTest::qWaitForWindowActive(&window);

  // The ring's four sides, 3 px out from the link, in the window's pixels.
  const auto sides_blue = [&](QWidget* link) {
    const QRect r = QRect(link->mapTo(&window, QPoint(0, 0)), link->size()).adjusted(-3, -3, 3, 3);
    const QImage img = window.grab().toImage();
    const QPoint mid = r.center();
    std::string off;
    for (QPoint p : {QPoint(r.left(), mid.y()), QPoint(r.right(), mid.y()),
                     QPoint(mid.x(), r.top()), QPoint(mid.x(), r.bottom())})
      if (!kit_test::near(img.pixelColor(p), blue, 30))
        off += " (" + std::to_string(p.x()) + "," + std::to_string(p.y()) + ") " +
               img.pixelColor(p).name().toStdString();
    return off;
  };
  key_focus::give(tight);
  EXPECT_EQ(sides_blue(tight), "") << "the row cuts the link's ring";
  key_focus::give(edge);
  EXPECT_EQ(sides_blue(edge), "") << "the viewport cuts the link's ring";
  // Scrolled just out of sight, the link shows nothing of its ring, in the viewport or beside it.
  area->verticalScrollBar()->setValue(edge->height() + 1);
  // Lets the scrolling take effect, moves and repaints included, before the window is grabbed.
  QApplication::processEvents();
  const QImage all = window.grab().toImage();
  // Searches the whole window, since a ring beside its target could also be left outside the
  // viewport. This works only while nothing else in the window is painted near this blue. ASSERT
  // stops at the first hit rather than reporting each pixel.
  for (int y = 0; y < all.height(); ++y)
    for (int x = 0; x < all.width(); ++x)
      ASSERT_FALSE(kit_test::near(all.pixelColor(x, y), blue, 30))
          << "the ring of a link scrolled away shows at " << x << "," << y;
  key_focus::give(dimmed);
  const QImage img =
      window.grab(QRect(dimmed->mapTo(&window, QPoint(0, 0)), dimmed->size())).toImage();
  // Allows just 8 instead of 30: a ring faded to half over the light page would be much paler than
  // that. This ring lies inside the control's own rectangle, so it is read in the second row of
  // pixels from the top.
  EXPECT_TRUE(kit_test::near(img.pixelColor(img.width() / 2, 1), blue, 8))
      << "dimmed with its control: " << img.pixelColor(img.width() / 2, 1).name().toStdString();
}

// The ring follows the user's keyboard, not the focus reason Qt gives: a focused button that
// hides after its click hands the focus on "by Tab", and a click anywhere, beside the focused
// control or on it, puts its ring away; the next Tab brings it back.
TEST(FocusRing, shows_for_the_keyboard_only_whatever_moved_the_focus) {
  QWidget window;
  window.resize(300, 200);
  auto* run = new QPushButton(QStringLiteral("Run"));
  auto* example = new QPushButton(QStringLiteral("Use example"));
  auto* other = new QPushButton(QStringLiteral("Other"));
  auto* blank = new QLabel(QStringLiteral("a note"));
  auto* box = new QVBoxLayout(&window);
  for (QWidget* x : {static_cast<QWidget*>(run), static_cast<QWidget*>(example),
                     static_cast<QWidget*>(other), static_cast<QWidget*>(blank)})
    box->addWidget(x);
  ui::FocusRing* run_ring = ui::focus_ring(run);
  ui::FocusRing* example_ring = ui::focus_ring(example);
  ui::FocusRing* other_ring = ui::focus_ring(other);
  // Hiding the focused button makes Qt move the focus to the next widget in the chain, which is
  // the example button, with the same reason as for a real Tab.
  QObject::connect(run, &QPushButton::clicked, run, [run] { run->hide(); });
  window.show();
  QApplication::setActiveWindow(&window);
  (void)QTest::qWaitForWindowActive(&window);

  QTest::mouseClick(run, Qt::LeftButton);
  // The ASSERTs make sure that the situation under test has come about; if the focus had not
  // moved, a hidden ring would mean nothing.
  ASSERT_TRUE(run->isHidden());
  ASSERT_TRUE(example->hasFocus()) << "Qt hands the focus on";
  EXPECT_FALSE(example_ring->shown()) << "after a click the focus moved without the keyboard";

  QTest::keyClick(example, Qt::Key_Tab);
  ASSERT_TRUE(other->hasFocus());
  EXPECT_TRUE(other_ring->shown()) << "Tab shows the ring";

  struct Click {
    const char* where;
    QWidget* on;
  };
  for (const Click& c : {Click{"beside it", blank}, Click{"on the focused control", other}}) {
    // Setting the focus on a widget that already has it sends no focus event, so it is taken away
    // first and each round begins with a fresh arrival.
    other->clearFocus();
    key_focus::give(other);
    ASSERT_TRUE(other_ring->shown()) << c.where;
    // Only the press is sent before the check, so the ring must go as soon as the button goes down
    // and not on release. The label takes no focus, so in that round the ring disappears although
    // the focus stays.
    QTest::mousePress(c.on, Qt::LeftButton);
    EXPECT_FALSE(other_ring->shown()) << "a click " << c.where << " leaves the ring";
    QTest::mouseRelease(c.on, Qt::LeftButton);
  }
  QTest::keyClick(other, Qt::Key_Backtab);
  ASSERT_TRUE(example->hasFocus());
  EXPECT_TRUE(example_ring->shown()) << "Shift-Tab shows it again";
  run->show();
  // The last input was a key, yet focus given with the mouse as its reason still shows no ring.
  run->setFocus(Qt::MouseFocusReason);
  EXPECT_FALSE(run_ring->shown());
}

TEST(ModalScrim, outside_clicks_reach_the_handler_once_and_nothing_behind) {
  kit_test::set_light(true);
  QWidget window;
  window.resize(400, 300);
  // Lies under the first point clicked below, so a click that got through the backdrop would be
  // counted.
  auto* behind = new QPushButton(QStringLiteral("page"), &window);
  behind->setGeometry(0, 0, 120, 40);
  int page_clicks = 0;
  QObject::connect(behind, &QPushButton::clicked, [&] { ++page_clicks; });
  auto* dialog = new QWidget;
  dialog->setFixedSize(160, 100);
  int outside = 0;
  auto* scrim = ui::modal_scrim(
      QStringLiteral("dlg-terms"), dialog, [&] { ++outside; }, &window);
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);
  EXPECT_EQ(scrim->objectName(), "dlg-terms");
  EXPECT_EQ(scrim->geometry(), window.rect());
  EXPECT_EQ(scrim->backdrop()->objectName(), "modal-backdrop");
  // Centred in 400 by 300, the 160 by 100 dialog starts at (120, 100), and its middle (80, 50)
  // falls on (200, 150).
  EXPECT_EQ(dialog->mapTo(&window, QPoint(80, 50)), QPoint(200, 150)) << "dialog centred";

  // QTest sends the event straight to the widget it is given, so childAt first finds the one on
  // top, as a real click would. The position is in that widget's own coordinates, which match the
  // window's because the backdrop fills it.
  QTest::mouseClick(window.childAt(20, 20), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(outside, 1);
  EXPECT_EQ(page_clicks, 0);
  QTest::mouseClick(window.childAt(200, 150), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(outside, 1) << "a click inside the dialog is not an outside click";
  EXPECT_EQ(window.childAt(20, 20), scrim->backdrop());

  window.resize(600, 500);
  QApplication::processEvents();
  EXPECT_EQ(scrim->geometry(), window.rect());
  // This point lies outside the first 400 by 300, so the click arrives only if the backdrop has
  // been resized too.
  QTest::mouseClick(window.childAt(590, 490), Qt::LeftButton, {}, QPoint(590, 490));
  EXPECT_EQ(outside, 2) << "the backdrop grows with the window";
  const QImage img = kit_test::render(&window, true);
  // The expected colour is worked out by laying the scrim's tint over the light page colour.
  EXPECT_TRUE(kit_test::near(px(img, 590, 490),
                             kit_test::over(QColor("#f6f5f3"), kit_test::rgba("#0a1714b3")), 3))
      << px(img, 590, 490).name(QColor::HexArgb).toStdString();
}

TEST(BrandLogo, both_images_are_shared_and_the_theme_picks_one) {
  kit_test::app();
  // Equal addresses prove that the image is kept and handed out by reference, not made anew for
  // each call.
  EXPECT_EQ(&ui::logo(), &ui::logo());
  EXPECT_EQ(ui::logo().size(), QSize(256, 256));
  EXPECT_EQ(ui::logo_dark().size(), QSize(256, 256));
  EXPECT_TRUE(ui::logo().hasAlphaChannel());
  ui::BrandLogo logo(34);
  EXPECT_EQ(logo.size(), QSize(34, 34));
  kit_test::set_light(true);
  // One and the same widget is rendered in both modes, so the choice of image must not be fixed
  // when the widget is built.
  const QImage light = kit_test::render(&logo);
  kit_test::set_light(false);
  const QImage dark = kit_test::render(&logo);
  kit_test::set_light(true);
  EXPECT_NE(light, dark);
}

TEST(Prose, caps_width_and_follows_the_ink_colour) {
  kit_test::set_light(true);
  // Made without a parent, so nothing else would delete it; the unique_ptr does.
  std::unique_ptr<QWidget> p(ui::prose());
  EXPECT_EQ(p->maximumWidth(), 720);
  EXPECT_EQ(p->font().pixelSize(), 14);
  EXPECT_EQ(p->palette().color(QPalette::WindowText), QColor("#1b1a17"));
  kit_test::set_light(false);
  // Read from the widget that was made in light mode: text already on screen has to change its
  // colour with the mode.
  EXPECT_EQ(p->palette().color(QPalette::WindowText), QColor("#ecebe6"));
  kit_test::set_light(true);
}

}  // namespace

// A stack is as tall as the page it shows: a short page after a tall one leaves no spare band
// to spread, in a column closed by a stretch as the pages use it; and the tall page gets its
// height back.
TEST(FitStack, takes_the_height_of_the_page_shown) {
  kit_test::app();
  QWidget host;
  auto* col = new QVBoxLayout(&host);
  col->setContentsMargins(0, 0, 0, 0);
  auto* stack = new ui::FitStack;
  col->addWidget(stack);
  // Takes up the spare height of the 1200 px host. Without it the column would stretch the stack
  // itself, and its height would say nothing about the page shown.
  col->addStretch(1);
  const auto page = [](int rows) {
    auto* w = new QWidget;
    auto* c = new QVBoxLayout(w);
    for (int i = 0; i < rows; ++i) {
      auto* l = new QLabel(QStringLiteral("A row of text that wraps when the page is narrow"));
      // Wrapping makes the height of a page depend on its width, so the stack has to pass
      // height-for-width on from the current page.
      l->setWordWrap(true);
      c->addWidget(l);
    }
    return w;
  };
  QWidget* tall = page(12);
  QWidget* brief = page(2);
  stack->addWidget(tall);
  stack->addWidget(brief);
  host.resize(400, 1200);
  host.show();
  const auto height_of = [&](QWidget* shown) {
    stack->setCurrentWidget(shown);
    // Lays the column out now; otherwise the height read next would still be that of the page
    // before.
    col->activate();
    return stack->height();
  };
  const int tall_h = height_of(tall);
  const int brief_h = height_of(brief);
  EXPECT_LT(brief_h, tall_h / 3);
  // The column has no margins, so the page gets the full 400 px of the host and its height for
  // that width is the one to expect.
  EXPECT_EQ(brief_h, brief->heightForWidth(400));
  EXPECT_EQ(height_of(tall), tall_h);
}

// A flow keeps its items' own sizes, wraps where the width runs out, centres each item in its
// line, skips hidden items, and answers the height it then takes.
TEST(FlowLayout, wraps_items_in_order_and_centres_them_in_their_lines) {
  kit_test::app();
  QWidget host;
  auto* flow = new ui::FlowLayout(&host, 10);
  const auto box = [](int w, int h) {
    auto* b = new QWidget;
    b->setFixedSize(w, h);
    return b;
  };
  QWidget* a = box(100, 40);
  QWidget* b = box(100, 20);
  QWidget* c = box(100, 30);
  QWidget* gone = box(100, 90);
  flow->addWidget(a);
  flow->addWidget(c);
  flow->insertWidget(1, b);  // between a and c
  flow->addWidget(gone);
  gone->hide();
  // Two items and the gap take 100 + 10 + 100 = 210 px, while a third would need 320.
  host.resize(215, 500);  // room for two items in a line
  host.show();
  flow->activate();
  EXPECT_EQ(a->geometry(), QRect(0, 0, 100, 40));
  // The line is as tall as its tallest item, 40 px, so the 20 px item starts at (40 - 20) / 2 =
  // 10. Its x is 110, after the first item and the gap.
  EXPECT_EQ(b->geometry(), QRect(110, 10, 100, 20)) << "centred in the 40 px line";
  EXPECT_EQ(c->geometry(), QRect(0, 50, 100, 30)) << "wrapped, 10 px under the first line";
  // The first line of 40, the gap of 10 and the second line of 30. Had the hidden 90 px item
  // counted, the sum would be larger.
  EXPECT_EQ(flow->heightForWidth(215), 80);
  // 320 is exactly three items and two gaps, so a line may be filled to its last pixel before the
  // flow wraps.
  EXPECT_EQ(flow->heightForWidth(320), 40) << "all three fit one line";
  // Narrower than any item: each still gets a line of its own and keeps its size instead of being
  // squeezed.
  EXPECT_EQ(flow->heightForWidth(50), 40 + 10 + 20 + 10 + 30) << "one item a line";
  // The widest visible item sets the least width, since a line can be broken between items but not
  // inside one.
  EXPECT_EQ(flow->minimumSize().width(), 100);
}

}  // namespace widgets_test
