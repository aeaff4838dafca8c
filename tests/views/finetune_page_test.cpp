// The fine-tuning page in the window: the hub and the wizard's steps, what each state shows, the
// controls that gate one another, names from outside shown isolated, the sample file, the recipe
// cards' wrap, and a gallery of the states in both themes and languages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app/account/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/finetune/ops.h"
#include "app/finetune/rules.h"
#include "app/settings/ops.h"
#include "double_log.h"
#include "fit_probe.h"
#include "key_focus.h"
#include "looks_probe.h"
#include "pages_fixture.h"
#include "serve/runners.h"
#include "state_access.h"
#include "support/text.h"
#include "sweep.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/access.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/styles.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "views/frame.h"
#include "window_driver.h"

namespace finetune_page_test {

namespace {

using namespace vestral_desktop;
using app::FtStep;
using views_test::Pages;

TEST_F(Pages, the_fine_tuning_hub_and_wizard_steps) {
  click("nav.finetune");
  flush();
  EXPECT_TRUE(shown("ft-start"));
  EXPECT_TRUE(shown("ft-del-ft-glossary-1"));
  EXPECT_FALSE(shown("ft-run-ft-glossary-1")) << "not installed: no run button";
  EXPECT_TRUE(shown("ft-step-1"));
  EXPECT_EQ(find("ft-step-2"), nullptr) << "cards without a job are inert and carry no id";
  {
    // The hub stacks from the top: no spare height spread between a title and what follows.
    auto top = [&](const char* id) { return find(id)->mapTo(&w, QPoint()).y(); };
    auto bottom = [&](const char* id) { return top(id) + find(id)->height(); };
    EXPECT_LE(top("ft-cta-desc") - bottom("ft-cta-title"), 12);
    EXPECT_LE(top("ft-name-ft-glossary-1") - bottom("ft-models-title"), 48);
    EXPECT_LE(find("ft-del-ft-glossary-1")->parentWidget()->height(), 100) << "the model row";
  }
  {
    // The step cards share the row equally and wrap their texts, so the longer English texts
    // never push the page past the window: the start and delete buttons stay inside it.
    d.get<app::SettingsOps>().set_language("en");
    for (const int width : {1280, 1000}) {
      w.resize(width, 860);
      flush();
      for (const char* id : {"ft-start", "ft-del-ft-glossary-1", "ft-step-1"}) {
        QWidget* x = find(id);
        ASSERT_NE(x, nullptr) << id;
        const int right = x->mapTo(&w, QPoint(x->width(), 0)).x();
        EXPECT_LE(right, width) << id << " inside a window " << width << " px wide";
      }
      QWidget* first = find("ft-step-1");
      const auto cards =
          first->parentWidget()->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
      int steps = 0;
      for (QPushButton* card : cards)
        if (card->y() == first->y() && card->height() == first->height()) {
          EXPECT_NEAR(card->width(), first->width(), 1) << "an equal share at " << width;
          ++steps;
        }
      EXPECT_EQ(steps, 3) << "three cards of one height at " << width;
    }
    w.resize(1280, 860);
    d.get<app::SettingsOps>().set_language("zh");
    flush();
  }
  expect_gradient("ft-start");
  snap("finetune-hub");

  click("ft-start");
  EXPECT_TRUE(shown("ft-recipe-glossary"));
  EXPECT_TRUE(shown("ft-recipe-tone"));
  {
    // A card holds its bold title, its capability pill and its lines whole.
    QWidget* card = find("ft-recipe-glossary");
    for (QWidget* part : card->findChildren<QWidget*>()) {
      if (!part->isVisible()) continue;
      EXPECT_TRUE(card->rect().contains(QRect(part->mapTo(card, QPoint()), part->size())))
          << part->objectName().toStdString() << " clipped";
    }
    auto* pill = card->findChild<QWidget*>("ft-recipe-pill");
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->isVisible());
    EXPECT_FALSE(card->findChild<QLabel*>("ft-recipe-title")->text().contains("["));
    EXPECT_TRUE(card->findChild<QLabel*>("ft-recipe-title")->font().bold());
    EXPECT_TRUE(shown("ft-coming-soon"));
    EXPECT_TRUE(shown("ft-soon-ocr")) << "a capability no recipe names is a pill";
  }
  snap("finetune-recipes");

