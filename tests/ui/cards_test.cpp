/*
 * Checks banners, cards, headings and shortened text cells by building them, laying them out in a
 * shown host and reading back their geometry, palette colours and rendered pixels. The builders
 * return widgets that the test must own, through a unique_ptr or by placing them in a host. The
 * theme is shared by the whole process, so the tests that switch to dark set light again at the
 * end. Row sizes are read only after processEvents has let the layout run.
 */
#include "ui/cards.h"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>

#include "qt_app.h"
#include "ui/banner.h"
#include "ui/paint.h"

namespace ui = vestral_desktop::ui;
namespace ft = vestral_desktop::fit_text;

namespace {

// A shown text that ends in this mark has been cut; the tests below tell cut from whole by it.
const QString ELL(QChar(ft::ELLIPSIS));

// A row of the given width holding `widgets`, laid out.
struct Row {
  // host must stay ahead of box: members are built in this order and box is created on host. The
  // host then owns the layout and the widgets put in it, so they are deleted along with the Row.
  QWidget host;
  QHBoxLayout* box = new QHBoxLayout(&host);
  Row(int width, std::initializer_list<QWidget*> widgets) {
    // With no margins or spacing the cell widths add up to the row width, which lets tests expect
    // exact shares such as 150 and 150 out of 300.
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    for (QWidget* w : widgets) box->addWidget(w);
    host.resize(width, 60);
    host.show();
    QApplication::processEvents();
  }
};

TEST(Banner, title_only_draws_dot_and_title_alone) {
  kit_test::set_light(true);
  std::unique_ptr<QWidget> w(
      ui::Banner(QStringLiteral("Engine is slow"), ui::BannerTone::Warn).build());
  const auto labels = w->findChildren<QLabel*>();
  // A single label shows that the dot is not a label, and that a missing detail or cross leaves no
  // empty one behind.
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), "Engine is slow");
  EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), QColor("#a9710a"));
  EXPECT_EQ(labels[0]->font().pixelSize(), 14);
  EXPECT_TRUE(w->findChildren<QPushButton*>().isEmpty());
}

TEST(Banner, builder_keeps_details_replaces_dismiss_and_orders_actions_before_the_cross) {
  kit_test::set_light(true);
  int first = 0, second = 0;
  // The two setters treat a second call differently: an empty detail is ignored and keeps "disk
  // full", while a second dismiss replaces both the id and the callback.
  ui::Banner b = ui::Banner(QStringLiteral("Download failed"), ui::BannerTone::Error)
                     .detail(QStringLiteral("disk full"))
                     .detail(QString())
                     .dismiss(QStringLiteral("dl-dismiss-old"), [&] { ++first; })
                     .dismiss(QStringLiteral("dl-dismiss"), [&] { ++second; });
  auto* retry = new QPushButton(QStringLiteral("Retry"));
  retry->setObjectName(QStringLiteral("dl-retry"));
  auto* open = new QPushButton(QStringLiteral("Open folder"));
  open->setObjectName(QStringLiteral("dl-open"));
  // The builder is moved through the chain and assigned back, so b holds the result when it is
  // queried below.
  b = std::move(b).action(retry).action(open);
  EXPECT_EQ(b.detail_text(), QStringLiteral("disk full"));
  EXPECT_EQ(b.dismiss_id(), QStringLiteral("dl-dismiss"));
  EXPECT_EQ(b.action_count(), 2u);

  // build is called on the moved builder, so b must not be used after this. The row takes over the
  // banner, and with it the two buttons.
  Row row(640, {std::move(b).build()});
  auto* cross = row.host.findChild<QLabel*>(QStringLiteral("dl-dismiss"));
  ASSERT_NE(cross, nullptr);
  EXPECT_EQ(row.host.findChild<QWidget*>(QStringLiteral("dl-dismiss-old")), nullptr);
  EXPECT_EQ(cross->text(), QStringLiteral("\u2715"));
  // Positions are mapped to the host because x() is relative to each widget's own parent and could
  // not be compared across nested ones.
  auto x_of = [&](QWidget* w) { return w->mapTo(&row.host, QPoint()).x(); };
  EXPECT_LT(x_of(retry), x_of(open));
  EXPECT_LT(x_of(open), x_of(cross));
  QTest::mouseClick(cross, Qt::LeftButton);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  // The children come back in the order they were added, so index 0 is the title and index 1 the
  // detail.
  const auto labels = row.host.findChildren<QLabel*>();
  ASSERT_GE(labels.size(), 2);
  EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), QColor("#c2410c"));
  EXPECT_EQ(labels[1]->text(), "disk full");
  EXPECT_EQ(labels[1]->font().pixelSize(), 12);
  EXPECT_EQ(labels[1]->palette().color(QPalette::WindowText), QColor("#5f5b53"));
}

