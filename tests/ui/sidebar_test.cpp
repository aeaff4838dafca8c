/*
 * Tests the sidebar on two levels. The rule tests call plain functions that fold a page into the
 * entry it highlights, choose tooltip keys and derive the avatar's text, without building a
 * widget. The widget tests put a column or a single entry into a state with sync() and read back
 * selection, clicks, geometry, accessibility or rendered pixels. Language and theme are
 * process-wide flags, so a test sets them before it syncs or builds, and the tests that switch
 * them put Chinese or the light theme back at the end.
 */
#include "ui/sidebar.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "qt_app.h"
#include "texts/i18n.h"
#include "ui/paint.h"

namespace sb = vestral_desktop::sidebar;
namespace route = vestral_desktop::route;

namespace {

TEST(SidebarRules, sub_pages_highlight_capabilities) {
  using P = vestral_desktop::nav::Page;
  // Translate, Research and Music have no entry of their own and fold into Capabilities; the other
  // pages listed map to themselves.
  const struct {
    P page, want;
  } cases[] = {{P::Translate, P::Capabilities},    {P::Research, P::Capabilities},
               {P::Music, P::Capabilities},        {P::Engine, P::Engine},
               {P::Capabilities, P::Capabilities}, {P::Models, P::Models},
               {P::Account, P::Account},           {P::Settings, P::Settings}};
  for (const auto& c : cases) EXPECT_EQ(sb::normalise(c.page), c.want) << int(c.page);
}

TEST(SidebarRules, entries_in_order_with_their_icons_and_tooltip_keys) {
  const struct {
    const char *icon, *label, *tip;
    // Pages are compared as plain numbers, so renumbering the enum fails here even if the names
    // still match.
    int page;
  } want[] = {
      {"icons/orvalis-home.svg", "nav.engine", "nav.engine", 16},
      {"icons/frame.svg", "nav.capabilities", "nav.capabilities", 17},
      {"icons/inbox.svg", "nav.models", "nav.models", 19},
      {"icons/bot.svg", "nav.finetune", "nav.finetune_full", 20},
      {"icons/globe.svg", "nav.integrations", "nav.integrations", 21},
      {"icons/settings.svg", "nav.settings", "nav.settings", 23},
  };
  std::vector<route::NavItem> all(route::top_items().begin(), route::top_items().end());
  all.insert(all.end(), route::bottom_items().begin(), route::bottom_items().end());
  // The size checks are fatal because the loop below indexes want by the position in all. The
  // first four entries are the top group and the last two the bottom one.
  ASSERT_EQ(route::top_items().size(), 4u);
  ASSERT_EQ(all.size(), 6u);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].icon, want[i].icon);
    EXPECT_EQ(all[i].label_key, want[i].label);
    EXPECT_EQ(sb::tooltip_key(all[i]), want[i].tip);
    EXPECT_EQ(int(all[i].page), want[i].page);
  }
}

TEST(SidebarRules, avatar_text_and_tooltip_from_the_account) {
  kit_test::set_english(false);
  // The text is the upper-cased first character and the tooltip is the part before the "@".
  // Upper-casing can lengthen the text ("ß" becomes "SS"), and a character outside the basic plane
  // must keep both its UTF-16 units. With nothing before the "@" the tooltip is empty while the
  // text is still "@". Signed out, the e-mail is ignored.
  const struct {
    bool signed_in;
    QString email, text, tip;
  } cases[] = {
      {true, u"alice@example.com"_qs, u"A"_qs, u"alice"_qs},
      {true, u"ßeta@example.com"_qs, u"SS"_qs, u"ßeta"_qs},
      {true, u"no-at-sign"_qs, u"N"_qs, u"no-at-sign"_qs},
      {true, u"@host"_qs, u"@"_qs, QString()},
      {true, QString(), u"·"_qs, QString()},
      {true, u"\U0001D4B6x@y"_qs, u"\U0001D4B6"_qs, u"\U0001D4B6x"_qs},
      {false, u"alice@example.com"_qs, u"·"_qs, u"点此登录"_qs},
  };
  for (const auto& c : cases) {
    const sb::Account account{c.signed_in, c.email};
    EXPECT_EQ(sb::avatar_text(account), c.text) << c.email.toStdString();
    EXPECT_EQ(sb::avatar_tip(account), c.tip) << c.email.toStdString();
  }
}