  click("ft-recipe-glossary");
  EXPECT_TRUE(shown("ft-dropzone"));
  // No file yet: the inert look-alike, neutral and muted, in place of the button.
  EXPECT_FALSE(shown("ft-validate"));
  ASSERT_TRUE(shown("ft-validate-inert"));
  {
    QWidget* inert = find("ft-validate-inert");
    const QImage img = inert->grab().toImage();
    EXPECT_EQ(img.pixelColor(img.width() / 2, img.height() / 2 + 8), theme::MUTED_FILL.pick());
    EXPECT_EQ(inert->palette().color(QPalette::ButtonText), theme::MUTED_INK.pick());
  }
  ft().ft_files = {{"terms.tsv", "/tmp/terms.tsv"}, {"more.tsv", "/tmp/more.tsv"}};
  flush();
  EXPECT_TRUE(shown("ft-rm-file-1"));
  EXPECT_TRUE(shown("ft-add-more"));
  for (const char* look : {"dark", "light"}) {
    d.get<app::SettingsOps>().set_theme(look);
    flush();
    SCOPED_TRACE(look);
    // The recipe and the data sit on raised cards; each file row is framed on the soft accent.
    expect_surface("ft-recipe-card", "ft-about");
    expect_surface("ft-data-card", "ft-add-more");
    QWidget* row = find("ft-file-1");
    ASSERT_NE(row, nullptr);
    const QImage img = row->grab().toImage();
    const QColor border = img.pixelColor(row->width() / 2, 0);
    const QColor fill = img.pixelColor(row->width() / 2, row->height() - 4);
    EXPECT_NE(fill, theme::SURFACE.pick()) << "the row has a fill of its own";
    EXPECT_NE(border, fill) << "the row has a border";
    // The recipe card's lines: a bold small heading, muted facts, the caveat in amber, the add
    // link in the deep accent.
    const auto ink = [&](const char* id) {
      return find(id)->palette().color(QPalette::WindowText);
    };
    EXPECT_TRUE(find("ft-about")->font().bold());
    EXPECT_EQ(find("ft-about")->font().pixelSize(), 14);
    EXPECT_EQ(find("ft-your-data")->font(), find("ft-about")->font());
    EXPECT_EQ(find("ft-facts")->font().pixelSize(), 12);
    EXPECT_EQ(ink("ft-facts"), theme::MUTED_INK.pick());
    ASSERT_TRUE(shown("ft-caveat"));
    EXPECT_EQ(find<QLabel>("ft-caveat")->text(), QStringLiteral("⚠ short terms only"));
    EXPECT_EQ(ink("ft-caveat"), ui::style::CAUTION_AMBER.pick());
    EXPECT_NE(find<QPushButton>("ft-add-more")
                  ->styleSheet()
                  .indexOf(theme::PRIMARY_HOVER.pick().name(QColor::HexArgb)),
              -1);
  }
  EXPECT_TRUE(shown("ft-validate"));
  EXPECT_FALSE(shown("ft-validate-inert"));
  expect_gradient("ft-validate");
  ft().ft_validation = app::FtValidation{true, 12, {"row 9 is empty"}, {"few samples"}, 0};
  ft().ft_data_file = "/nonexistent/merged.tsv";
  flush();
  {
    // Errors in the warm accent at the small size, warnings muted and smaller, also when the
    // data passed; the cost and the consent follow them.
    auto* errors = find<QLabel>("ft-validation-errors");
    auto* warnings = find<QLabel>("ft-validation-warnings");
    ASSERT_TRUE(shown("ft-validation-errors"));
    ASSERT_TRUE(shown("ft-validation-warnings"));
    EXPECT_EQ(errors->text(), QString::fromUtf8("✗  row 9 is empty"));
    EXPECT_EQ(warnings->text(), QString::fromUtf8("⚠  few samples"));
    EXPECT_EQ(errors->font().pixelSize(), 14);
    EXPECT_EQ(errors->palette().color(QPalette::WindowText), ui::style::ERROR_ORANGE.pick());
    EXPECT_EQ(warnings->font().pixelSize(), 12);
    EXPECT_EQ(warnings->palette().color(QPalette::WindowText), theme::MUTED_INK.pick());
    EXPECT_LT(errors->y(), warnings->y());
    EXPECT_LT(warnings->y(), find("ft-cost")->y());
  }
  EXPECT_EQ(find<QLabel>("ft-cost")->text().toStdString(),
            std::string(i18n::tr("finetune.cost_by_usage")))
      << "no estimate: nothing caps the charge, so the line does not claim a cap";
  ft().ft_validation->estimated_mc = 1500;
  flush();
  EXPECT_NE(find<QLabel>("ft-cost")->text().indexOf("1.50"), -1);
  EXPECT_EQ(find("ft-cost")->font().pixelSize(), 12);
  EXPECT_EQ(find("ft-cost")->palette().color(QPalette::WindowText), theme::PRIMARY_HOVER.pick());
  EXPECT_FALSE(find<QPushButton>("ft-confirm")->isEnabled()) << "the consent gates the confirm";
  const QImage dimmed = find("ft-confirm")->grab().toImage();
  {
    // The kit's checkbox square, ticked by a click on the box only; a second click unticks it.
    auto* box = dynamic_cast<ui::CheckboxBox*>(find("ft-xborder"));
    ASSERT_NE(box, nullptr) << "the consent box is the kit's checkbox";
    EXPECT_EQ(box->size(), QSize(18, 18));
    EXPECT_FALSE(box->checked());
    const QImage empty = box->grab().toImage();
    click("ft-xborder");
    EXPECT_TRUE(box->checked());
    EXPECT_NE(box->grab().toImage(), empty) << "ticked: the gradient and the check mark";
    click("ft-xborder");
    EXPECT_FALSE(d.get<app::FinetuneOps>().state().ft_xborder_ok);
    EXPECT_FALSE(box->checked());
    QWidget* agree = nullptr;
    for (auto* l : find("ft-validation")->findChildren<QLabel*>())
      if (l->text() == QString::fromUtf8(i18n::tr("finetune.xborder_agree").data(),
                                         int(i18n::tr("finetune.xborder_agree").size())))
        agree = l;
    ASSERT_NE(agree, nullptr);
    QTest::mouseClick(agree, Qt::LeftButton, {}, agree->rect().center());
    flush();
    EXPECT_FALSE(d.get<app::FinetuneOps>().state().ft_xborder_ok) << "the label takes no click";
    key_focus::give(box);
    QTest::keyClick(box, Qt::Key_Space);
    flush();
    EXPECT_TRUE(d.get<app::FinetuneOps>().state().ft_xborder_ok) << "Space ticks the focused box";
    click("ft-xborder");
  }
  click("ft-xborder");
  EXPECT_TRUE(d.get<app::FinetuneOps>().state().ft_xborder_ok);
  EXPECT_TRUE(find<QPushButton>("ft-confirm")->isEnabled());
  expect_gradient("ft-confirm");
  EXPECT_NE(find("ft-confirm")->grab().toImage(), dimmed) << "drawn at half strength until then";
  expect_frame("ft-validation", ui::style::ACCENT_BORDER);
  EXPECT_TRUE(find("ft-validation-head")->font().bold());
  snap("finetune-detail");
  d.get<app::SettingsOps>().set_language("en");
  flush();
  EXPECT_TRUE(QKeySequence::mnemonic(find<QPushButton>("ft-confirm")->text()).isEmpty())
      << "the label's \"&\" is text, not a keyboard shortcut";
  d.get<app::SettingsOps>().set_language("zh");
  flush();
  ft().ft_validation = app::FtValidation{false, 3, {"line 2: one column"}, {}, 0};
  ft().ft_data_file.reset();
  flush();
  EXPECT_FALSE(shown("ft-confirm"));
  EXPECT_TRUE(shown("ft-revalidate"));
  expect_frame("ft-validation", ui::style::ERROR_ORANGE);
  {
    // What to do and the link to do it stand on one line, the sentence first, muted.
    ASSERT_TRUE(shown("ft-fix-hint"));
    const auto mid_y = [&](const char* id) {
      return find(id)->mapTo(&w, QPoint(0, find(id)->height() / 2)).y();
    };
    EXPECT_NEAR(mid_y("ft-fix-hint"), mid_y("ft-revalidate"), 4);
    EXPECT_LT(find("ft-fix-hint")->mapTo(&w, QPoint()).x(),
              find("ft-revalidate")->mapTo(&w, QPoint()).x());
    EXPECT_EQ(
        find<QLabel>("ft-validation-errors")
            ->text()
            .indexOf(QString::fromStdString(std::string(i18n::tr("finetune.fix_then_revalidate")))),
        -1);
  }
  snap("finetune-rejected");