TEST(Banner, accents_per_tone_and_theme) {
  const struct {
    ui::BannerTone tone;
    bool light;
    const char* want;
  } cases[] = {{ui::BannerTone::Warn, true, "#a9710a"},
               {ui::BannerTone::Warn, false, "#d9a441"},
               {ui::BannerTone::Error, true, "#c2410c"},
               {ui::BannerTone::Error, false, "#e8804f"}};
  for (const auto& c : cases) {
    kit_test::set_light(c.light);
    std::unique_ptr<QWidget> w(ui::Banner(QStringLiteral("t"), c.tone).build());
    EXPECT_EQ(w->findChild<QLabel*>()->palette().color(QPalette::WindowText), QColor(c.want));
    w->resize(300, 40);
    const QImage img = kit_test::render(w.get());
    // In a 300 by 40 banner the point 150, 3 is bare background, well clear of the one-letter
    // title. The point 15, 17 falls on the dot, which is compared loosely with the accent.
    EXPECT_EQ(img.pixelColor(150, 3), QColor(c.light ? "#eceae5" : "#131217"));
    EXPECT_TRUE(kit_test::near(img.pixelColor(15, 17), QColor(c.want), 40))
        << img.pixelColor(15, 17).name().toStdString();
  }
  kit_test::set_light(true);
}

TEST(Banner, a_built_banner_recolours_on_a_theme_switch) {
  kit_test::set_light(true);
  std::unique_ptr<QWidget> w(
      ui::Banner(QStringLiteral("t"), ui::BannerTone::Error).detail(QStringLiteral("d")).build());
  const auto labels = w->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  // The label pointers are taken before the switch and read after it, so the built widgets must
  // recolour in place; a rebuild would not do.
  kit_test::set_light(false);
  EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), QColor("#e8804f"));
  EXPECT_EQ(labels[1]->palette().color(QPalette::WindowText), QColor("#a29d94"));
  kit_test::set_light(true);
  EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), QColor("#c2410c"));
}

TEST(Banner, long_texts_wrap_while_actions_and_cross_keep_their_width) {
  kit_test::set_light(true);
  auto* action = new QPushButton(QStringLiteral("Retry"));
  // Eight characters repeated 12 times make 96. At roughly 14 pixels each that is about 1340
  // pixels, which needs at least four lines in a row of 360.
  const QString long_title = QString(u"很长的标题文字，"_qs).repeated(12);
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(0, 0, 0, 0);
  QWidget* banner = ui::Banner(long_title, ui::BannerTone::Warn)
                        .action(action)
                        .dismiss(QStringLiteral("x"), [] {})
                        .build();
  column->addWidget(banner);
  // The stretch takes the spare height, so the banner is not pulled taller than its contents ask
  // for.
  column->addStretch(1);
  host.resize(360, 400);
  host.show();
  QApplication::processEvents();
  QLabel* title = nullptr;
  for (auto* l : host.findChildren<QLabel*>())
    if (l->text() == long_title) title = l;
  ASSERT_NE(title, nullptr);
  EXPECT_GT(title->height(), 2 * title->fontMetrics().height()) << "the title wraps";
  EXPECT_GE(action->width(), action->sizeHint().width());
  EXPECT_EQ(banner->width(), 360);
  auto* cross = host.findChild<QLabel*>(QStringLiteral("x"));
  EXPECT_EQ(cross->y(), 8) << "the cross stays at the top";
}

