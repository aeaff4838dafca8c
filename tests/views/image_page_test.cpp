// The image page: the words of its status line and outcomes (tables), and the page offscreen by
// element id: the empty note, progress while drawing, the result with its preview, a failure,
// the SVG block; and a gallery of these (and of the terms prompt over the page) in both themes
// and languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/image/ops.h"
#include "app/notice/ops.h"
#include "app/settings/ops.h"
#include "fit_probe.h"
#include "looks_probe.h"
#include "serve/runners.h"
#include "state_access.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/access.h"
#include "ui/fit_text.h"
#include "views/frame.h"
#include "views/image/texts.h"
#include "views/text.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using app::ImageOps;
using app::Outcome;
namespace oc = app::outcome;
namespace vi = views::image;

TEST(ImageTexts, outcome_words) {
  i18n::EN = true;
  const std::pair<Outcome, const char*> cases[] = {
      {oc::Cooldown{0}, "Too many blocked attempts. Please try again in 1 min."},
      {oc::Cooldown{60}, "Too many blocked attempts. Please try again in 1 min."},
      {oc::Cooldown{61}, "Too many blocked attempts. Please try again in 2 min."},
      {oc::Cooldown{59}, "Too many blocked attempts. Please try again in 1 min."},
      {oc::Cooldown{UINT64_MAX},
       "Too many blocked attempts. Please try again in 307445734561825861 min."},
      {oc::Stopped{}, "Stopped."},
      {oc::Failed{i18n::Message::verbatim("disk full")}, "Couldn't generate the image: disk full"},
      {oc::Blocked{"reference", "change_seed", "face"},
       "This image didn't pass the check. A fixed seed is saved in Parameters, so trying again "
       "gives the same image. Change or clear it, then try again."},
      {oc::Blocked{"output", std::nullopt, std::nullopt},
       "This image didn't pass the check. Just try again as is."},
      {oc::Blocked{"reference", std::nullopt, "face"},
       "A face was found in the reference image. Portraits can't be used as references for now. "
       "Try an image without faces."},
      {oc::Blocked{"reference", std::nullopt, "Face"},
       "This reference image didn't pass the check. Try a different one."},
      {oc::Blocked{"prompt", std::nullopt, std::nullopt},
       "This description can't be drawn. Try saying it differently."},
  };
  for (const auto& [o, want] : cases)
    EXPECT_EQ(vi::outcome_text_with(o, vi::IMAGE_OUTCOME_KEYS), want) << want;

  // The SVG page's own words, and the engine's two Chinese failures shown in English.
  const std::pair<Outcome, const char*> svg[] = {
      {oc::Failed{i18n::Message::verbatim("没能生成有效的 SVG，换一张图再试。")},
       "Couldn't produce a valid SVG. Try another image."},
      {oc::Failed{i18n::Message::verbatim("没能生成有效的 SVG，换一张图再试")},
       "Couldn't generate the image: 没能生成有效的 SVG，换一张图再试"},
      {oc::Blocked{"reference", std::nullopt, "Face"},
       "This image didn't pass the check. Try a different one."},
      {oc::Blocked{"output", std::nullopt, std::nullopt},
       "The converted image didn't pass the check. Try a different image."},
      {oc::Stopped{}, "Stopped."},
  };
  for (const auto& [o, want] : svg) EXPECT_EQ(views::image_svg::outcome_text(o), want) << want;
}