  ft().ft_job = app::FtJob{"job-1", "training", {}, "uploading"};
  ft().ft_step = FtStep::Progress;
  flush();
  EXPECT_TRUE(shown("ft-cancel-job"));
  EXPECT_NE(find<QLabel>("ft-progress-detail")
                ->text()
                .toStdString()
                .find(i18n::tr("finetune.phase.uploading")),
            std::string::npos);
  EXPECT_EQ(find<QLabel>("ft-progress-hint")->text().toStdString(),
            i18n::tr("finetune.progress_hint"));
  snap("finetune-progress");

  ft().ft_job->status = "done";
  ft().ft_step = FtStep::Done;
  flush();
  EXPECT_TRUE(shown("ft-download"));
  EXPECT_TRUE(shown("ft-done-back"));
  ft().ft_dl_job = "job-1";
  ft().ft_dl_pct = 42;
  flush();
  EXPECT_TRUE(shown("ft-cancel-dl"));
  EXPECT_FALSE(shown("ft-download"));
  // Done, then what the cloud did, then the download's percentage: the description stays.
  EXPECT_EQ(find<QLabel>("ft-done-detail")->text().toStdString(), i18n::tr("finetune.done_desc"));
  ASSERT_TRUE(shown("ft-done-downloading"));
  EXPECT_NE(find<QLabel>("ft-done-downloading")->text().indexOf("42"), -1);
  const auto top = [&](const char* id) { return find<QWidget>(id)->mapTo(&w, QPoint()).y(); };
  EXPECT_LT(top("ft-done-line"), top("ft-done-detail"));
  EXPECT_LT(top("ft-done-detail"), top("ft-done-downloading"));
  {
    // The content stands centred in its card.
    QWidget* line = find<QWidget>("ft-done-line");
    QWidget* card = line->parentWidget();
    const QRect r(line->mapTo(card, QPoint()), line->size());
    const int text_w = find<QLabel>("ft-done-line")
                           ->fontMetrics()
                           .horizontalAdvance(find<QLabel>("ft-done-line")->text());
    const int text_left = r.left() + (r.width() - text_w) / 2;
    EXPECT_NEAR(text_left + text_w / 2, card->width() / 2, 4);
    QWidget* cancel = find<QWidget>("ft-cancel-dl");
    EXPECT_NEAR(cancel->mapTo(card, QPoint()).x() + cancel->width() / 2, card->width() / 2, 4);
  }
  snap("finetune-downloading");
  ft().ft_dl_job.reset();
  ft().ft_step = FtStep::Hub;
  ft().ft_job.reset();
  flush();
}

// The data card shows the table form by three of the glossary sample's rows, and its link saves
// the sample of the chosen recipe's form in the export folder and opens it; a configured export
// folder that is gone is reported, not written around.
TEST_F(Pages, the_hub_invites_on_the_soft_accent_and_names_tuned_models_on_one_line) {
  click("nav.finetune");
  const std::string long_name(160, 'n');
  ft().ft_models = {
      data::finetune::FtModel{.id = "m1", .name = long_name, .base_id = "qwen", .installed = true}};
  flush();
  for (const char* look : {"dark", "light"}) {
    d.get<app::SettingsOps>().set_theme(look);
    flush();
    SCOPED_TRACE(look);
    // The invitation sits on the soft accent inside the accent border, not on a plain card.
    QWidget* card = find("ft-start-card");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isAncestorOf(find("ft-start")));
    const QImage img = w.grab(QRect(card->mapTo(&w, QPoint()), card->size())).toImage();
    EXPECT_EQ(img.pixelColor(img.width() / 2, 0), ui::style::ACCENT_BORDER.pick());
    const QColor fill = img.pixelColor(img.width() / 2, 6);
    EXPECT_NE(fill, theme::SURFACE.pick());
    EXPECT_NE(fill, theme::PAPER.pick());
  }
  // A long name stays on one line, cut, with the whole name (isolated) as its tooltip.
  auto* name = find<fit_text::FitText>("ft-name-m1");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->shown().endsWith(QChar(0x2026))) << name->shown().toStdString();
  EXPECT_EQ(ui::access::tip_text(name->toolTip()).toStdString(),
            dessaro_core::text::isolate(long_name));
  EXPECT_LT(name->height(), 2 * name->fontMetrics().height());
  EXPECT_TRUE(name->font().bold());
  EXPECT_FALSE(shown("ft-no-models-card"));
  // The invitation's title stands 4 px over its line, and the button 16 px right of them.
  const auto rect = [&](const char* id) {
    return QRect(find(id)->mapTo(&w, QPoint()), find(id)->size());
  };
  EXPECT_EQ(rect("ft-cta-desc").top() - rect("ft-cta-title").bottom() - 1, 4);
  EXPECT_EQ(rect("ft-start").left() - rect("ft-cta-desc").right() - 1, 16);

  // No tuned model: the empty card with the bot in its circle over the hint.
  ft().ft_models.clear();
  ft().ft_models_read = true;
  ft().ft_models_error.reset();
  flush();
  ASSERT_TRUE(shown("ft-no-models-card"));
  QWidget* disc = find("ft-no-models-icon");
  ASSERT_NE(disc, nullptr);
  EXPECT_TRUE(find("ft-no-models-card")->isAncestorOf(disc));
  EXPECT_EQ(disc->size(), QSize(56, 56));
  EXPECT_TRUE(find("ft-no-models-card")->isAncestorOf(find("ft-no-models")));
  auto* hint = find<QLabel>("ft-no-models");
  EXPECT_LE(hint->width(), 420);
  EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "every wrapped line shows";
  snap("finetune-hub-empty");
}