// Clicks land in navigated as page numbers, in the order they happen. It is declared before bar so
// that it outlives the callback writing to it. The events are processed once so that the layout
// has placed the entries before a test reads their geometry.
struct Fixture {
  std::vector<int> navigated;
  sb::Sidebar bar{[this](vestral_desktop::nav::Page p) { navigated.push_back(int(p)); }};
  Fixture() {
    bar.resize(56, 600);
    bar.show();
    QApplication::processEvents();
  }
  sb::NavEntry* entry(const char* key) { return bar.findChild<sb::NavEntry*>(key); }
};

TEST(Sidebar, capability_sub_page_highlights_capabilities_and_clicks_navigate) {
  kit_test::app();
  Fixture f;
  f.bar.sync(vestral_desktop::nav::Page(3), {});
  // Page 3 is a sub-page, so the highlight has to land on its parent entry and on no other.
  for (auto* e : f.bar.entries())
    EXPECT_EQ(e->selected(), e->objectName() == "nav.capabilities")
        << e->objectName().toStdString();
  EXPECT_FALSE(f.bar.avatar()->selected());
  QTest::mouseClick(f.entry("nav.capabilities"), Qt::LeftButton);
  QTest::mouseClick(f.entry("nav.settings"), Qt::LeftButton);
  EXPECT_EQ(f.navigated, (std::vector<int>{17, 23}));
}

TEST(Sidebar, account_page_highlights_only_the_avatar) {
  kit_test::app();
  Fixture f;
  f.bar.sync(vestral_desktop::nav::Page(22), {true, u"bob@example.com"_qs});
  for (auto* e : f.bar.entries()) EXPECT_FALSE(e->selected());
  EXPECT_TRUE(f.bar.avatar()->selected());
  EXPECT_EQ(f.bar.avatar()->objectName(), "nav-account");
  EXPECT_EQ(f.bar.avatar()->text(), "B");
  EXPECT_EQ(f.bar.avatar()->toolTip(), vestral_desktop::ui::plain_tip(u"bob"_qs));
  // Moves away from the account page and signs out, so the click below shows that the avatar leads
  // to page 22 without an account too.
  f.bar.sync(vestral_desktop::nav::Page(16), {});
  QTest::mouseClick(f.bar.avatar(), Qt::LeftButton);
  EXPECT_EQ(f.navigated, (std::vector<int>{22}));
}