TEST(ImageTexts, status_line_rules) {
  i18n::EN = true;
  auto running = [](auto&& set) {
    app::GenJob j;
    j.running = true;
    set(j.view);
    return j;
  };
  using V = app::ImageView;
  using S = image_events::StepProgress;
  struct Case {
    app::GenJob job;
    bool last_svg, svg_mode;
    uint64_t elapsed;
    std::optional<std::string> want;
  };
  app::GenJob failed;
  failed.outcome = oc::Stopped{};
  const Case cases[] = {
      {running([](V& v) {
         v.step = S{2, 4, 2.5};
       }),
       false, false, 0, "Drawing: step 2 of 4, about 3s left"},
      {running([](V& v) {
         v.step = S{2, 4, 0.4};
       }),
       false, false, 7, "Drawing: step 2 of 4 · 7s"},
      // An estimate at the far end of what a JSON number holds is still that many seconds.
      {running([](V& v) {
         v.step = S{1, 4, 1e21};
       }),
       false, false, 0, "Drawing: step 1 of 4, about 1000000000000000000000s left"},
      {running([](V& v) { v.stage = "check"; }), false, false, 0, "Checking the image…"},
      {running([](V&) {}), false, false, 0, "Checking the description…"},
      {running([](V& v) { v.stage = "switching"; }), false, false, 0, "Getting ready to generate…"},
      {running([](V& v) { v.stage = "load"; }), false, false, 0, "Getting ready…"},
      {running([](V& v) {
         v.stage = "load";
         v.part = image_events::PartProgress{"vae_encode", 1, 3};
       }),
       false, false, 0, "Reading the reference image…"},
      // An SVG run keeps its own words even when the page switched to image mode.
      {running([](V& v) { v.stage = "draw"; }), true, false, 3, "Drawing… · 3s"},
      {running([](V& v) { v.stage = "drawing"; }), true, true, 0, "Reading the image…"},
      {failed, false, false, 0, "Stopped."},
      {failed, true, false, 0, std::nullopt},
      {app::GenJob{}, false, false, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vi::page_status(c.job, c.last_svg, c.svg_mode, true, c.elapsed), c.want)
        << c.want.value_or("none");
}

TEST(ImageTexts, caption_and_preview_box) {
  i18n::EN = true;
  app::Done d;
  d.seconds = 12.5;
  EXPECT_EQ(vi::done_caption(d), "AI-generated · took 13s");
  d.seconds = 1e21;
  EXPECT_EQ(vi::done_caption(d), "AI-generated · took 1000000000000000000000s");
  d.label = "Pixo";
  d.seconds = -3;
  EXPECT_EQ(vi::done_caption(d), "Pixo · took 0s");
  EXPECT_NEAR(vi::preview_box({1344, 768}).second, 292.57, 0.01);
  EXPECT_EQ(vi::preview_box({1344, 768}).first, 512);
  EXPECT_NEAR(vi::preview_box({768, 1344}).first, 292.57, 0.01);
  EXPECT_EQ(vi::preview_box({0, 0}), (std::pair<double, double>{512, 512}));
}

// Engine texts made breakable for a wrapped label: only stretches with no place to break that are
// longer than the pages' limit take zero-width spaces, never inside what reads as one character;
// text that breaks by itself is left alone, and breakable text stays as it is. A failure's message
// is made so on every page that words outcomes with its own keys.
TEST(ImageTexts, breakable_runs) {
  i18n::EN = true;
  const std::string zw = "\u200B";
  // `n` times `c`, a zero-width space between each two.
  const auto spaced = [&](size_t n, char c) {
    std::string out(1, c);
    for (size_t i = 1; i < n; ++i) out += zw + c;
    return out;
  };
  const size_t n = vestral_desktop::views::WRAP_RUN;
  std::string chinese;
  for (size_t i = 0; i < n + 10; ++i) chinese += "模";
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"a short run", "out of memory", "out of memory"},
      {"a run at the limit", std::string(n, 'a'), std::string(n, 'a')},
      {"a long run, spaces kept", "e: " + std::string(n + 1, 'a') + "\u3000end",
       "e: " + spaced(n + 1, 'a') + "\u3000end"},
      {"a letter and its mark stay whole", std::string(n, 'b') + "e\u0301f",
       spaced(n, 'b') + zw + "e\u0301" + zw + "f"},
      {"an emoji with its skin tone stays whole", std::string(n, 'c') + "\U0001F44D\U0001F3FD",
       std::string(n, 'c') + "\U0001F44D\U0001F3FD"},
      {"Chinese breaks by itself", chinese, chinese},
      {"words of a sentence", "the engine could not open the file",
       "the engine could not open the file"},
      {"already breakable", spaced(n + 1, 'd'), spaced(n + 1, 'd')},
  };
  for (const auto& c : cases) EXPECT_EQ(vestral_desktop::views::breakable(c.in), c.out) << c.what;

  const std::string token = std::string(n + 1, 'f');
  const app::Outcome failed = oc::Failed{i18n::Message::verbatim(token)};
  const vi::OutcomeKeys music{"cap.music.blocked", "cap.music.blocked", "cap.music.blocked",
                              "cap.music.error"};
  for (const vi::OutcomeKeys& keys : {vi::IMAGE_OUTCOME_KEYS, music})
    EXPECT_NE(vi::outcome_text_with(failed, keys).find(spaced(n + 1, 'f')), std::string::npos)
        << keys.error;
}

