// Lays every kit widget out in both themes and both languages and writes the pictures to
// <build>/test-output/gallery/ for people to look at; checks what a picture can prove.
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "key_focus.h"
#include "looks_probe.h"
#include "qt_app.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/banner.h"
#include "ui/cards.h"
#include "ui/sidebar.h"
#include "ui/styles.h"
#include "ui/styles/convo.h"
#include "ui/styles/models.h"
#include "ui/styles/settings.h"
#include "ui/styles/translate.h"
#include "ui/widgets.h"

namespace gallery_test {

namespace ui = vestral_desktop::ui;
namespace theme = vestral_desktop::theme;
namespace sb = vestral_desktop::sidebar;
namespace ft = vestral_desktop::fit_text;

namespace {

// The focus ring drawn over `w`. The kit's widgets have no meta-object of their own, so
// findChild<FocusRing*> would take any child widget for one.
ui::FocusRing* ring_of(QWidget* w) {
  // The search covers every depth below `w`, not just direct children, and ends at the first ring
  // met. The cast works on the C++ type itself, so it needs no Qt meta-object.
  for (QWidget* child : w->findChildren<QWidget*>())
    if (auto* ring = dynamic_cast<ui::FocusRing*>(child)) return ring;
  return nullptr;
}

// Built from the constant that the kit's own header provides, so the suffix checks below follow it
// if the cut mark changes.
const QString ELL(QChar(ft::ELLIPSIS));

// The window background: the page gradient with the two glows over it.
class Backdrop : public QWidget {
 protected:
  // The painter blends each fill over what is already there, so the page gradient has to go down
  // first and the glows after it.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRectF r(rect());
    p.fillRect(r, theme::bg_grad().brush(r));
    p.fillRect(r, theme::glow_aqua_grad().brush(r));
    p.fillRect(r, theme::glow_warm_grad().brush(r));
  }
};

// Filled by position in `texts()`. Every field is a QString or an array of them, so a field added
// or moved here without the same change in both language branches still compiles and puts strings
// into the wrong widgets.
struct Texts {
  QString title, subtitle, warn, warn_detail, retry, error, stat_labels[3], stat_values[3],
      stat_subs[3], note, prose, pills[2], rows[3], cta, dialog, narrow_title, narrow_sub, check;
};

// The lengths matter to the checks in the test. `title` has to fit the wide page head, and
// `rows[1]` has to fit its cell whole. Each of the three rows has to be wider than 160 pixels, and
// both narrow strings wider than the 200 pixel card allows, so that they are cut. The second stat
// has an empty sub-line, which lays out a card without that text.
Texts texts(bool en) {
  if (en)
    return {u"Models"_qs,
            u"Everything the engine can run on this machine, downloaded or imported"_qs,
            u"The engine answers slowly"_qs,
            u"Replies took longer than 20 seconds; another program may be using the processor."_qs,
            u"Retry"_qs,
            u"Download failed: the disk is full"_qs,
            {u"TOKENS PER SECOND"_qs, u"LOADED MODEL"_qs, u"MEMORY"_qs},
            {u"48.6"_qs, u"qwen2.5-coder-32b-instruct-q4_k_m"_qs, u"11.2 GB"_qs},
            {u"average of the last reply"_qs, u""_qs, u"of 32 GB"_qs},
            u"swap in use"_qs,
            u"Models run entirely on this computer. Nothing you type leaves the machine unless "
            u"you connect an online service yourself."_qs,
            {u"GGUF"_qs, u"Vision"_qs},
            {u"llama-3.1-8b-instruct-q4_k_m.gguf"_qs,
             u"/home/user/Models/very/deep/folder/whisper-large-v3-turbo.bin"_qs,
             u"http://127.0.0.1:11435/v1/chat/completions"_qs},
            u"Download"_qs,
            u"Accept the model terms?"_qs,
            u"A heading far too long for its narrow card"_qs,
            u"and a subtitle that cannot fit either"_qs,
            u"Copy input files"_qs};
  // The fields follow the same order as in the English branch. The model name, the sizes and the
  // URL are the same in both.
  return {u"模型"_qs,
          u"本机可运行的全部模型，包括已下载与已导入的模型文件"_qs,
          u"引擎响应缓慢"_qs,
          u"最近的回复超过 20 秒，可能有其他程序正在占用处理器。"_qs,
          u"重试"_qs,
          u"下载失败：磁盘空间不足"_qs,
          {u"每秒词元"_qs, u"已加载模型"_qs, u"内存"_qs},
          {u"48.6"_qs, u"qwen2.5-coder-32b-instruct-q4_k_m"_qs, u"11.2 GB"_qs},
          {u"最近一次回复的平均值"_qs, u""_qs, u"共 32 GB"_qs},
          u"正在使用交换空间"_qs,
          u"模型完全在这台电脑上运行。除非你自己接入在线服务，你输入的内容不会离开本机。"_qs,
          {u"GGUF"_qs, u"视觉"_qs},
          {u"通义千问-7B-对话版-量化模型文件名称很长.gguf"_qs,
           u"/home/user/模型/很深的/文件夹/语音识别-大型-第三版.bin"_qs,
           u"http://127.0.0.1:11435/v1/chat/completions"_qs},
          u"下载"_qs,
          u"接受模型条款？"_qs,
          u"窄卡片里放不下的超长标题文字"_qs,
          u"以及同样放不下的副标题说明文字"_qs,
          u"复制输入文件"_qs};
}

// Builds the whole page as one window and keeps pointers to the widgets the test measures. The
// pointers own nothing: the layouts make the widgets children of `window`, which deletes them when
// the Gallery goes out of scope.
struct Gallery {
  Backdrop window;
  sb::Sidebar* sidebar = nullptr;
  ui::PageHead* head = nullptr;
  ui::PageHead* narrow_head = nullptr;
  ui::StatCard* stat = nullptr;
  ui::Card* panel = nullptr;
  ui::CheckboxBox* checked = nullptr;
  ui::ProgressBar* progress = nullptr;
  QPushButton* cta = nullptr;
  std::vector<ft::FitText*> cells;
  std::vector<ft::FitText*> capped;