TEST(Sidebar, layout_order_ids_and_tooltips_follow_the_language) {
  kit_test::app();
  Fixture f;
  int last_y = -1;
  for (auto* e : f.bar.entries()) {
    EXPECT_GT(e->y(), last_y) << e->objectName().toStdString();
    EXPECT_EQ(e->size(), QSize(48, 48));
    // (56 - 48) / 2 leaves 4 px on each side.
    EXPECT_EQ(e->x(), 4) << "centred in the 56 px column";
    last_y = e->y();
  }
  // Entry 3 is the last of the top group and entry 4 the first of the bottom one. Their tops are
  // 57 px apart: the 48 px entry, a 4 px gap, the 1 px divider and another 4 px gap.
  EXPECT_EQ(f.bar.entries()[4]->y() - f.bar.entries()[3]->y(), 48 + 4 + 1 + 4)
      << "divider between groups";
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a 12 px margin in 600
  // px puts it at 587.
  EXPECT_EQ(f.bar.avatar()->geometry().bottom(), 600 - 12 - 1) << "avatar at the bottom";
  const struct {
    bool en;
    const char16_t *label, *tip, *home, *signin;
  } langs[] = {{false, u"微调", u"微调", u"首页", u"点此登录"},
               {true, u"Tune", u"Fine-tune", u"Home", u"Sign in"}};
  for (const auto& l : langs) {
    kit_test::set_english(l.en);
    // The flag alone is not enough: this sync is what brings labels and tooltips to the new
    // language on widgets that already exist.
    f.bar.sync(vestral_desktop::nav::Page(16), {});
    auto* tune = f.entry("nav.finetune");
    ASSERT_NE(tune, nullptr);
    EXPECT_EQ(tune->label(), QString::fromUtf16(l.label));
    EXPECT_EQ(tune->toolTip(), vestral_desktop::ui::plain_tip(QString::fromUtf16(l.tip)));
    EXPECT_EQ(f.entry("nav.engine")->label(), QString::fromUtf16(l.home));
    EXPECT_EQ(f.bar.avatar()->toolTip(),
              vestral_desktop::ui::plain_tip(QString::fromUtf16(l.signin)));
  }
  kit_test::set_english(false);
}

// A screen reader hears the column as one named list of tabs, the entries and the account disc
// its tabs, and exactly the entry of the page on screen selected, in either language.
TEST(Sidebar, screen_readers_hear_a_named_tab_list_whose_current_page_is_selected) {
  kit_test::app();
  Fixture f;
  using P = vestral_desktop::nav::Page;
  // Translate is included to check that the folded page is announced, and Account to check that
  // the disc counts as a tab like the entries.
  const struct {
    P page;
    const char* current;
  } pages[] = {{P::Models, "nav.models"},
               {P::Translate, "nav.capabilities"},
               {P::Account, "nav-account"},
               {P::Settings, "nav.settings"}};
  for (bool en : {false, true}) {
    kit_test::set_english(en);
    for (const auto& p : pages) {
      f.bar.sync(p.page, {});
      QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(&f.bar);
      ASSERT_NE(bar, nullptr);
      EXPECT_EQ(bar->role(), QAccessible::PageTabList);
      EXPECT_EQ(bar->text(QAccessible::Name), QString::fromUtf16(en ? u"Navigation" : u"导航"));
      std::vector<std::string> tabs, selected;
      for (int i = 0; i < bar->childCount(); ++i) {
        QAccessibleInterface* c = bar->child(i);
        // Children with other roles are passed over, so the comparison below covers the tabs and
        // their order.
        if (c->role() != QAccessible::PageTab) continue;
        tabs.push_back(c->object()->objectName().toStdString());
        if (c->state().selected) selected.push_back(tabs.back());
      }
      EXPECT_EQ(tabs, (std::vector<std::string>{"nav.engine", "nav.capabilities", "nav.models",
                                                "nav.finetune", "nav.integrations", "nav.settings",
                                                "nav-account"}));
      // Comparing the whole list fails both when no tab is selected and when more than one is.
      EXPECT_EQ(selected, std::vector<std::string>{p.current}) << int(p.page);
    }
  }
  kit_test::set_english(false);
}

}  // namespace