struct ImagePage : views_test::WindowTest {
  ImagePage() : WindowTest("image", 2000, 2000) {}
  ImageOps& ops = d.get<ImageOps>();
  std::filesystem::path png = std::filesystem::path(test_paths::OUTPUT_DIR) / "image-fixture.png";

  void SetUp() override {
    i18n::EN = true;
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 900);
    std::filesystem::create_directories(png.parent_path());
    QImage img(1344, 768, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(40 + x / 8, 90 + y / 6, 200));
    img.save(QString::fromStdString(png.string()));
    model(std::nullopt);
    d.navigate(nav::Page::Image);
    flush();
  }
  void TearDown() override {
    app_test::edit(ops).job.running = false;
    app_test::edit(d.get<app::NoticeOps>()).prompt.reset();
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  }
  void model(std::optional<std::string> mode) {
    data::CatalogModel m;
    m.id = mode ? "vec-1" : "pixo-2";
    m.category = "image";
    m.accepts_reference = true;
    m.image_mode = mode;
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    c.models = {m};
    c.installed_ids = {m.id};
  }
  bool shown(const QString& id) { return find(id) != nullptr; }
  QString label(const QString& id) {
    auto* l = qobject_cast<QLabel*>(find(id));
    return l ? l->text() : QString();
  }
  void drawing() {
    auto& s = app_test::edit(ops);
    s = app::ImageState{};
    s.job.begin();
    s.job.view.step = image_events::StepProgress{12, 30, 41.2};
    s.picked = 1;
  }
  void result() {
    auto& s = app_test::edit(ops);
    s = app::ImageState{};
    app::Done done;
    done.path = png.string();
    done.paths = {done.path};
    done.label = "Pixo 2";
    done.seconds = 74.4;
    s.done = done;
    s.done_dims = {1344, 768};
  }
  void failure() {
    auto& s = app_test::edit(ops);
    s = app::ImageState{};
    s.job.outcome = oc::Failed{i18n::Message::verbatim("out of memory while decoding")};
  }
};

}  // namespace

TEST_F(ImagePage, empty_running_result_and_failure) {
  EXPECT_TRUE(shown("img-go"));
  EXPECT_TRUE(shown("img-empty"));
  EXPECT_FALSE(shown("img-status"));
  EXPECT_FALSE(shown("svg-drop"));

  drawing();
  flush();
  EXPECT_TRUE(shown("img-stop"));
  EXPECT_FALSE(shown("img-go"));
  EXPECT_FALSE(shown("img-empty"));
  EXPECT_TRUE(label("img-status").startsWith("Drawing: step 12 of 30, about 41s left"));

  result();
  flush();
  EXPECT_TRUE(shown("img-preview"));
  EXPECT_EQ(find("img-preview")->width(), 514);
  EXPECT_EQ(label("img-caption"), "Pixo 2 · took 74s");
  EXPECT_TRUE(shown("img-reveal"));
  EXPECT_TRUE(shown("img-report"));
  EXPECT_FALSE(shown("img-empty"));

  failure();
  flush();
  EXPECT_EQ(label("img-status"), "Couldn't generate the image: out of memory while decoding");
  EXPECT_FALSE(shown("img-empty"));
  EXPECT_FALSE(shown("img-preview"));
}

TEST_F(ImagePage, svg_mode_shows_the_drop_zone_and_hides_image_results) {
  result();
  model("to-svg");
  flush();
  EXPECT_TRUE(shown("svg-drop"));
  EXPECT_TRUE(shown("svg-go"));
  EXPECT_FALSE(shown("img-go"));
  EXPECT_FALSE(shown("img-preview")) << "an image result stays out of the SVG page";
  EXPECT_TRUE(shown("img-empty"));
  QTest::mouseClick(find("svg-go"), Qt::LeftButton);
  flush();
  EXPECT_EQ(label("svg-err"), "Choose an image first.");
}