// Engine messages carry paths and ids with no space in them: such a text breaks inside its
// long words too, so every character stays inside the row and the row grows to hold the lines.
TEST(Banner, words_longer_than_the_row_break_inside_and_stay_in_view) {
  kit_test::set_light(true);
  const QString path = QStringLiteral("/home/someone/.orvalis/profiles/default/models/") +
                       QString(u"很长的模型文件夹名称"_qs).repeated(3) +
                       QStringLiteral("/quantised-weights-q4_k_m-part-00001-of-00009.gguf");
  // The long word sits once in the detail and once in the title, since either label has to break
  // it. The second case also leaves the detail empty.
  const struct {
    QString title, detail;
  } cases[] = {
      {QStringLiteral("Download failed"), QStringLiteral("cannot write ") + path},
      {QStringLiteral("cannot-open-") + path, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    QWidget* banner = ui::Banner(c.title, ui::BannerTone::Error)
                          .detail(c.detail)
                          .dismiss(QStringLiteral("x"), [] {})
                          .build();
    column->addWidget(banner);
    column->addStretch(1);
    host.resize(360, 600);
    host.show();
    QApplication::processEvents();
    EXPECT_EQ(banner->width(), 360);
    for (QLabel* l : banner->findChildren<QLabel*>()) {
      // Word wrap tells the title and the detail from the cross, which stays on a single line.
      if (!l->wordWrap()) continue;
      SCOPED_TRACE(l->text().toStdString());
      EXPECT_LE(l->geometry().right(), banner->width() - 12) << "beyond the row's padding";
      // The lines the text needs at the width it got, breaking inside words where it must.
      QTextLayout layout(l->text(), l->font());
      QTextOption option;
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      layout.setTextOption(option);
      layout.beginLayout();
      int lines = 0;
      double widest = 0;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text the line takes, so it has to be set before the next
        // createLine. That call returns an invalid line once the text is used up, which ends the
        // loop.
        line.setLineWidth(l->width());
        widest = std::max(widest, line.naturalTextWidth());
        ++lines;
      }
      layout.endLayout();
      // A short text such as "Download failed" may fit on one line, so more than one is demanded
      // only when the unbroken text is wider than the label.
      if (l->fontMetrics().horizontalAdvance(l->text()) > l->width()) {
        EXPECT_GT(lines, 1);
      }
      // Text widths are fractional and label widths whole pixels, hence the one pixel of slack.
      EXPECT_LE(widest, l->width() + 1.0);
      EXPECT_GE(l->height(), lines * l->fontMetrics().lineSpacing()) << "lines cut off below";
      // What the label paints keeps to its width: nothing of the text is drawn past the edge.
      const QImage img = kit_test::render(l);
      // Scans the last pixel column. A pixel counts as ink when it is not transparent and differs
      // from the top pixel of that column, which serves as the background.
      bool ink_at_edge = false;
      for (int y = 0; y < img.height(); ++y)
        if (img.pixelColor(img.width() - 1, y).alpha() > 0 &&
            img.pixelColor(img.width() - 1, y) != img.pixelColor(img.width() - 1, 0))
          ink_at_edge = true;
      EXPECT_FALSE(ink_at_edge) << "text runs on past the label's right edge";
    }
  }
}