// A stage the job has not reached is drawn at half strength, badge included, and comes up whole
// once the job reaches it; a card that takes clicks is drawn whole. Read from the window's
// pixels: the badge of each card beside the first card's, which is always whole.
TEST_F(Pages, the_step_cards_a_job_has_not_reached_are_drawn_at_half_strength) {
  click("nav.finetune");
  struct Case {
    const char* what;
    std::optional<app::FtJob> job;
    std::optional<std::string> downloading;
    bool whole[3];
  };
  const Case cases[] = {
      {"no job", std::nullopt, std::nullopt, {true, false, false}},
      {"training", app::FtJob{"job-1", "training", {}, {}}, std::nullopt, {true, true, false}},
      {"queued", app::FtJob{"job-1", "queued", {}, {}}, std::nullopt, {true, true, false}},
      {"done", app::FtJob{"job-1", "done", {}, {}}, std::nullopt, {true, true, true}},
      {"Done in capitals", app::FtJob{"job-1", "Done", {}, {}}, std::nullopt, {true, false, false}},
      {"failed", app::FtJob{"job-1", "failed", {}, {}}, std::nullopt, {true, false, false}},
      {"downloading", std::nullopt, std::string("job-1"), {true, true, true}},
  };
  for (const char* look : {"light", "dark"}) {
    d.get<app::SettingsOps>().set_theme(look);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(look) + ", " + c.what);
      ft().ft_job = c.job;
      ft().ft_dl_job = c.downloading;
      flush();
      const QImage img = w.grab().toImage();
      QWidget* row = find("ft-step-1")->parentWidget();
      std::vector<QPushButton*> cards;
      for (QPushButton* b : row->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->y() == find("ft-step-1")->y()) cards.push_back(b);
      std::sort(cards.begin(), cards.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
      ASSERT_EQ(cards.size(), 3u);
      // Inside the 28 px badge below the card's 20 px margin, off the number in its middle.
      const auto badge = [&](QWidget* card) {
        return img.pixelColor(card->mapTo(&w, QPoint(20 + 7, 20 + 8)));
      };
      const QColor whole = badge(cards[0]);
      for (int i = 0; i < 3; ++i) {
        const QColor seen = badge(cards[static_cast<size_t>(i)]);
        if (c.whole[i]) {
          EXPECT_EQ(seen, whole) << "card " << i + 1 << " whole";
        } else {
          // Half the badge's blue over the light or dark card beneath it.
          EXPECT_GT(std::abs(seen.lightness() - whole.lightness()), 30)
              << "card " << i + 1 << " at half strength";
        }
      }
    }
  }
  ft().ft_job.reset();
  ft().ft_dl_job.reset();
  d.get<app::SettingsOps>().set_theme("light");
  flush();
}

// Only the hub wears the page heading; the steps open on their own header, and the job steps
// on a large centred title over one column: on the done step the download, then an error under
// it, then the way home.
TEST_F(Pages, wizard_steps_open_on_their_own_header_and_the_done_step_stacks_its_actions) {
  click("nav.finetune");
  ui::PageHead* head = nullptr;
  for (auto* x : find("page-finetune")->findChildren<QWidget*>())
    if (auto* h = dynamic_cast<ui::PageHead*>(x)) head = h;
  ASSERT_NE(head, nullptr);
  EXPECT_TRUE(head->isVisible());
  ft().ft_recipes = {data::finetune::FtRecipe{.id = "r1", .title = "Glossary"}};
  ft().ft_job = app::FtJob{"job-1", "training", {}, {}};
  for (FtStep step : {FtStep::Recipes, FtStep::Progress, FtStep::Done}) {
    ft().ft_step = step;
    flush();
    EXPECT_FALSE(head->isVisible()) << static_cast<int>(step);
  }
  ft().ft_step = FtStep::Progress;
  flush();
  auto* title = find<QLabel>("ft-progress-title");
  ASSERT_TRUE(shown("ft-progress-title"));
  EXPECT_EQ(title->font().pixelSize(), 18);
  EXPECT_TRUE(title->alignment() & Qt::AlignHCenter);

  ft().ft_job->status = "done";
  ft().ft_step = FtStep::Done;
  ft().ft_error = i18n::Message::verbatim("disk full");
  flush();
  ASSERT_TRUE(shown("ft-err-dismiss"));
  const auto top = [&](const char* id) { return find<QWidget>(id)->mapTo(&w, QPoint()).y(); };
  EXPECT_LT(top("ft-done-detail"), top("ft-download"));
  EXPECT_LT(top("ft-download"), top("ft-err-dismiss"));
  EXPECT_LT(top("ft-err-dismiss"), top("ft-done-back"));
  ft().ft_step = FtStep::Hub;
  ft().ft_job.reset();
  ft().ft_error.reset();
  flush();
  EXPECT_TRUE(head->isVisible());
}

// A failure naming a long path (a data file's name, which may be 200 characters without a
// space) wraps inside the banner at the smallest window, and the whole message is in it.
TEST_F(Pages, a_failure_naming_a_long_path_wraps_inside_its_banner) {
  w.resize(800, 500);
  click("nav.finetune");
  const std::string path = "/home/user/data/" + std::string(185, 'q') + ".jsonl";
  for (const bool en : {false, true}) {
    SCOPED_TRACE(en ? "en" : "zh");
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    ft().ft_error = i18n::Message::verbatim("Error reading data file " + path);
    flush();
    ASSERT_TRUE(shown("ft-err-dismiss"));
    QWidget* banner = find<QWidget>("ft-err-dismiss")->parentWidget();
    while (banner && banner->findChildren<QLabel*>().size() < 2) banner = banner->parentWidget();
    ASSERT_NE(banner, nullptr);
    QLabel* detail = nullptr;
    for (QLabel* l : banner->findChildren<QLabel*>())
      if (QString(l->text()).remove(QChar(0x200B)).contains(QString::fromStdString(path)))
        detail = l;
    ASSERT_NE(detail, nullptr) << "the whole path is in the banner";
    const QRect r(detail->mapTo(&w, QPoint()), detail->size());
    EXPECT_LE(r.right(), banner->mapTo(&w, QPoint()).x() + banner->width());
    EXPECT_LE(
        QFontMetrics(detail->font()).boundingRect(r, Qt::TextWordWrap, detail->text()).width(),
        detail->width())
        << "the path runs past its label";
    fit_probe::check_sizes(&w, "fine-tuning banner");
  }
  ft().ft_error.reset();
  d.get<app::SettingsOps>().set_language("zh");
  flush();
}