TEST_F(ImagePage, reference_row_fills_the_thumbnail_and_removes_by_click) {
  // A wide picture: seen whole it would be a strip; the thumbnail fills its box, cut at the sides.
  const auto wide = png.parent_path() / "image-wide-reference.png";
  QImage img(300, 100, QImage::Format_RGB32);
  img.fill(qRgb(200, 30, 30));
  img.save(QString::fromStdString(wide.string()));
  ops.set_reference(wide);
  flush();
  auto* thumb = qobject_cast<QLabel*>(find("img-ref-thumb"));
  ASSERT_NE(thumb, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    flush();
    return !thumb->pixmap().isNull();
  }));
  const QImage shown_img = thumb->pixmap().toImage();
  EXPECT_EQ(shown_img.size(), QSize(32, 32));
  EXPECT_EQ(QColor(shown_img.pixel(0, 0)), QColor(200, 30, 30));
  EXPECT_EQ(QColor(shown_img.pixel(31, 31)), QColor(200, 30, 30));
  EXPECT_EQ(qobject_cast<QAbstractButton*>(find("img-ref-pick"))->text(), "Change");

  drive.click_seen("img-ref-remove");
  EXPECT_FALSE(ops.state().reference.has_value());
  EXPECT_FALSE(shown("img-ref-thumb"));
  EXPECT_EQ(qobject_cast<QAbstractButton*>(find("img-ref-pick"))->text(), "Add a reference image");
}

// The reference's file name, long in both scripts, takes the room its row has: whole in a wide
// window, cut to what is left at the smallest one, and the row stays inside the page.
TEST_F(ImagePage, the_reference_name_takes_the_room_of_its_row) {
  const auto ref = png.parent_path() /
                   "雪山日出参考照片_高分辨率版本_最终修改稿_reference_photo_of_the_sunrise_v3.png";
  std::filesystem::copy_file(png, ref, std::filesystem::copy_options::overwrite_existing);
  ops.apply_reference_pick(ref);
  flush();
  auto* name = dynamic_cast<fit_text::FitText*>(find("img-ref-name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->shown(), name->text()) << "cut in a window with room for it";
  EXPECT_EQ(name->text().toStdString(), ref.filename().string());
  fit_probe::check_sizes(&w, "a long reference name");
  w.resize(800, 500);
  flush();
  EXPECT_NE(name->shown(), name->text()) << "whole at the smallest window";
  // A model that takes no reference: its note shares the row with the name.
  app_test::edit(d.get<app::CatalogOps>()).models.front().accepts_reference = false;
  flush();
  ASSERT_TRUE(shown("img-ref-note"));
  fit_probe::check_sizes(&w, "a long reference name beside the model's note");
  drive.click_seen("img-ref-remove");
  EXPECT_FALSE(ops.state().reference.has_value());
}

TEST_F(ImagePage, gallery) {
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "zh" : "en");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      model(std::nullopt);
      app_test::edit(ops) = app::ImageState{};
      d.input("input-image-prompt")->set_text({});
      flush();
      EXPECT_TRUE(shown("img-go") && shown("img-empty")) << "idle";
      save("idle", light, en);

      d.input("input-image-prompt")
          ->set_text(en ? QStringLiteral("A red fox in fresh snow")
                        : QStringLiteral("雪地里的一只红狐狸"));
      drawing();
      flush();
      EXPECT_TRUE(shown("img-stop") && shown("img-status")) << "drawing";
      save("drawing", light, en);

      result();
      flush();
      EXPECT_TRUE(shown("img-preview")) << "result";
      save("result", light, en);

      failure();
      flush();
      EXPECT_TRUE(shown("img-status") && !shown("img-preview")) << "failure";
      save("failure", light, en);

      notice::NoticeText n;
      n.version = "1";
      n.title = en ? "Before you generate" : "生成之前";
      n.items = {{en ? "Use" : "用途", en ? "Say it was AI-generated." : "请注明由 AI 生成。"}};
      app::NoticePrompt p;
      p.notice = n;
      p.generation = app::GenKind::Image;
      d.get<app::NoticeOps>().open(p);
      flush();
      EXPECT_TRUE(shown("modal-notice")) << "notice";
      save("notice", light, en);
      d.get<app::NoticeOps>().cancel();

      model("to-svg");
      auto& s = app_test::edit(ops);
      s = app::ImageState{};
      s.svg_input = png;
      flush();
      EXPECT_TRUE(shown("svg-drop") && shown("svg-go")) << "svg idle";
      save("svg-idle", light, en);
      auto& running = app_test::edit(ops);
      running = app::ImageState{};
      running.svg_input = png;
      running.last_svg = true;
      running.job.begin();
      running.job.view.stage = "draw";
      flush();
      EXPECT_TRUE(shown("svg-stop")) << "svg drawing";
      save("svg-drawing", light, en);
    }
  d.get<app::SettingsOps>().set_theme("light");
  d.get<app::SettingsOps>().set_language("en");
}