namespace {

// The colour at the entry's corner, where neither icon nor label is drawn.
QColor corner_of(QWidget* w) { return kit_test::render(w).pixelColor(3, 24); }

// Translucent colours lose a little precision in premultiplied images.
bool same(QColor got, QColor want) {
  // Alpha has to match exactly, because it helps tell hover from tint (16 against 22 in the light
  // theme); only the colour channels get a tolerance.
  return got.alpha() == want.alpha() && kit_test::near(got, want, 6);
}

TEST(Sidebar, hover_tints_only_unselected_entries) {
  const struct {
    bool light;
    const char *hover, *tint;
  } themes[] = {{true, "#00000010", "#22417e16"}, {false, "#ffffff14", "#4f6ea826"}};
  for (const auto& t : themes) {
    kit_test::set_light(t.light);
    // The third top entry is Models, page 19: syncing to 16 leaves it unselected and syncing to 19
    // selects it.
    sb::NavEntry entry(route::top_items()[2], {});
    entry.resize(48, 48);
    entry.sync(vestral_desktop::nav::Page(16));
    EXPECT_EQ(corner_of(&entry).alpha(), 0) << "no background at rest";
    // Setting the attribute by hand stands in for a pointer over the entry. Each corner_of() call
    // renders afresh, so the change shows without an event.
    entry.setAttribute(Qt::WA_UnderMouse, true);
    EXPECT_TRUE(same(corner_of(&entry), kit_test::rgba(t.hover)));
    // The hover attribute is still set here, so the pure tint shows that selection wins over
    // hover.
    entry.sync(vestral_desktop::nav::Page(19));
    EXPECT_TRUE(same(corner_of(&entry), kit_test::rgba(t.tint)))
        << "selected: tint, no hover change";
    entry.setAttribute(Qt::WA_UnderMouse, false);
    EXPECT_TRUE(same(corner_of(&entry), kit_test::rgba(t.tint)));
  }
  kit_test::set_light(true);
}

// The column as drawn, in both themes: its gradient from top to bottom, the 1 px line down its
// right edge and the divider between the groups, all inside the 56 px it is given.
TEST(Sidebar, column_draws_its_gradient_right_edge_line_and_divider) {
  kit_test::app();
  const struct {
    bool light;
    const char *top, *bottom, *line;
  } themes[] = {{true, "#f6f5f3", "#eeece6", "#00000012"},
                {false, "#161519", "#0d0c0f", "#ffffff1f"}};
  for (const auto& t : themes) {
    SCOPED_TRACE(t.light ? "light" : "dark");
    // Set before the fixture is built, so the column starts out in this theme.
    kit_test::set_light(t.light);
    Fixture f;
    f.bar.sync(vestral_desktop::nav::Page(16), {});
    const QImage img = kit_test::render(&f.bar);
    ASSERT_EQ(img.width(), 56);
    const int h = img.height();
    EXPECT_TRUE(kit_test::near(img.pixelColor(1, 0), kit_test::rgba(t.top)));
    EXPECT_TRUE(kit_test::near(img.pixelColor(1, h - 1), kit_test::rgba(t.bottom)));
    for (int y : {0, h / 2, h - 1}) {
      SCOPED_TRACE(y);
      // The gradient runs from top to bottom, so the pixel to the left in the same row gives the
      // background beneath the line. In the light theme a background of 246 becomes about 229
      // under the line, well beyond the tolerance of 2 used below.
      const QColor under = img.pixelColor(54, y);
      const QColor edge = img.pixelColor(55, y);
      EXPECT_TRUE(kit_test::near(edge, kit_test::over(under, kit_test::rgba(t.line)), 4))
          << "edge " << edge.name().toStdString() << " over " << under.name().toStdString();
      EXPECT_FALSE(kit_test::near(edge, under, 2)) << "no line down the right edge";
    }
    // The divider: 48 × 1 centred, one row between the last top entry and the first bottom one.
    const int y = f.entry("nav.finetune")->geometry().bottom() + 1 + 4;
    // The divider's row y is the first row below the last top entry plus the 4 px gap, and the row
    // above it serves as the background. Column 28 is the middle of the 56 px.
    const QColor under = img.pixelColor(28, y - 1);
    EXPECT_TRUE(
        kit_test::near(img.pixelColor(28, y), kit_test::over(under, kit_test::rgba(t.line)), 4));
    // The centred divider covers x 4 to 51, so x 3 is the first pixel outside it.
    EXPECT_TRUE(kit_test::near(img.pixelColor(3, y), under, 2)) << "the divider is 48 wide";
  }
  kit_test::set_light(true);
}

}  // namespace