TEST_F(Pages, the_data_area_offers_a_dropzone_then_one_line_per_file) {
  click("nav.finetune");
  click("ft-start");
  click("ft-recipe-glossary");
  // No file: one area with the file badge over its two lines; a click anywhere in it picks.
  ASSERT_TRUE(shown("ft-dropzone"));
  QWidget* zone = find("ft-dropzone");
  for (const char* part : {"ft-dropzone-badge", "ft-dropzone-title", "ft-dropzone-format"}) {
    QWidget* x = find(part);
    ASSERT_NE(x, nullptr) << part;
    EXPECT_TRUE(zone->isAncestorOf(x)) << part;
    EXPECT_TRUE(x->isVisible()) << part;
    EXPECT_TRUE(zone->rect().contains(QRect(x->mapTo(zone, QPoint()), x->size()))) << part;
  }
  EXPECT_EQ(find("ft-dropzone-badge")->size(), QSize(40, 40));
  EXPECT_EQ(find("ft-dropzone-title")->font().weight(), QFont::Medium);
  EXPECT_EQ(find("ft-dropzone-format")->font().pixelSize(), 12);
  const QImage img = w.grab(QRect(zone->mapTo(&w, QPoint()), zone->size())).toImage();
  EXPECT_EQ(img.pixelColor(img.width() / 2, 0), ui::style::ACCENT_BORDER.pick());
  EXPECT_NE(img.pixelColor(8, img.height() / 2), theme::SURFACE.pick()) << "the soft accent";
  snap("finetune-dropzone");

  // A long file name stays on one line, cut, and its remove control stays in the row.
  ft().ft_files = {{std::string(300, 'f') + ".tsv", "/tmp/long.tsv"}};
  flush();
  EXPECT_FALSE(shown("ft-dropzone"));
  auto* name = find<fit_text::FitText>("ft-file-name-0");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->shown().endsWith(QChar(0x2026))) << name->shown().toStdString();
  EXPECT_LT(name->height(), 2 * name->fontMetrics().height());
  QWidget* row = find("ft-file-0");
  QWidget* rm = find("ft-rm-file-0");
  ASSERT_TRUE(rm && rm->isVisible());
  EXPECT_TRUE(row->rect().contains(QRect(rm->mapTo(row, QPoint()), rm->size())));
  for (const char* look : {"light", "dark"}) {
    // Under the pointer the remove control turns the warm accent, in both looks.
    SCOPED_TRACE(look);
    d.get<app::SettingsOps>().set_theme(look);
    flush();
    const QString sheet = rm->styleSheet();
    const qsizetype hover = sheet.indexOf(QStringLiteral(":hover{"));
    ASSERT_NE(hover, -1) << sheet.toStdString();
    EXPECT_NE(sheet.indexOf(ui::style::ERROR_ORANGE.pick().name(QColor::HexArgb), hover), -1)
        << sheet.toStdString();
  }
  d.get<app::SettingsOps>().set_theme("light");
  flush();
}