TEST(Card, surface_border_and_shadow_follow_the_theme) {
  for (bool light : {true, false}) {
    kit_test::set_light(light);
    QWidget host;
    // The host must paint its own background, as the paper colour and the shadow are both sampled
    // outside the card.
    host.setAutoFillBackground(true);
    host.resize(300, 220);
    auto* c = ui::card();
    c->setParent(&host);
    // The card covers x 40 to 259 and y 20 to 139. So 150, 80 is its surface, 150, 20 its top
    // edge, 5, 5 bare paper, and 150, 150 lies some ten pixels below the card, in its shadow.
    c->setGeometry(40, 20, 220, 120);
    host.show();
    QApplication::processEvents();
    const QImage img = kit_test::render(&host, true);
    const QColor paper(light ? "#f6f5f3" : "#17161a");
    EXPECT_EQ(img.pixelColor(150, 80), QColor(light ? "#ffffff" : "#201f25"));
    EXPECT_EQ(img.pixelColor(5, 5), paper);
    // In light the edge is compared with the paper, in dark with the card's own surface. That
    // surface is already lighter than the dark paper, so comparing with the paper would pass
    // without any border.
    const QColor border = img.pixelColor(150, 20);
    // A black (light) or white (dark) hairline on the card's edge.
    if (light)
      EXPECT_LT(border.lightness(), paper.lightness()) << border.name().toStdString();
    else
      EXPECT_GT(border.lightness(), QColor("#201f25").lightness()) << border.name().toStdString();
    const QColor below = img.pixelColor(150, 150);
    EXPECT_LT(below.lightness(), paper.lightness()) << "shadow under the card";
  }
  kit_test::set_light(true);
}

TEST(StatCard, long_value_is_cut_and_cards_share_the_row) {
  kit_test::set_light(true);
  auto* a = ui::stat_card(QStringLiteral("TOKENS/S"),
                          QStringLiteral("123456789012345678901234567890"), QStringLiteral("avg"));
  auto* b = ui::stat_card(QStringLiteral("LOADED"), QStringLiteral("1"), QString());
  auto* c = ui::stat_card_noted(QStringLiteral("MEMORY"), QStringLiteral("3.2 GB"),
                                QStringLiteral("of 16 GB"), QStringLiteral("swap in use"));
  // Three equal cards in 600 pixels get 200 each, far too little for thirty digits at a 24 pixel
  // font.
  Row row(600, {a, b, c});
  EXPECT_NEAR(a->width(), b->width(), 1);
  EXPECT_NEAR(b->width(), c->width(), 1);
  EXPECT_TRUE(a->value()->shown().endsWith(ELL)) << a->value()->shown().toStdString();
  // Of a 200 pixel card at least 40 stay clear of the value, leaving it no more than 160.
  EXPECT_LE(a->value()->width(), a->width() - 40);
  EXPECT_EQ(b->value()->shown(), "1");

  // isVisible is true only while the parents are shown too, so these checks rely on Row having
  // shown the host.
  EXPECT_FALSE(a->note()->isVisible()) << "plain stat card has no note line";
  EXPECT_TRUE(b->sub()->isVisible()) << "empty sub-line still drawn";
  EXPECT_TRUE(c->note()->isVisible());
  EXPECT_EQ(a->value()->font().pixelSize(), 24);
  EXPECT_EQ(a->label()->font().weight(), QFont::Bold);

  row.host.resize(90, 200);
  QApplication::processEvents();
  // A third of 90 is 30, plus one pixel for rounding. A card with a minimum width taken from its
  // text would hold the row wider than that.
  EXPECT_LE(a->width(), 31) << "cards shrink below their content";
}

TEST(PageHead, narrow_heading_cuts_both_lines) {
  kit_test::set_light(true);
  auto* head = ui::page_head(QStringLiteral("Models library and downloads"),
                             QStringLiteral("Everything the engine can run on this machine"));
  Row row(160, {head});
  EXPECT_TRUE(head->title()->shown().endsWith(ELL));
  EXPECT_TRUE(head->subtitle()->shown().endsWith(ELL));
  EXPECT_EQ(head->title()->font().pixelSize(), 30);
  EXPECT_EQ(head->subtitle()->font().pixelSize(), 14);
  // The heading keeps its full text while showing a cut one, so widening the row must bring the
  // whole title back.
  row.host.resize(1200, 80);
  QApplication::processEvents();
  EXPECT_EQ(head->title()->shown(), "Models library and downloads");
}