// A run started and finished from the mouse leaves no focus ring: the focus moves on by itself
// when the run button goes, which is no keyboard use. The next Tab shows where the focus is.
TEST_F(ImagePage, a_run_from_the_mouse_leaves_no_ring_and_tab_brings_one) {
  drive.click_seen("img-go");
  drawing();
  flush();
  ASSERT_FALSE(shown("img-go"));
  result();
  flush();
  ASSERT_TRUE(shown("img-go"));
  EXPECT_EQ(looks_probe::ringed(&w), nullptr)
      << looks_probe::ringed(&w)->objectName().toStdString() << " shows a ring";
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  QTest::keyClick(focused, Qt::Key_Tab);
  QWidget* ring = looks_probe::ringed(&w);
  ASSERT_NE(ring, nullptr) << "Tab shows the ring";
  EXPECT_EQ(ring, QApplication::focusWidget());
}

// The SVG page's drop zone is a control of the keyboard's too: Tab stops at it, shows its ring,
// and Space or Enter opens the picker its click opens.
TEST_F(ImagePage, the_svg_drop_zone_is_reached_with_tab_and_opens_the_picker_by_key) {
  model("to-svg");
  flush();
  QWidget* zone = find("svg-drop");
  ASSERT_NE(zone, nullptr);
  find("svg-go")->setFocus(Qt::OtherFocusReason);
  // Backwards from the convert button, round the window's chain at most once.
  for (QWidget* start = QApplication::focusWidget(); QApplication::focusWidget() != zone;) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_NE(QApplication::focusWidget(), start) << "Tab never stops at the drop zone";
  }
  EXPECT_EQ(looks_probe::ringed(&w), zone) << "it shows the kit's ring";
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
    QTest::keyClick(zone, key);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
      flush();
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<QFileDialog*>(top); f && f->isVisible()) dialog = f;
      return dialog != nullptr;
    })) << "the key opens no picker";
    EXPECT_EQ(dialog->windowTitle().toStdString(), i18n::tr("app.dialog.svg_image"));
    QPointer<QFileDialog> gone(dialog);
    dialog->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] {
      flush();
      return !gone || !gone->isVisible();
    }));
    zone->setFocus(Qt::OtherFocusReason);
  }
}

// A chosen picture's long name is cut to its row at the smallest window, and hovering it shows the
// whole name; a refused pick after it keeps the name and its tip.
TEST_F(ImagePage, the_chosen_picture_name_is_cut_and_its_tip_gives_it_whole) {
  model("to-svg");
  w.resize(800, 500);
  const std::string names[] = {
      std::string(60, 'x') + " a scanned letterhead of the regional office, final version.png",
      "扫描件" + std::string(40, '_') + "区域办公室信笺最终版本的高清扫描图片，请勿外传.webp"};
  const auto dir = png.parent_path() / "svg-names";
  std::filesystem::create_directories(dir);
  for (const std::string& name : names) {
    const auto path = dir / name;
    std::filesystem::copy_file(png, path, std::filesystem::copy_options::overwrite_existing);
    ops.apply_svg_pick(path);
    flush();
    for (const bool refused_after : {false, true}) {
      if (refused_after) {
        ops.apply_svg_pick(dir / "animation.gif");
        flush();
        EXPECT_EQ(label("svg-err"), "Only PNG, JPG or WebP images can be converted");
      }
      const QString full = QString::fromStdString(name);
      fit_text::FitText* cell = nullptr;
      for (auto* t : w.findChildren<fit_text::FitText*>())
        if (t->isVisible() && t->text() == full) cell = t;
      ASSERT_NE(cell, nullptr) << name;
      EXPECT_LT(cell->width(), cell->fontMetrics().horizontalAdvance(full)) << "the name is cut";
      // Scrolled down to it as the wheel would; then what the pointer rests on there, or the
      // first box around it with a tip, is what shows.
      for (QWidget* p = cell->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p); area && area->widget()) {
          area->verticalScrollBar()->setValue(cell->mapTo(area->widget(), QPoint(0, 0)).y() - 8);
          break;
        }
      flush();
      const QRect seen = cell->visibleRegion().boundingRect();
      ASSERT_FALSE(seen.isEmpty());
      QWidget* at = w.childAt(cell->mapTo(&w, seen.center()));
      QString tip;
      for (; at && tip.isEmpty(); at = at->parentWidget()) tip = at->toolTip();
      EXPECT_EQ(ui::access::tip_text(tip), full) << name;
    }
  }
  w.resize(1280, 900);
}