// A fine-tuned model's name comes from the engine and a data file's name from the disk; either may
// carry direction controls ("report\u202Etxt.exe" reads "reportexe.txt"), so each is shown
// isolated: the model row's name and its tooltip, and the data file row.
// A resync of the hub brings in line only the rows whose model changed: a row left as it was keeps
// its widgets untouched (a mark put on one's tooltip stays), the changed one shows its change, and
// a language switch still reaches every row.
TEST_F(Pages, the_hub_resync_touches_only_the_rows_that_changed) {
  click("nav.finetune");
  ft().ft_models = {
      data::finetune::FtModel{.id = "m1", .name = "First", .base_id = "qwen", .installed = true},
      data::finetune::FtModel{.id = "m2", .name = "Second", .base_id = "qwen", .installed = true}};
  flush();
  auto* first = find<fit_text::FitText>("ft-name-m1");
  auto* second = find<fit_text::FitText>("ft-name-m2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->setToolTip(QStringLiteral("untouched"));
  ft().ft_models[1].name = "Renamed";
  flush();
  EXPECT_EQ(first->toolTip(), QStringLiteral("untouched"));
  EXPECT_TRUE(second->toolTip().contains(QStringLiteral("Renamed")));
  EXPECT_TRUE(second->text().contains(QStringLiteral("Renamed")));

  const auto run_text = [&] { return find<QPushButton>("ft-run-m1")->text(); };
  d.get<app::SettingsOps>().set_language("en");
  flush();
  const QString english = run_text();
  d.get<app::SettingsOps>().set_language("zh");
  flush();
  EXPECT_NE(run_text(), english) << "the language switch reached the unchanged row";
  EXPECT_NE(first->toolTip(), QStringLiteral("untouched"));
}

// Deleting one tuned model while another's deletion is still under way deletes both: the second
// click is not lost. A second click on the model being deleted runs no second deletion.
TEST_F(Pages, a_second_models_deletion_runs_while_the_first_is_under_way) {
  click("nav.finetune");
  ft().ft_models = {
      data::finetune::FtModel{.id = "m1", .name = "First", .base_id = "qwen", .installed = true},
      data::finetune::FtModel{.id = "m2", .name = "Second", .base_id = "qwen", .installed = true}};
  flush();
  ASSERT_TRUE(shown("ft-del-m1"));
  ASSERT_TRUE(shown("ft-del-m2"));
  const size_t log_start = views_test::double_calls().size();
  // The first deletion takes a while; the clicks do not wait for it.
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", "3000");
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_ON", "finetune rm m1");
  drive.work_wait_ms = 0;
  drive.global_wait_ms = 0;
  drive.click_seen("ft-del-m1");
  drive.click_seen("ft-del-m1");
  drive.click_seen("ft-del-m2");
  drive.work_wait_ms = 2000;
  drive.global_wait_ms = 2000;
  const auto count = [&](const std::string& argv) {
    const auto calls = views_test::double_calls();
    return std::count(calls.begin() + static_cast<long>(log_start), calls.end(), argv);
  };
  bool both = false;
  for (int turn = 0; turn < 400 && !both; ++turn) {
    flush();
    both = count("finetune rm m1") == 1 && count("finetune rm m2") == 1;
    if (!both) QTest::qWait(20);
  }
  // The slow deletion ends before the next test.
  EXPECT_TRUE(app::work_pool().waitForDone(30000));
  flush();
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_ON", std::nullopt);
  EXPECT_TRUE(both) << "m1 deleted " << count("finetune rm m1") << " times, m2 "
                    << count("finetune rm m2");
}

TEST_F(Pages, fine_tuning_names_from_outside_are_shown_isolated) {
  const std::string hostile = "report\u202Etxt.exe";
  const QString isolated = QString::fromStdString(dessaro_core::text::isolate(hostile));
  click("nav.finetune");
  ASSERT_TRUE(shown("ft-name-ft-glossary-1"));
  ft().ft_models.front().name = hostile;
  flush();
  auto* name = dynamic_cast<fit_text::FitText*>(find("ft-name-ft-glossary-1"));
  ASSERT_NE(name, nullptr);
  const QString model_name = name->text();
  const QString model_tip = name->toolTip();
  click("ft-start");
  click("ft-recipe-glossary");
  ft().ft_files = {{hostile, "/tmp/" + hostile}};
  flush();
  const auto* row = find("ft-file-0");
  ASSERT_NE(row, nullptr);
  QString file_text;
  for (auto* x : row->findChildren<QWidget*>())
    if (auto* f = dynamic_cast<fit_text::FitText*>(x)) file_text += f->text();
  const struct {
    const char* place;
    QString text;
  } cases[] = {
      {"model name", model_name},
      {"model tooltip", model_tip},
      {"data file", file_text},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(c.text.contains(isolated)) << c.place << ": " << c.text.toStdString();
}

TEST_F(Pages, the_sample_link_saves_the_recipe_forms_sample_file) {
  const auto desk = std::filesystem::path(std::getenv("HOME")) / "sample-desk";
  std::filesystem::create_directories(desk);
  setenv("XDG_DESKTOP_DIR", desk.c_str(), 1);
  app::FtRecipe terms;
  terms.id = "terms";
  terms.title = "Glossary";
  terms.capability = "translate";
  terms.input_kind = "glossary";
  app::FtRecipe talk = terms;
  talk.id = "talk";
  talk.input_kind = "chat_samples";
  ft().ft_recipes = {terms, talk};
  ft().ft_recipe = "terms";
  ft().ft_step = FtStep::Detail;
  click("nav.finetune");
  ft().ft_step = FtStep::Detail;
  flush();
  ASSERT_TRUE(shown("ft-sample-download"));
  EXPECT_TRUE(shown("ft-sample-attribution"));
  bool shows_row = false;
  for (QLabel* l : find("ft-sample")->findChildren<QLabel*>())
    shows_row |= l->isVisible() && l->text() == QStringLiteral("内在动机");
  EXPECT_TRUE(shows_row) << "the sample table";

  const auto lines_of = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const struct {
    const char* recipe;
    const char* file;
    size_t lines;
    const char* first;
  } cases[] = {
      {"terms", "orvalis-样例术语表-Calderin.tsv", 42, "间隔重复\tSpaced Repetition"},
      {"talk", "orvalis-样例对话样本.jsonl", 30,
       R"({"messages": [{"role": "user", "content": "怎么才能记住刚学的单词？"}, )"
       R"({"role": "assistant", "content": "隔一天、三天、一周各复习一次，每次先自己回想再看答案。"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    opened.clear();
    ft().ft_recipe = c.recipe;
    ft().ft_error = i18n::Message::verbatim("earlier");
    flush();
    click("ft-sample-download");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ft().ft_sample_saving; }, 60000));
    const auto file = desk / c.file;
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), c.lines);
    EXPECT_EQ(lines.front(), c.first);
    for (const std::string& line : lines) EXPECT_FALSE(line.empty());
    EXPECT_FALSE(d.get<app::FinetuneOps>().state().ft_error) << "a saved sample clears the error";
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened.front().starts_with("file:///")) << opened.front();
    EXPECT_NE(opened.front().find("sample-desk"), std::string::npos) << opened.front();
  }

  const auto config = std::filesystem::path(std::getenv("HOME")) / ".orvalis/profiles/default";
  std::filesystem::create_directories(config);
  std::string kept;
  {
    std::ifstream in(config / "config.toml", std::ios::binary);
    kept.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(config / "config.toml", std::ios::trunc)
      << "export_dir = \"" << (desk / "gone").string() << "\"\n";
  opened.clear();
  click("ft-sample-download");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ft().ft_sample_saving; }, 60000));
  const auto& error = d.get<app::FinetuneOps>().state().ft_error;
  ASSERT_TRUE(error);
  const bool en = i18n::EN.load();
  i18n::EN = false;
  EXPECT_TRUE(error->to_text().starts_with(std::string(i18n::tr("finetune.err.sample")) + " "))
      << error->to_text();
  EXPECT_NE(error->to_text().find("gone"), std::string::npos) << error->to_text();
  EXPECT_TRUE(opened.empty());
  i18n::EN = en;
  std::ofstream(config / "config.toml", std::ios::binary | std::ios::trunc) << kept;
  unsetenv("XDG_DESKTOP_DIR");
  ft().ft_step = FtStep::Hub;
  ft().ft_error.reset();
  flush();
}