  explicit Gallery(const Texts& t) {
    // The test's pixel positions and the expected image size depend on this size, so change them
    // together.
    window.resize(1100, 780);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar = new sb::Sidebar([](vestral_desktop::nav::Page) {});
    sidebar->sync(vestral_desktop::nav::Page::Chat, {true, u"alice@example.com"_qs});
    row->addWidget(sidebar);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(28, 24, 28, 24);
    content->setSpacing(16);
    // The stretch of 1 hands this column all the width the sidebar does not take.
    row->addLayout(content, 1);

    head = ui::page_head(t.title, t.subtitle);
    content->addWidget(head);

    auto* retry = new QPushButton(t.retry);
    retry->setObjectName(u"banner-retry"_qs);
    content->addWidget(ui::Banner(t.warn, ui::BannerTone::Warn)
                           .detail(t.warn_detail)
                           .action(retry)
                           .dismiss(u"banner-dismiss"_qs, [] {})
                           .build());
    content->addWidget(ui::Banner(t.error, ui::BannerTone::Error).build());

    auto* stats = new QHBoxLayout;
    stats->setSpacing(16);
    stat = ui::stat_card(t.stat_labels[0], t.stat_values[0], t.stat_subs[0]);
    stats->addWidget(stat);
    stats->addWidget(ui::stat_card(t.stat_labels[1], t.stat_values[1], t.stat_subs[1]));
    stats->addWidget(
        ui::stat_card_noted(t.stat_labels[2], t.stat_values[2], t.stat_subs[2], t.note));
    // The cards joined `stats` while it had no parent widget. Adding the layout here is what makes
    // them children of the window; `controls`, `cells_row` and `lower` work the same way.
    content->addLayout(stats);

    auto* lower = new QHBoxLayout;
    lower->setSpacing(16);
    panel = ui::card();
    auto* pv = new QVBoxLayout(panel);
    pv->setContentsMargins(20, 20, 20, 20);
    pv->setSpacing(12);
    QWidget* prose = ui::prose();
    auto* para = new QLabel(t.prose);
    para->setWordWrap(true);
    prose->layout()->addWidget(para);
    pv->addWidget(prose);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(10);
    controls->addWidget(ui::pill(t.pills[0], theme::ACCENT_TINT.pick(), theme::PRIMARY.pick()));
    controls->addWidget(ui::pill(t.pills[1], QColor(0xd9, 0xa4, 0x41, 0x30), QColor("#a9710a")));
    checked = ui::checkbox_box(u"opt-copy"_qs, true);
    controls->addWidget(checked);
    auto* check_label = new QLabel(t.check);
    controls->addWidget(check_label);
    controls->addWidget(ui::checkbox_box(u"opt-other"_qs, false));
    controls->addStretch(1);
    cta = new QPushButton(t.cta);
    cta->setObjectName(u"start-download"_qs);
    cta->setFixedSize(112, 36);
    ui::cta(cta);
    controls->addWidget(cta);
    pv->addLayout(controls);

    progress = ui::progress_bar(0.3f, 4);
    pv->addWidget(progress);
    pv->addWidget(ui::progress_bar(1.0f, 4));

    // Each line pairs a text that may use the free width with the next text capped at 160 pixels.
    // For i = 2 the index (2 + 1) % 3 wraps to 0, so all three texts are laid out both ways. The
    // pills read 4, 5 and 6 GB.
    for (unsigned i = 0; i < 3; ++i) {
      auto* cells_row = new QHBoxLayout;
      cells_row->setSpacing(12);
      auto* cell = ui::trunc_cell(t.rows[i]);
      ui::full_tip(cell, ui::indexed_id(u"model-row"_qs, i), t.rows[i]);
      cells.push_back(cell);
      cells_row->addWidget(cell);
      capped.push_back(ui::trunc_capped(t.rows[(i + 1) % 3], 160));
      cells_row->addWidget(capped.back());
      cells_row->addWidget(
          ui::pill(u"%1 GB"_qs.arg(4 + i), theme::MUTED_FILL.pick(), theme::MUTED_INK.pick()));
      pv->addLayout(cells_row);
    }
    // Only the panel stretches, since the other card has a fixed width. With a 56 pixel sidebar
    // that leaves it 1100 - 56 - 2 * 28 - 16 - 200 = 772 pixels, or 732 inside its own margins.
    lower->addWidget(panel, 3);

    auto* narrow = ui::card();
    // Less the two 16 pixel margins, the heading gets 168 pixels, which is what forces both of its
    // lines to be cut.
    narrow->setFixedWidth(200);
    auto* nv = new QVBoxLayout(narrow);
    nv->setContentsMargins(16, 16, 16, 16);
    narrow_head = ui::page_head(t.narrow_title, t.narrow_sub);
    nv->addWidget(narrow_head);
    nv->addStretch(1);
    lower->addWidget(narrow, 0);
    content->addLayout(lower);
    // Takes up the spare height at the bottom, so the rows above are not stretched to fill the
    // window.
    content->addStretch(1);
  }