TEST(Trunc, cells_share_the_free_width_equally_and_keep_sixteen_pixels) {
  kit_test::app();
  auto* a = ui::trunc_cell(QStringLiteral("a"));
  auto* b = ui::trunc_cell(QStringLiteral("a much longer cell text than the other one"));
  Row row(300, {a, b});
  // The second text is many times longer, yet both cells get half of 300: the share does not
  // depend on the content.
  EXPECT_EQ(a->width(), 150);
  EXPECT_EQ(b->width(), 150);
  EXPECT_TRUE(b->shown().endsWith(ELL));
  // Two cells of at least 16 pixels need 32, more than the 20 asked for, so here the lower limit
  // of the cells decides.
  row.host.resize(20, 60);
  QApplication::processEvents();
  EXPECT_GE(a->width(), 16);
  EXPECT_GE(b->width(), 16);
}

TEST(Trunc, widths_of_block_fit_and_capped) {
  kit_test::app();
  const QString long_id =
      QStringLiteral("qwen2.5-coder-32b-instruct-q4_k_m-gguf-from-a-long-source");
  // The 220 is an upper limit on the width, and the id is too long for it, so the text is cut even
  // though the 900 pixel row has room to spare.
  auto* capped = ui::trunc_capped(long_id, 220);
  auto* fit = ui::trunc_fit(QStringLiteral("short"));
  Row row(900, {capped, fit});
  EXPECT_LE(capped->width(), 220);
  EXPECT_TRUE(capped->shown().endsWith(ELL));
  EXPECT_EQ(fit->shown(), "short");
  // Ten pixels cannot hold even the 16 that the fitted text keeps, so the capped one has to give
  // way entirely.
  row.host.resize(10, 60);
  QApplication::processEvents();
  EXPECT_LT(capped->width(), 16) << "capped text may shrink to nothing";
  EXPECT_GE(fit->width(), 16);

  auto* block = ui::trunc_block(QStringLiteral("line one\r\nline two\nthree"));
  Row wide(500, {block});
  EXPECT_EQ(block->width(), 500);
  // Each line break turns into one space, and the pair \r\n counts as a single break, so no double
  // space appears after "line one".
  EXPECT_EQ(block->shown(), "line one line two three");
}

TEST(FullTip, rows_get_their_own_ids_and_the_uncut_text_as_plain_tooltip) {
  kit_test::app();
  const QString names[] = {QStringLiteral("<b>bold</b> model"), QStringLiteral("second & last")};
  for (unsigned i = 0; i < 2; ++i) {
    auto* cell = ui::trunc_cell(names[i]);
    cell->setObjectName(QStringLiteral("old"));
    // The tip call also names the cell, replacing the earlier "old" with the base id and row
    // number, for example model-row-1.
    ui::full_tip(cell, ui::indexed_id(QStringLiteral("model-row"), i), names[i]);
    EXPECT_EQ(cell->objectName(), QStringLiteral("model-row-%1").arg(i));
    // Qt renders a tooltip that looks like rich text as markup, so the name is escaped and its
    // tags are shown as typed.
    EXPECT_TRUE(cell->toolTip().contains(names[i].toHtmlEscaped()));
    EXPECT_FALSE(cell->toolTip().contains(QStringLiteral("<b>")));
    // The cell was never given a parent, so nothing else would delete it.
    delete cell;
  }
  // An empty text stays empty instead of being wrapped, and Qt shows no tooltip for an empty
  // string.
  EXPECT_EQ(ui::plain_tip(QString()), QString());
}

}  // namespace