// The recipe cards of a section stand in a row that wraps with the window's width: 300 px cards,
// 16 px apart across and between lines, each as tall as its own rows, centred in its line.
TEST_F(Pages, recipe_cards_wrap_with_the_window_width) {
  std::vector<app::FtRecipe> recipes;
  for (int i = 0; i < 5; ++i) {
    app::FtRecipe r;
    r.id = "r" + std::to_string(i);
    r.title = "Recipe " + std::to_string(i);
    r.capability = "chat";
    r.input_hint = "pairs of terms";
    // Descriptions of different lengths give cards of different heights.
    for (int k = 0; k <= i % 3 * 4; ++k) r.outcome += "It learns the words you use. ";
    recipes.push_back(r);
  }
  click("nav.finetune");
  ft().ft_recipes = recipes;
  ft().ft_step = FtStep::Recipes;
  flush();

  {
    // A section's title stands 20 px over its grid, with 8 px of its own above its text; the
    // coming-soon title keeps the same distance from the grid before it.
    QWidget* title = find("ft-section-title");
    QWidget* grid = find("ft-recipe-grid");
    ASSERT_TRUE(title && grid);
    const auto top = [&](QWidget* x) { return x->mapTo(&w, QPoint()).y(); };
    EXPECT_EQ(top(grid) - (top(title) + title->height()), 20);
    EXPECT_EQ(title->contentsRect().top(), 8);
    QWidget* soon = find("ft-coming-soon");
    ASSERT_TRUE(soon->isVisible());
    EXPECT_EQ(top(soon) - (top(grid) + grid->height()), 20);
    EXPECT_EQ(soon->contentsRect().top(), 8);
  }

  std::set<int> per_line_seen;
  for (const int width : {1280, 1000, 700, 1280}) {
    w.resize(width, 860);
    flush();
    std::vector<QRect> rects;
    for (const auto& r : recipes) {
      QWidget* card = find(("ft-recipe-" + r.id).c_str());
      ASSERT_NE(card, nullptr) << r.id;
      ASSERT_TRUE(card->isVisible()) << r.id;
      EXPECT_EQ(card->width(), 300) << r.id;
      EXPECT_EQ(card->height(), card->layout()->totalHeightForWidth(300))
          << r.id << " is as tall as its rows at " << width;
      rects.push_back(QRect(card->mapTo(&w, QPoint()), card->size()));
    }
    QWidget* grid = find("ft-recipe-r0")->parentWidget();
    const int grid_left = grid->mapTo(&w, QPoint()).x();
    const int per_line = std::max(1, (grid->width() + 16) / (300 + 16));
    per_line_seen.insert(per_line);
    // Cards in lines of `per_line`, in list order, from the grid's left edge.
    std::vector<std::vector<QRect>> lines;
    for (size_t i = 0; i < rects.size(); ++i) {
      if (i % size_t(per_line) == 0) lines.emplace_back();
      lines.back().push_back(rects[i]);
    }
    int prev_bottom = -1;
    for (size_t l = 0; l < lines.size(); ++l) {
      int top = INT_MAX, bottom = 0;
      for (size_t k = 0; k < lines[l].size(); ++k) {
        const QRect& r = lines[l][k];
        EXPECT_EQ(r.left(), grid_left + int(k) * 316)
            << "line " << l << " card " << k << " at " << width;
        EXPECT_NEAR(r.center().y(), lines[l][0].center().y(), 1)
            << "centred in its line: line " << l << " card " << k << " at " << width;
        top = std::min(top, r.top());
        bottom = std::max(bottom, r.bottom());
      }
      if (prev_bottom >= 0) {
        EXPECT_EQ(top - prev_bottom - 1, 16) << "line " << l << " at " << width;
      }
      prev_bottom = bottom;
    }
  }
  EXPECT_GT(per_line_seen.size(), 2u) << "the row re-flows with the window";
  w.resize(1280, 860);
  snap("finetune-recipes-grid");
}

// The recipe sections follow the list as it changes: a section that goes takes its cards with
// it, and one made after it (in the same redraw, where the new section box is often given the
// memory the old one had) starts with cards of its own, never the ones deleted with the old.
TEST_F(Pages, recipe_sections_that_go_and_come_keep_only_their_own_cards) {
  const auto recipe = [](const char* id, const char* capability) {
    app::FtRecipe r;
    r.id = id;
    r.title = std::string("Recipe ") + id;
    r.capability = capability;
    return r;
  };
  // Each step swaps some sections for others in one redraw.
  const std::vector<std::vector<app::FtRecipe>> steps = {
      {recipe("a", "chat"), recipe("b", "chat")},
      {recipe("c", "translate")},
      {recipe("a", "ocr"), recipe("d", "ocr")},
      {recipe("a", "chat")},
      {recipe("e", "not-yet-known"), recipe("b", "code")},
      {recipe("a", "translate"), recipe("b", "translate"), recipe("c", "search")},
      {recipe("b", "chat")},
      {},
      {recipe("a", "chat"), recipe("c", "transcribe")},
  };
  click("nav.finetune");
  ft().ft_step = FtStep::Recipes;
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", step " + std::to_string(i));
      ft().ft_recipes = steps[i];
      ft().ft_step = FtStep::Recipes;
      flush();
      std::set<std::string> capabilities;
      for (const auto& r : steps[i]) capabilities.insert(r.capability);
      int titles = 0;
      for (QWidget* t : w.findChildren<QWidget*>("ft-section-title")) titles += t->isVisible();
      EXPECT_EQ(titles, int(capabilities.size()));
      for (const auto& r : steps[i]) {
        const std::string id = "ft-recipe-" + r.id;
        const auto cards = w.findChildren<QWidget*>(QString::fromStdString(id));
        ASSERT_EQ(cards.size(), 1) << id;
        ASSERT_TRUE(cards.front()->isVisible()) << id;
        // The card stands in its section's grid, under that section's title.
        QWidget* grid = cards.front()->parentWidget();
        ASSERT_EQ(grid->objectName(), "ft-recipe-grid") << id;
        auto* title = grid->parentWidget()->findChild<QLabel*>("ft-section-title");
        ASSERT_NE(title, nullptr) << id;
        if (r.capability != "not-yet-known") {
          EXPECT_TRUE(title->text().contains(
              QString::fromStdString(app::finetune::capability_label(r.capability))))
              << id;
        }
      }
    }
  // A card of the last list still opens its recipe.
  ASSERT_FALSE(steps.back().empty());
  drive.click_seen("ft-recipe-c");
  EXPECT_EQ(ft().ft_step, FtStep::Detail);
  EXPECT_EQ(ft().ft_recipe, std::optional<std::string>("c"));
  ft().ft_step = FtStep::Hub;
  ft().ft_recipes.clear();
  flush();
}