  // The order matters: a widget gets keyboard focus only in a window that is shown and active, so
  // the button is focused after the first round of events. The second round lets the focus change
  // take effect before anything is rendered.
  void show() {
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    key_focus::give(cta);
    QApplication::processEvents();
  }
};

// Creating a folder that already exists counts as success, so each caller can ask for it again.
// Saving an image does not create folders, so this has to run before a save.
QString out_dir() {
  const QString dir = QString::fromUtf8(test_paths::OUTPUT_DIR) + QStringLiteral("/gallery");
  QDir().mkpath(dir);
  return dir;
}

TEST(Gallery, every_widget_in_both_themes_and_languages) {
  for (bool light : {true, false}) {
    for (bool en : {false, true}) {
      // Theme and language are shared by the whole process and are set before the page is built,
      // because the constructor picks pill colours and texts once. Each of the four combinations
      // therefore gets a new Gallery.
      kit_test::set_light(light);
      kit_test::set_english(en);
      const Texts t = texts(en);
      Gallery g(t);
      g.show();
      const QImage img = kit_test::render(&g.window, true);
      const QString name =
          QStringLiteral("kit-%1-%2").arg(light ? "light" : "dark", en ? "en" : "zh");
      ASSERT_TRUE(img.save(out_dir() + "/" + name + ".png")) << name.toStdString();
      SCOPED_TRACE(name.toStdString());

      // The samples below use window coordinates as image coordinates, which holds only while one
      // logical unit is one pixel of the picture.
      EXPECT_EQ(img.size(), QSize(1100, 780));
      EXPECT_EQ(g.sidebar->geometry(), QRect(0, 0, 56, 780));
      // The sidebar gradient runs top to bottom; its right edge carries the divider colour.
      const QColor side_top = img.pixelColor(28, 2), side_bottom = img.pixelColor(28, 700);
      EXPECT_TRUE(kit_test::near(side_top, QColor(light ? "#f6f5f3" : "#161519"), 2))
          << side_top.name().toStdString();
      EXPECT_TRUE(kit_test::near(side_bottom, QColor(light ? "#eeece6" : "#0d0c0f"), 3))
          << side_bottom.name().toStdString();
      // The capabilities entry is highlighted with the accent tint.
      auto* caps = g.sidebar->findChild<sb::NavEntry*>(u"nav.capabilities"_qs);
      const QPoint corner = caps->mapTo(&g.window, QPoint(4, 44));
      const QColor tint = img.pixelColor(corner);
      const QColor under = img.pixelColor(corner.x(), corner.y() + 140);
      EXPECT_TRUE(kit_test::near(
          tint, kit_test::over(under, kit_test::rgba(light ? "#22417e16" : "#4f6ea826")), 4))
          << tint.name().toStdString();
      // Card surface and the primary progress fill.
      const QPoint inside =
          g.panel->mapTo(&g.window, QPoint(g.panel->width() - 8, g.panel->height() / 2));
      // The point is 8 pixels from the panel's right edge, inside its 20 pixel margin, so no child
      // covers it and the colour can be compared exactly.
      EXPECT_EQ(img.pixelColor(inside), QColor(light ? "#ffffff" : "#201f25"));
      // The bar is 30% full, so a sixth of its width (about 17%) is in the fill, and five sixths
      // (about 83%) is on the bare track. Row 2 is the middle of its 4 pixel height.
      const QPoint fill = g.progress->mapTo(&g.window, QPoint(g.progress->width() / 6, 2));
      EXPECT_TRUE(kit_test::near(img.pixelColor(fill), QColor(light ? "#27538f" : "#8fa8d0"), 2));
      const QPoint track = g.progress->mapTo(&g.window, QPoint(g.progress->width() * 5 / 6, 2));
      EXPECT_TRUE(kit_test::near(img.pixelColor(track), QColor(light ? "#eceae5" : "#131217"), 2));
      // Cut texts end in "…"; whole ones stay whole.
      EXPECT_TRUE(g.narrow_head->title()->shown().endsWith(ELL));
      EXPECT_TRUE(g.narrow_head->subtitle()->shown().endsWith(ELL));
      EXPECT_EQ(g.head->title()->shown(), t.title);
      EXPECT_EQ(g.cells[1]->shown(), t.rows[1]);
      EXPECT_TRUE(g.cells[1]->toolTip().contains(t.rows[1].toHtmlEscaped()));
      for (auto* c : g.capped) {
        // The two checks belong together: the width shows the cap holds, and the ending shows the
        // text was really cut rather than short enough to fit.
        EXPECT_LE(c->width(), 160);
        EXPECT_TRUE(c->shown().endsWith(ELL)) << c->shown().toStdString();
      }
      EXPECT_EQ(g.stat->value()->shown(), t.stat_values[0]);
      // The keyboard-focused call-to-action shows its ring.
      EXPECT_TRUE(ring_of(g.cta)->shown());

      // The same page behind a dialog on the dimmed backdrop.
      auto* dialog = ui::card();
      dialog->setFixedSize(360, 180);
      auto* dv = new QVBoxLayout(dialog);
      dv->setContentsMargins(24, 24, 24, 24);
      auto* dialog_head = ui::page_head(t.dialog, t.subtitle);
      dv->addWidget(dialog_head);
      dv->addStretch(1);
      auto* scrim = ui::modal_scrim(
          u"dlg-terms"_qs, dialog, [] {}, &g.window);
      // A child added to a window that is already visible stays hidden until it is shown. The
      // events that follow settle the layout, so the dialog has its final place before its
      // position is mapped.
      scrim->show();
      QApplication::processEvents();
      const QImage modal = kit_test::render(&g.window, true);
      ASSERT_TRUE(modal.save(out_dir() + "/" + name + "-modal.png"));
      // This point is in the content's outer margin, right of x = 1072 and below y = 756, so only
      // the backdrop is there. The same pixel of the first picture gives the colour before
      // dimming.
      const QColor dimmed = modal.pixelColor(1090, 770);
      EXPECT_TRUE(kit_test::near(
          dimmed, kit_test::over(img.pixelColor(1090, 770), kit_test::rgba("#0a1714b3")), 3))
          << dimmed.name().toStdString();
      // The point is 10 pixels above the dialog's lower edge, inside its 24 pixel margin. Finding
      // the plain card colour there shows that the dialog lies above the dimming and not under it.
      EXPECT_EQ(modal.pixelColor(dialog->mapTo(&g.window, QPoint(180, 170))),
                QColor(light ? "#ffffff" : "#201f25"));
    }
  }
  // Puts the shared settings back to light and Chinese for tests that run later in the same
  // process.
  kit_test::set_light(true);
  kit_test::set_english(false);
}

// The kit's clickable boxes (buttons, links, pick lists, segments, tabs, rows, chips) at rest,
// under the pointer, disabled and under keyboard focus, one named row each, in both themes: a
// picture of the states, checked by the probe.
TEST(Gallery, control_states_in_both_themes) {
  namespace style = vestral_desktop::ui::style;
  // Each row names the control its box draws, so the picture reads without the code.
  const std::pair<const char*, const style::Box*> boxes[] = {
      {"outline button", &style::OUTLINE_BTN},
      {"row secondary", &style::ROW_SECONDARY},
      {"cancel pill", &style::PILL_CANCEL},
      {"unload", &style::RES_BUTTON},
      {"pager button", &style::PAGER_NAV},
      {"settings link", &style::LINK_SMALL_PLAIN},
      {"clear button", &style::CLEAR_BTN},
      {"device picker", &style::PICKER},
      {"parameter choice", &style::PARAMS_SELECT},
      {"stale restart", &style::STALE_RESTART},
      {"settings segment", &style::SETTINGS_SEGMENT},
      {"settings tab", &style::SETTINGS_TAB},
      {"stop engine", &style::ENGINE_STOP},
      {"ghost button", &style::GHOST_BUTTON},
      {"dialog close", &style::MODAL_CLOSE},
      {"history row", &style::HISTORY_ROW},
      {"menu row", &style::MENU_ITEM},
      {"filter chip", &style::FACET_CHIP},
      {"language box", &style::LANG_BOX},
      {"citation link", &style::CITE_LINK},
  };
  // The position in this list is the column: index 2 is the one that gets disabled, and indexes 1
  // and 3 are the ones pointed at and focused below.
  const char* states[] = {"rest", "hover", "disabled", "focus"};
  for (bool light : {true, false}) {
    // Set before the styles are applied, and the window is built anew for each theme.
    kit_test::set_light(light);
    Backdrop window;
    window.resize(700, 960);
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setSpacing(12);
    std::vector<std::array<QPushButton*, 4>> rows;  // rest, hover, disabled, focus
    for (int r = 0; r < int(std::size(boxes)); ++r) {
      std::array<QPushButton*, 4> row{};
      auto* name = new QLabel(QString::fromLatin1(boxes[r].first));
      ui::style::apply(name, ui::style::NOTE);
      grid->addWidget(name, r, 0);
      for (int c = 0; c < 4; ++c) {
        auto* b = new QPushButton(QString::fromLatin1(states[c]));
        b->setObjectName(QStringLiteral("state-%1-%2").arg(r).arg(c));
        style::apply(b, *boxes[r].second);
        // Disables one button per row, which is why the probe's count is expected to equal the
        // number of boxes.
        b->setEnabled(c != 2);
        grid->addWidget(b, r, c + 1);
        row[std::size_t(c)] = b;
      }
      rows.push_back(row);
    }
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    SCOPED_TRACE(light ? "light" : "dark");
    const auto n = looks_probe::check_looks(&window, light ? "states-light" : "states-dark");
    EXPECT_EQ(n.disabled, int(std::size(boxes))) << "every row has its disabled button";
    // There is one pointer and one focus: the picture is put together from each row's hover
    // button grabbed while pointed at and its focus button grabbed while it holds keyboard focus.
    QImage shot = window.grab().toImage();
    {
      // The inner block ends the painter before the image is saved.
      QPainter p(&shot);
      auto paste = [&](QPushButton* b) {
        // The extra 4 pixels take in a ring drawn just outside the button. With a grid spacing of
        // 12, the margins of two neighbours (4 + 4) still do not meet, so one patch does not
        // overwrite another. The buttons are direct children of the window, so their geometry is
        // already in its coordinates.
        const QRect around = b->geometry().adjusted(-4, -4, 4, 4);
        p.drawPixmap(around.topLeft(), window.grab(around));
      };
      for (const auto& row : rows) {
        looks_probe::point_at(row[1], true);
        paste(row[1]);
        // The pointer state is withdrawn before the focus button is grabbed, and focus is cleared
        // at the end of each round, so neither state carries over into the next patch.
        looks_probe::point_at(row[1], false);
        key_focus::give(row[3]);
        QApplication::processEvents();
        paste(row[3]);
        row[3]->clearFocus();
        QApplication::processEvents();
      }
    }
    const QString file =
        out_dir() + QStringLiteral("/kit-states-%1.png").arg(light ? "light" : "dark");
    ASSERT_TRUE(shot.save(file));
  }
  kit_test::set_light(true);
}

}  // namespace

}  // namespace gallery_test