// A conversion that failed with the engine's own words, a path with no place to break among
// them, wraps its status line at the smallest window instead of widening the page.
TEST_F(ImagePage, a_long_engine_failure_of_a_conversion_keeps_to_the_window) {
  model("to-svg");
  auto& s = app_test::edit(ops);
  s = app::ImageState{};
  s.last_svg = true;
  s.job.outcome = oc::Failed{i18n::Message::verbatim("could not write /home/someone/Desktop/" +
                                                     std::string(140, 'v') + ".svg")};
  w.resize(fit_probe::SMALLEST.first, fit_probe::SMALLEST.second);
  fit_probe::settle();
  flush();
  EXPECT_TRUE(label("img-status").startsWith("Couldn't generate the image: could not write"));
  fit_probe::check_fits(&w, "svg failure");
  w.resize(1280, 900);
}

// Rounds run from the window whose engine words come at their real lengths and without a place
// to break: a failure whose last standard-error line is a model file's path, one that is a token
// in a Chinese sentence, and a result whose label and attribution hold no space. Each text is
// shown whole, wrapped inside the page, and the page stays within the window at every size.
TEST_F(ImagePage, engine_words_without_spaces_wrap_inside_the_page) {
  const std::string model_file =
      "/home/someone/.orvalis/models/pixo-2/transformer/"
      "diffusion_pytorch_model-00001-of-00003.safetensors";
  const std::string token = "sha256:" + std::string(64, 'e') + std::string(40, '7');
  const std::string name =
      "PixoUltraHighDefinitionPhotorealisticLandscapeGeneratorEdition2026"
      "CommunityPreviewBuildForLocalWorkstationsWithLargeMemory";
  std::string attribution = "©";
  for (int i = 0; i < 5; ++i) attribution += "PixoCommunityLicenceHolders";
  struct Case {
    const char* what;
    std::string script;  // the double's lines for the round
    bool fails;
    QString id;         // the label that carries the text
    std::string shown;  // the text it shows, wrapping aside
  };
  const auto done = [&](const std::string& label, const std::string& credit) {
    return nlohmann::json{{"type", "done"},
                          {"path", png.string()},
                          {"label", label},
                          {"seconds", 3},
                          {"attribution", credit}}
        .dump();
  };
  const std::vector<Case> cases = {
      {"a model file's path", "!err Error: cannot open " + model_file, true, "img-status",
       "Couldn't generate the image: Error: cannot open " + model_file},
      {"a token in Chinese", "!err 模型校验失败：" + token, true, "img-status",
       "Couldn't generate the image: 模型校验失败：" + token},
      {"a label without spaces", done(name, "Pixo"), false, "img-caption", name + " · took 3s"},
      {"an attribution without spaces", done("Pixo 2", attribution), false, "img-attribution",
       attribution},
  };
  const auto script = std::filesystem::path(test_paths::OUTPUT_DIR) / "image-long-words.txt";
  struct Unset {
    ~Unset() {
      for (const char* v : {"ORVALIS_DOUBLE_JOB_SCRIPT", "ORVALIS_DOUBLE_JOB_EXIT"})
        serve::engine::set_env_var(v, std::nullopt);
    }
  } unset;
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", script.string());
  d.input("input-image-prompt")->set_text(QStringLiteral("A red fox in fresh snow"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(script) << c.script << "\n";
    serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_EXIT", c.fails ? "1" : "0");
    flush();
    drive.click_seen("img-go");
    ASSERT_TRUE(ops.state().job.running) << "the click started no round";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          flush();
          return !ops.state().job.running;
        },
        20000));
    flush();
    QString text = label(c.id);
    text.remove(QChar(0x200B));
    EXPECT_EQ(text.toStdString(), c.shown);
    fit_probe::check_sizes(&w, c.what);
  }
}