// A job followed at the smallest window, through the window's controls: the consent box, the
// confirm button whose label reads as written, the progress and the done step, and the download,
// which asks for the job the submission named however the status replies name it (a reply that
// leaves the id out, or names another, is still the answer about the job asked after).
TEST_F(Pages, a_followed_job_downloads_under_the_id_it_was_submitted_with) {
  auto& ops = d.get<app::FinetuneOps>();
  ops.poll_period = std::chrono::milliseconds(30);
  ops.download_tick = std::chrono::milliseconds(30);
  const auto dir = std::filesystem::path(std::getenv("HOME")) / "ft-followed";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "terms.tsv") << "模型\tmodel\n本地\tlocal\n";
  const auto wait_for = [&](auto done) {
    return QTest::qWaitFor(
        [&] {
          flush();
          return done();
        },
        20000);
  };
  // Scrolls the page to the control, as the reader does, and clicks it through the window.
  const auto reveal_and_click = [&](const char* id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    for (QWidget* p = x->parentWidget(); p; p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(x);
    flush();
    drive.click_seen(id);
  };
  w.resize(800, 500);
  d.get<app::SettingsOps>().set_language("en");
  click("nav.finetune");
  ASSERT_TRUE(wait_for([&] { return !ops.state().ft_recipes.empty(); }));
  const std::string recipe = ops.state().ft_recipes.front().id;
  const char* replies[] = {
      "",
      "finetune status|/id|drop",
      "finetune status|/id|=\"job-2\"",
      "finetune status|/id|long:mixed",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    sweep::Edit edit(reply);
    std::filesystem::remove(std::filesystem::path(std::getenv("HOME")) / "double.log");
    ops.ft_to_hub();
    flush();
    reveal_and_click("ft-start");
    reveal_and_click(("ft-recipe-" + recipe).c_str());
    ASSERT_EQ(ops.state().ft_step, FtStep::Detail);
    ops.ft_add_file("terms.tsv", (dir / "terms.tsv").string());
    flush();
    reveal_and_click("ft-validate");
    ASSERT_TRUE(wait_for([&] { return ops.state().ft_validation.has_value(); }));
    ASSERT_TRUE(ops.state().ft_validation->ok);
    auto* confirm = find<QPushButton>("ft-confirm");
    ASSERT_NE(confirm, nullptr);
    reveal_and_click("ft-confirm");
    EXPECT_FALSE(ops.state().ft_submitting) << "the confirm waits for the consent";
    reveal_and_click("ft-xborder");
    ASSERT_TRUE(ops.state().ft_xborder_ok);
    {
      // The label is drawn as it reads: its ink spans "Confirm & start", not a doubled "&".
      const QFontMetrics fm(confirm->font());
      const int wanted = fm.tightBoundingRect(QStringLiteral("Confirm & start")).width();
      const QImage img = confirm->grab().toImage();
      int left = img.width(), right = -1;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
          if (img.pixelColor(x, y).lightness() > 220) {
            left = std::min(left, x);
            right = std::max(right, x);
          }
      ASSERT_GE(right, left) << "a label is drawn";
      EXPECT_NEAR(right - left + 1, wanted, 4)
          << "ink " << right - left + 1 << " px for a label " << wanted << " px wide";
    }
    reveal_and_click("ft-confirm");
    ASSERT_TRUE(wait_for([&] { return ops.state().ft_step == FtStep::Done; }))
        << (ops.state().ft_error ? ops.state().ft_error->to_text() : "");
    ASSERT_TRUE(shown("ft-download"));
    reveal_and_click("ft-download");
    ASSERT_TRUE(wait_for([&] { return !ops.state().ft_dl_job; }));
    EXPECT_FALSE(ops.state().ft_error)
        << (ops.state().ft_error ? ops.state().ft_error->to_text() : "");
    EXPECT_EQ(ops.state().ft_step, FtStep::Hub) << "the downloaded model returns to the hub";
    EXPECT_TRUE(views_test::double_called("finetune download job-1"));
  }
  d.get<app::SettingsOps>().set_language("zh");
  w.resize(1280, 860);
  flush();
}

// The status poll gives up when the network keeps failing, and says to reopen the page once it is
// back: reopening it through the sidebar follows the job again, to its end and its download.
TEST_F(Pages, reopening_the_page_follows_a_job_whose_poll_gave_up) {
  auto& ops = d.get<app::FinetuneOps>();
  ops.poll_period = std::chrono::milliseconds(10);
  const auto dir = std::filesystem::path(std::getenv("HOME")) / "ft-gave-up";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "terms.tsv") << "模型\tmodel\n";
  const auto wait_for = [&](auto done) {
    return QTest::qWaitFor(
        [&] {
          flush();
          return done();
        },
        60000);
  };
  serve::engine::set_env_var("ORVALIS_DOUBLE_FT_JOB_ID", "job-gave-up");
  serve::engine::set_env_var("ORVALIS_DOUBLE_FT_STATUS", "training,!fail");
  click("nav.finetune");
  ASSERT_TRUE(wait_for([&] { return !ops.state().ft_recipes.empty(); }));
  drive.click_seen("ft-start");
  drive.click_seen(QString::fromStdString("ft-recipe-" + ops.state().ft_recipes.front().id));
  ops.ft_add_file("terms.tsv", (dir / "terms.tsv").string());
  flush();
  drive.click_seen("ft-validate");
  ASSERT_TRUE(wait_for([&] { return ops.state().ft_validation.has_value(); }));
  ops.ft_set_xborder(true);
  flush();
  drive.click_seen("ft-confirm");
  ASSERT_TRUE(wait_for(
      [&] { return ops.state().ft_error == i18n::Message::tr("finetune.err.poll_network"); }));
  EXPECT_EQ(ops.state().ft_step, FtStep::Progress);
  EXPECT_TRUE(shown("ft-cancel-job")) << "the last stage seen stays, with its cancel";
  // The network is back: the engine answers again, and the job has finished meanwhile.
  serve::engine::set_env_var("ORVALIS_DOUBLE_FT_STATUS", "done");
  click("nav.settings");
  click("nav.finetune");
  ASSERT_TRUE(wait_for([&] { return ops.state().ft_step == FtStep::Done; }))
      << "step " << int(ops.state().ft_step);
  EXPECT_TRUE(shown("ft-download"));
  EXPECT_NE(ops.state().ft_error, i18n::Message::tr("finetune.err.poll_network"))
      << "the network text goes once the job is followed again";
  serve::engine::set_env_var("ORVALIS_DOUBLE_FT_JOB_ID", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_FT_STATUS", std::nullopt);
  ops.ft_to_hub();
  flush();
}

}  // namespace

}  // namespace finetune_page_test
