// The engine page driven by element id, offscreen: start and stop follow the engine state and call
// the supervision, the stale note and its restart button, the resident card's rows, disabled
// states and unload-all, the loaded-now figure; and a gallery of the page in both themes and
// languages (down; up with residents, the stale note and the CUDA offer).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/cuda/ops.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/residents/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "data/engine_defaults.h"
#include "foreign_listener.h"
#include "free_port.h"
#include "key_focus.h"
#include "looks_probe.h"
#include "serve/endpoint.h"
#include "serve/listener_owner.h"
#include "serve/runners.h"
#include "state_access.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/cards.h"
#include "ui/theme.h"
#include "views/engine/sphere.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

serve::Resident resident(std::string id, serve::ResidentState st, bool pinned = false) {
  serve::Resident r;
  r.id = id;
  r.model = id;
  r.state = st;
  r.pinned = pinned;
  r.bytes = 4'200'000'000;
  r.idle_s = 120;
  return r;
}

struct EnginePage : views_test::WindowTest {
  void SetUp() override {
    // The page's start must not leave a server behind in the view tests.
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 900);
    flush();
  }
  void TearDown() override {
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
  }
  QWidget* find(const QString& id) { return w.findChild<QWidget*>(id); }
  bool shown(const QString& id) {
    QWidget* x = find(id);
    return x && x->isVisible();
  }
  void click(const QString& id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id.toStdString();
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    flush();
  }
  void engine_up_with_residents() {
    auto& e = app_test::edit(d.get<app::EngineOps>());
    e.running = true;
    e.port = 11520;
    e.status = serve::EngineStatusSnapshot{};
    e.status->started_at = d.started_wall_s - 60;
    e.status->residents = std::vector{resident("qwen-7b", serve::ResidentState::Ready),
                                      resident("whisper", serve::ResidentState::Loading),
                                      resident("pinned-one", serve::ResidentState::Ready, true)};
    e.avg_speed = 12.5;
    d.get<app::CudaOps>().set_offer("cuda-12");
  }
};

TEST_F(EnginePage, StartAndStopFollowTheEngineAndCallTheSupervision) {
  EXPECT_TRUE(shown("engine-start"));
  EXPECT_FALSE(shown("engine-stop"));
  EXPECT_FALSE(shown("engine-residents")) << "no card while the engine is down";
  const auto gen = d.get<app::EngineOps>().state().engine_op_gen.value;
  click("engine-start");
  EXPECT_EQ(d.get<app::EngineOps>().state().engine_op_gen.value, gen + 1);
  EXPECT_TRUE(d.get<app::EngineOps>().state().engine_op_requested);
  // Let the start's probes finish so its result does not land in the next steps.
  views_test::wait_pools(20000);
  flush();
  engine_up_with_residents();
  flush();
  EXPECT_TRUE(shown("engine-stop"));
  EXPECT_FALSE(shown("engine-start"));
}

// Start and stop sit right of the heading, level with its top, with the same padding, and
// nothing below them moves when the engine starts or stops.
// With every engine command failing the engine is not resting: the card says that the engine
// cannot be reached and why, also after a clicked start; once the tool answers again, that the
// start did not bring the engine up.
TEST_F(EnginePage, ABrokenEngineIsNotShownAsResting) {
  d.get<app::SettingsOps>().set_language("en");
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "*");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: the engine exploded");
  click("engine-start");
  const auto& engine = d.get<app::EngineOps>().state();
  auto* note = qobject_cast<QLabel*>(find("engine-idle-note"));
  ASSERT_NE(note, nullptr);
  const std::string unreachable = i18n::Message::tr("serve.err.unreachable_plain")
                                      .with_detail(i18n::Message::verbatim("the engine exploded"))
                                      .to_text();
  // The start's failure and the catalog's fault land in either order, each with its own frame:
  // wait on what the page shows (a loaded machine may take long to start and reap the double).
  QDeadlineTimer start_deadline(120'000);
  while (!(engine.start_failed && note->text().toStdString() == unreachable) &&
         !start_deadline.hasExpired()) {
    QTest::qWait(20);
    flush();
  }
  ASSERT_TRUE(engine.start_failed);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text().toStdString(), unreachable);

  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
  d.get<app::EngineOps>().refresh();
  QDeadlineTimer refresh_deadline(120'000);
  while (note->text().toStdString() != i18n::tr("engine.start_failed") &&
         !refresh_deadline.hasExpired()) {
    views_test::wait_pools(100);
    QTest::qWait(20);
    flush();
  }
  EXPECT_EQ(note->text().toStdString(), i18n::tr("engine.start_failed"));
  d.get<app::SettingsOps>().set_language("zh");
}

// A request refused on a port the engine does not use (a test's own port gone, another loopback
// server) says nothing of the engine's.
TEST_F(EnginePage, ARefusalOnAnotherPortIsNotTheEnginesPort) {
  d.get<app::SettingsOps>().set_language("en");
  const uint16_t other = test_port::free_port();
  ASSERT_NE(other, serve::port());
  ASSERT_FALSE(serve::listener::admits("127.0.0.1", other)) << "something listens on " << other;
  ASSERT_EQ(serve::listener::last_refused_port(), other);
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "*");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: the engine exploded");
  d.get<app::EngineOps>().refresh();
  const auto& engine = d.get<app::EngineOps>().state();
  QDeadlineTimer deadline(120'000);
  do {
    views_test::wait_pools(100);
    flush();
  } while (engine.refresh_inflight > 0 && !deadline.hasExpired());
  EXPECT_FALSE(engine.port_refusal) << "a refusal on port " << other << " counts for the engine";
  auto* note = qobject_cast<QLabel*>(find("engine-idle-note"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text().toStdString().find(std::to_string(other)), std::string::npos)
      << note->text().toStdString();
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
  d.get<app::SettingsOps>().set_language("zh");
}

// A start on a port another user's program holds: the engine page says who holds the port, not
// only that the engine did not start, and the other user's server gets nothing.
TEST_F(EnginePage, AStartOnAPortAnotherUserHoldsSaysWhoHoldsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to set up";
  d.get<app::SettingsOps>().set_language("en");
  const std::filesystem::path home(std::getenv("HOME"));
  const uint16_t port = test_port::configure_own_port(home);
  serve::forget_port_for_tests();
  test_listener::ForeignListener foreign(port);
  ASSERT_TRUE(foreign.started());
  click("engine-start");
  const auto& engine = d.get<app::EngineOps>().state();
  auto* note = qobject_cast<QLabel*>(find("engine-idle-note"));
  ASSERT_NE(note, nullptr);
  const std::string want = "Port " + std::to_string(port) +
                           " is held by another user's program: the client sends it nothing.";
  QDeadlineTimer deadline(120'000);
  while (!(engine.start_failed && note->text().toStdString() == want) && !deadline.hasExpired()) {
    views_test::wait_pools(100);
    QTest::qWait(20);
    flush();
  }
  EXPECT_TRUE(engine.start_failed);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text().toStdString(), want);
  views_test::wait_pools(20000);
  EXPECT_EQ(foreign.received(), 0) << "a request reached the other user's server";
  std::ofstream(test_port::engine_config(home), std::ios::trunc);
  serve::forget_port_for_tests();
  d.get<app::SettingsOps>().set_language("zh");
}

TEST_F(EnginePage, StartAndStopShareTheHeaderRow) {
  QWidget* page = find("page-engine");
  QWidget* card = find("engine-card");
  ASSERT_TRUE(page && card);
  auto place = [&](QWidget* x) { return QRect(x->mapTo(page, QPoint(0, 0)), x->size()); };
  const QRect start = place(find("engine-start"));
  views_test::expect_room_around_label(find("engine-start"), 16, 8);
  const int card_top = place(card).top();
  auto& e = app_test::edit(d.get<app::EngineOps>());
  e.running = true;
  e.status = serve::EngineStatusSnapshot{};
  flush();
  ASSERT_TRUE(shown("engine-stop"));
  const QRect stop = place(find("engine-stop"));
  for (const QRect& r : {start, stop}) {
    EXPECT_LT(r.bottom(), card_top) << "above the engine card";
    EXPECT_LE(r.top(), 40) << "level with the heading's top, not under it";
    EXPECT_GT(r.left(), page->width() / 2) << "right of the heading";
  }
  // The stop button's 1 px border is the only difference.
  EXPECT_NEAR(start.height(), stop.height(), 2);
  EXPECT_EQ(place(card).top(), card_top);
}

// The resting engine's note wraps between the sphere and the caption when the window is narrow;
// every line of it is given its height, the resting note's and the failed start's alike.
TEST_F(EnginePage, TheIdleNoteIsAsTallAsItsLines) {
  auto* note = qobject_cast<QLabel*>(find("engine-idle-note"));
  ASSERT_NE(note, nullptr);
  struct Case {
    const char* language;
    bool start_failed;
    QSize window;
  };
  for (const Case& c : {Case{"en", false, {800, 500}}, Case{"en", true, {800, 500}},
                        Case{"zh", false, {800, 500}}, Case{"en", false, {1280, 900}}}) {
    SCOPED_TRACE(std::string(c.language) + (c.start_failed ? " failed " : " resting ") +
                 std::to_string(c.window.width()));
    d.get<app::SettingsOps>().set_language(c.language);
    app_test::edit(d.get<app::EngineOps>()).start_failed = c.start_failed;
    w.resize(c.window);
    flush();
    ASSERT_TRUE(note->isVisible());
    const int lines = note->heightForWidth(note->width()) / note->fontMetrics().lineSpacing();
    if (c.window.width() == 800 && std::string(c.language) == "en" && !c.start_failed) {
      EXPECT_GE(lines, 2) << "wraps in the smallest window";
    }
    EXPECT_GE(note->height(), note->heightForWidth(note->width()))
        << note->text().toStdString() << " at " << note->width() << " px";
  }
  app_test::edit(d.get<app::EngineOps>()).start_failed = false;
  d.get<app::SettingsOps>().set_language("zh");
  flush();
}

TEST_F(EnginePage, StaleNoteRestartAndResidentRows) {
  engine_up_with_residents();
  flush();
  EXPECT_TRUE(shown("engine-stale-note"));
  EXPECT_TRUE(shown("engine-residents"));
  auto* ready = qobject_cast<QAbstractButton*>(find("engine-res-unload-qwen-7b"));
  auto* loading = qobject_cast<QAbstractButton*>(find("engine-res-unload-whisper"));
  auto* pinned = qobject_cast<QAbstractButton*>(find("engine-res-unload-pinned-one"));
  ASSERT_TRUE(ready && loading && pinned);
  EXPECT_TRUE(ready->isEnabled());
  EXPECT_FALSE(loading->isEnabled());
  EXPECT_FALSE(pinned->isEnabled());
  app_test::edit(d.get<app::ResidentsOps>()).unloading = true;
  flush();
  EXPECT_FALSE(ready->isEnabled());
  EXPECT_FALSE(qobject_cast<QAbstractButton*>(find("engine-res-all"))->isEnabled());
  app_test::edit(d.get<app::ResidentsOps>()).unloading = false;
  flush();
  EXPECT_TRUE(ready == find("engine-res-unload-qwen-7b")) << "rows are kept by resident id";

  app_test::edit(d.get<app::EngineOps>()).engine_restarting = true;
  flush();
  EXPECT_FALSE(find("engine-stale-restart")->isEnabled());
  app_test::edit(d.get<app::EngineOps>()).engine_restarting = false;
  flush();
  EXPECT_TRUE(find("engine-stale-restart")->isEnabled());
}

// Tab walks the models in memory as they read: each row's unload, top to bottom, then unload-all
// below them, also after the engine lists its models in another order and adds one.
TEST_F(EnginePage, TabWalksTheResidentRowsBeforeUnloadAll) {
  const auto list = [&](std::vector<std::string> ids) {
    auto& e = app_test::edit(d.get<app::EngineOps>());
    e.running = true;
    e.port = 11520;
    e.status = serve::EngineStatusSnapshot{};
    std::vector<serve::Resident> rows;
    for (const auto& id : ids) rows.push_back(resident(id, serve::ResidentState::Ready));
    e.status->residents = rows;
    flush();
  };
  const auto walked = [&](const std::string& first) {
    QWidget* from = find(QString::fromStdString("engine-res-unload-" + first));
    EXPECT_NE(from, nullptr);
    if (!from) return std::vector<std::string>{};
    from->setFocus(Qt::TabFocusReason);
    std::vector<std::string> out{from->objectName().toStdString()};
    for (int i = 0; i < 8 && out.back() != "engine-res-all"; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      if (!now) break;
      out.push_back(now->objectName().toStdString());
    }
    return out;
  };
  list({"alpha", "beta", "gamma"});
  EXPECT_EQ(walked("alpha"),
            (std::vector<std::string>{"engine-res-unload-alpha", "engine-res-unload-beta",
                                      "engine-res-unload-gamma", "engine-res-all"}));
  list({"gamma", "delta", "alpha"});
  EXPECT_EQ(walked("gamma"),
            (std::vector<std::string>{"engine-res-unload-gamma", "engine-res-unload-delta",
                                      "engine-res-unload-alpha", "engine-res-all"}));
}

// The CUDA card sits on the page: the offer's download button, no buttons while the download
// runs, and after a failure a retry that only takes clicks while a backend is still offered.
TEST_F(EnginePage, CudaCardFollowsTheOfferTheDownloadAndItsFailure) {
  d.get<app::CudaOps>().set_offer(std::nullopt);  // whatever the page's first refresh read
  flush();
  EXPECT_FALSE(shown("cuda-card")) << "no offer, no error: no card";
  engine_up_with_residents();
  flush();
  ASSERT_TRUE(shown("cuda-card"));
  auto* dl = qobject_cast<QAbstractButton*>(find("cuda-dl"));
  ASSERT_NE(dl, nullptr);
  EXPECT_TRUE(dl->isVisible() && dl->isEnabled());
  EXPECT_TRUE(shown("cuda-close"));

  app_test::edit(d.get<app::CudaOps>()).downloading = true;
  flush();
  EXPECT_FALSE(shown("cuda-dl"));
  EXPECT_FALSE(shown("cuda-close"));
  d.get<app::CudaOps>().set_offer(std::nullopt);
  EXPECT_EQ(d.get<app::CudaOps>().state().offer, "cuda-12") << "the offer stays while downloading";

  {
    auto& c = app_test::edit(d.get<app::CudaOps>());
    c.downloading = false;
    c.error = app::Said::plain("disk full");
  }
  flush();
  EXPECT_TRUE(dl->isVisible() && dl->isEnabled());
  EXPECT_EQ(dl->text(), QString::fromStdString(std::string(i18n::tr("engine.cuda_retry"))));
  d.get<app::CudaOps>().set_offer(std::nullopt);
  flush();
  EXPECT_TRUE(shown("cuda-card")) << "the failure stays on screen";
  EXPECT_TRUE(dl->isVisible());
  EXPECT_FALSE(dl->isEnabled()) << "a retry with nothing to download takes no click";
}

// A loaded model with a page of its own: the sphere and the "Loaded now" figure open that page by
// a click, and by Enter or Space once Tab has reached them; without a target neither reacts.
TEST_F(EnginePage, SphereAndLoadedFigureOpenTheLoadedModelsPage) {
  const auto load_chat = [&] {
    auto& e = app_test::edit(d.get<app::EngineOps>());
    e.running = true;
    e.status = serve::EngineStatusSnapshot{};
    e.loaded = app::LoadedModel{"qwen-7b", "qwen-7b", data::domain::Domain::chat};
  };
  load_chat();
  flush();
  ASSERT_TRUE(shown("source-sphere")) << "a loaded chat model gives a target";
  ASSERT_TRUE(shown("loaded-now-card"));
  struct Way {
    const char* id;
    int key;  // 0: a click
  };
  for (const Way& way : {Way{"source-sphere", 0}, Way{"source-sphere", Qt::Key_Return},
                         Way{"source-sphere", Qt::Key_Space}, Way{"loaded-now-card", 0},
                         Way{"loaded-now-card", Qt::Key_Enter}}) {
    d.navigate(nav::Page::Engine);
    flush();  // the page's entry refresh lands first
    load_chat();
    flush();
    QWidget* x = find(way.id);
    ASSERT_NE(x, nullptr) << way.id;
    if (way.key == 0) {
      click(way.id);
    } else {
      EXPECT_TRUE(x->focusPolicy() & Qt::TabFocus) << way.id << " is reached with Tab";
      QTest::keyClick(x, Qt::Key(way.key));
      flush();
    }
    EXPECT_NE(d.page(), nav::Page::Engine) << way.id << " key " << way.key;
  }
  d.navigate(nav::Page::Engine);
  flush();
  load_chat();
  app_test::edit(d.get<app::EngineOps>()).loaded.reset();
  flush();
  EXPECT_EQ(find("source-sphere"), nullptr) << "no target, no id";
  EXPECT_EQ(find("loaded-now-card"), nullptr);
}

// The "Loaded now" figure that opens the loaded model's page says so as a control does: under the
// pointer its border takes the accent colour, and reached with Tab it wears the focus ring. The
// figure without a target stays plain under the pointer. Both themes.
TEST_F(EnginePage, TheOpeningLoadedFigureTakesTheAccentUnderThePointerAndARingFromTheKeyboard) {
  w.resize(1280, 900);
  const auto load_chat = [&](bool loaded) {
    auto& e = app_test::edit(d.get<app::EngineOps>());
    e.running = true;
    e.status = serve::EngineStatusSnapshot{};
    if (loaded)
      e.loaded = app::LoadedModel{"qwen-7b", "qwen-7b", data::domain::Domain::chat};
    else
      e.loaded.reset();
  };
  load_chat(true);
  flush();
  ASSERT_TRUE(shown("loaded-now-card"));
  // The figure's card, kept while the figure gives up its id.
  auto* card = find("loaded-now-card")->findChild<ui::StatCard*>();
  ASSERT_NE(card, nullptr);
  // The card's top edge, as the window draws it, at its middle.
  const auto edge = [&] {
    const QImage shot = w.grab().toImage();
    const QPoint at = card->mapTo(&w, QPoint(card->width() / 2, 0));
    return shot.pixelColor(at * shot.devicePixelRatio()).name().toStdString();
  };
  const auto centre_of_figure = [&] { return card->mapTo(&w, card->rect().center()); };
  for (const char* look : {"light", "dark"}) {
    SCOPED_TRACE(look);
    d.get<app::SettingsOps>().set_theme(look);
    load_chat(true);
    flush();
    ASSERT_TRUE(shown("loaded-now-card"));
    const std::string accent = ui::style::ACCENT_BORDER.pick().name().toStdString();
    QTest::mouseMove(&w, QPoint(2, w.height() - 2));
    flush();
    EXPECT_NE(edge(), accent) << "away from the pointer the figure keeps its own border";
    QTest::mouseMove(&w, centre_of_figure());
    flush();
    EXPECT_EQ(edge(), accent) << "under the pointer the border takes the accent";

    QWidget* figure = find("loaded-now-card");
    key_focus::give(figure);
    flush();
    const auto rings = ui::rings_of(figure);
    EXPECT_TRUE(std::ranges::any_of(rings, [](const ui::FocusRing* r) { return r->shown(); }))
        << "reached with Tab, the figure wears the focus ring";
    figure->clearFocus();
    // A press on the card, through the window, still opens the model's page.
    drive.click_seen(QStringLiteral("loaded-now-card"));
    EXPECT_EQ(d.page(), nav::Page::Chat) << "a click on the figure opens the loaded model's page";
    d.navigate(nav::Page::Engine);
    flush();
    load_chat(true);
    flush();

    QTest::mouseMove(&w, QPoint(2, w.height() - 2));
    load_chat(false);
    flush();
    ASSERT_EQ(find("loaded-now-card"), nullptr);
    QTest::mouseMove(&w, centre_of_figure());
    flush();
    EXPECT_NE(edge(), accent) << "a figure that opens nothing stays plain under the pointer";
    QTest::mouseMove(&w, QPoint(2, w.height() - 2));
  }
  d.get<app::SettingsOps>().set_theme("light");
  flush();
}

// While the engine is up the rings grow past the sphere's 176 px box to 222 px and show whole on
// every side, over the card, while the box keeps its size and place and alone takes clicks; the
// frames, which repaint only what moves, leave nothing stale on screen.
TEST_F(EnginePage, SphereRingsShowWholeBeyondTheBox) {
  const auto sphere_of = [&]() -> views::engine::Sphere* {
    for (QWidget* x : w.findChildren<QWidget*>())
      if (auto* s = dynamic_cast<views::engine::Sphere*>(x)) return s;
    return nullptr;
  };
  views::engine::Sphere* sphere = sphere_of();
  QWidget* card = find("engine-card");
  ASSERT_TRUE(sphere && card);
  const QRect box_down(sphere->mapTo(card, QPoint(0, 0)), sphere->size());
  {
    auto& e = app_test::edit(d.get<app::EngineOps>());
    e.running = true;
    e.status = serve::EngineStatusSnapshot{};
    e.loaded = app::LoadedModel{"qwen-7b", "qwen-7b", data::domain::Domain::chat};
  }
  flush();
  ASSERT_TRUE(shown("source-sphere"));
  const QRect box(sphere->mapTo(card, QPoint(0, 0)), sphere->size());
  EXPECT_EQ(box, box_down) << "the box keeps its size and place";
  EXPECT_EQ(box.size(), QSize(176, 176));

  // Ring 0 at t = 0.7 of its cycle: 190.8 px across, its 2 px border 93.4 to 95.4 px from the
  // centre, 3.4 to 5.4 px beyond the box, at opacity 0.18.
  sphere->set_clock(0.7 * 2.8);
  const QImage picture = card->grab().toImage();
  const qreal dpr = picture.devicePixelRatio();
  const QPointF c = QRectF(box).center() + QPointF(0.5, 0.5);
  const auto at = [&](QPointF direction, double distance) {
    const QPointF p = (c + direction * distance) * dpr;
    return picture.pixelColor(int(p.x()), int(p.y()));
  };
  const auto apart = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
  };
  for (const QPointF dir : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)}) {
    const QColor ring = at(dir, 94.4), beyond = at(dir, 100);
    EXPECT_GT(apart(ring, beyond), 20)
        << "direction " << dir.x() << "," << dir.y() << ": ring " << ring.name().toStdString()
        << ", card beyond it " << beyond.name().toStdString();
  }

  // Frames repaint only what moves: after a few of them, what the screen shows is the whole
  // picture of the last one.
  for (int frame = 1; frame <= 30; ++frame) {
    sphere->set_clock(0.7 * 2.8 + frame * 0.093);
    QCoreApplication::processEvents();
  }
  const double last = 0.7 * 2.8 + 30 * 0.093;
  sphere->set_clock(last);
  QCoreApplication::processEvents();
  const QRect around = box.adjusted(-24, -24, 24, 24);
  const QImage screen = w.screen()->grabWindow(w.winId()).toImage();
  sphere->set_clock(last);
  const QImage whole = w.grab().toImage();
  const QPoint to_window = card->mapTo(&w, around.topLeft());
  int differing = 0;
  for (int y = 0; y < around.height(); ++y)
    for (int x = 0; x < around.width(); ++x) {
      const QPoint p = (to_window + QPoint(x, y)) * dpr;
      differing += apart(screen.pixelColor(p), whole.pixelColor(p)) > 6;
    }
  EXPECT_EQ(differing, 0) << "pixels the frames left stale around the sphere";

  // A click where the rings reach past the box opens nothing.
  QWidget* under = card->childAt(box.left() - 10, box.center().y());
  QTest::mouseClick(
      under ? under : card, Qt::LeftButton, {},
      (under ? under : card)->mapFrom(card, QPoint(box.left() - 10, box.center().y())));
  flush();
  EXPECT_EQ(d.page(), nav::Page::Engine);
}

// The sphere's surface lies over the box so that a frame repaints it alone; the box's keyboard
// focus ring, just outside the box, must still show over it, frame after frame, in both themes;
// without focus there is none.
TEST_F(EnginePage, TheSpheresFocusRingShowsOverTheRunningFrames) {
  {
    auto& e = app_test::edit(d.get<app::EngineOps>());
    e.running = true;
    e.status = serve::EngineStatusSnapshot{};
    e.loaded = app::LoadedModel{"qwen-7b", "qwen-7b", data::domain::Domain::chat};
  }
  flush();
  views::engine::Sphere* sphere = nullptr;
  for (QWidget* x : w.findChildren<QWidget*>())
    if (auto* s = dynamic_cast<views::engine::Sphere*>(x)) sphere = s;
  ASSERT_TRUE(sphere && shown("source-sphere"));
  // The ring's pixels 89 px from the box's centre, left, right, above and below.
  const auto ring_pixels = [&] {
    double t = 1.0;
    for (int frame = 0; frame < 5; ++frame) {
      sphere->set_clock(t += 0.04);
      QCoreApplication::sendPostedEvents();
    }
    const QImage screen = w.screen()->grabWindow(w.winId()).toImage();
    const qreal dpr = screen.devicePixelRatio();
    const QPoint box = sphere->mapTo(&w, QPoint(0, 0));
    std::vector<QColor> out;
    // The ring is 2 px wide just outside the 176 px box: one of its pixels on each side.
    for (const QPoint p : {QPoint(-1, 88), QPoint(176, 88), QPoint(88, -1), QPoint(88, 176)}) {
      const QPointF at = (QPointF(box + p) + QPointF(0.5, 0.5)) * dpr;
      out.push_back(screen.pixelColor(int(at.x()), int(at.y())));
    }
    return out;
  };
  for (bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
    flush();
    const QColor primary = theme::PRIMARY.pick();
    const auto is_ring = [&](QColor c) {
      return std::abs(c.red() - primary.red()) + std::abs(c.green() - primary.green()) +
                 std::abs(c.blue() - primary.blue()) <=
             12;
    };
    key_focus::give(sphere);
    flush();
    for (const QColor& c : ring_pixels())
      EXPECT_TRUE(is_ring(c)) << "focused: " << c.name().toStdString();
    sphere->clearFocus();
    flush();
    for (const QColor& c : ring_pixels())
      EXPECT_FALSE(is_ring(c)) << "no focus: " << c.name().toStdString();
  }
  d.get<app::SettingsOps>().set_theme("light");
  flush();
}

// Counts the paint events of the widgets it watches.
struct Paints : QObject {
  std::map<const QObject*, int> of;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++of[o];
    return false;
  }
};

// The frames composed over the picture of what lies beneath the sphere show, frame after frame,
// what the layers painted one over another show (beneath, the rings, the glow and the core), to
// the bit, in both themes; the flow dots are painted by their row, in one paint a frame.
TEST_F(EnginePage, RunningFramesMatchTheLayersPaintedOneOverAnother) {
  for (bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
    {
      auto& e = app_test::edit(d.get<app::EngineOps>());
      e.running = true;
      e.status = serve::EngineStatusSnapshot{};
      e.loaded = app::LoadedModel{"qwen-7b", "qwen-7b", data::domain::Domain::chat};
    }
    flush();
    views::engine::Sphere* sphere = nullptr;
    views::engine::SphereSurface* surface = nullptr;
    views::engine::FlowDots* dots = nullptr;
    for (QWidget* x : w.findChildren<QWidget*>()) {
      if (auto* s = dynamic_cast<views::engine::Sphere*>(x)) sphere = s;
      if (auto* s = dynamic_cast<views::engine::SphereSurface*>(x)) surface = s;
      if (auto* r = dynamic_cast<views::engine::FlowDots*>(x)) dots = r;
    }
    ASSERT_TRUE(sphere && surface && dots);
    QCoreApplication::sendPostedEvents();
    Paints paints;
    dots->installEventFilter(&paints);
    for (auto* dot : dots->dots()) dot->installEventFilter(&paints);
    const QRect around(surface->mapTo(&w, QPoint(0, 0)), surface->size());
    int frames = 0;
    // Two ring cycles in frames a little longer than the clock's, so the rings, the glow and the
    // dots pass through many phases; every ninth frame is compared.
    for (int k = 1; k <= 90; ++k) {
      const double t = 0.3 + k * 0.061;
      sphere->set_clock(t);
      dots->set_clock(t);
      QCoreApplication::sendPostedEvents();
      ++frames;
      if (k % 9) continue;
      const QImage screen = w.screen()->grabWindow(w.winId()).toImage();
      surface->forget_underlay();
      // The grab paints everything once more; those paints are no frame's.
      const std::map<const QObject*, int> before = paints.of;
      const QImage layered = w.grab().toImage();
      paints.of = before;
      const qreal dpr = screen.devicePixelRatio();
      int differing = 0;
      for (int y = 0; y < around.height() * dpr; ++y)
        for (int x = 0; x < around.width() * dpr; ++x) {
          const QPoint p = around.topLeft() * dpr + QPoint(x, y);
          differing += screen.pixel(p) != layered.pixel(p);
        }
      EXPECT_EQ(differing, 0) << "at " << t << " s";
    }
    for (auto* dot : dots->dots())
      EXPECT_EQ(paints.of[dot], 0) << dot->objectName().toStdString() << " painted on its own";
    // Besides the frames, the row takes part once in the picture taken of what lies beneath it.
    EXPECT_LE(paints.of[dots], frames + 1) << "the row paints its dots at most once a frame";
    EXPECT_GT(paints.of[dots], 0);
  }
  d.get<app::SettingsOps>().set_theme("light");
  flush();
}

// Before the configuration and the engine have answered, the figures say they are being read:
// no port of 0 or of the built-in default, no count of abilities that claims none is ready.
TEST_F(EnginePage, FiguresWaitForTheirReadingsRatherThanShowBuiltInValues) {
  const auto value = [&](const char* card) {
    auto* c = dynamic_cast<ui::StatCard*>(find(card));
    EXPECT_NE(c, nullptr) << card;
    return c ? c->value()->text().toStdString() : std::string();
  };
  const std::string loading(i18n::tr("cap.bar.loading"));
  EXPECT_EQ(value("engine-stat-port"), loading);
  EXPECT_EQ(value("engine-stat-abilities"), loading);

  app_test::edit(d.get<app::EngineOps>()).port = 11435;
  app_test::edit(d.get<app::CatalogOps>()).installed_known = true;
  flush();
  EXPECT_EQ(value("engine-stat-port"), "11435") << "the configured port, once read";
  EXPECT_EQ(value("engine-stat-abilities"), loading) << "the engine's defaults are not known yet";

  app_test::edit(d.get<app::DefaultsOps>()).table =
      data::engine_defaults::EngineDefaults::parse(
          R"({"abilities":[{"ability":"image","slot":"image","run_id":"painter"}]})")
          .value();
  d.get<app::SelectionOps>().recompute_ready_count();
  flush();
  const auto& ready = d.get<app::SelectionOps>().state();
  EXPECT_EQ(value("engine-stat-abilities"),
            std::to_string(ready.ready_count) + " / " + std::to_string(ready.ready_total));
}

TEST_F(EnginePage, Gallery) {
  const std::filesystem::path out = std::filesystem::path(test_paths::OUTPUT_DIR) / "pages";
  std::filesystem::create_directories(out);
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      const std::string suffix = std::string(light ? "-light" : "-dark") + (en ? "-en" : "-zh");
      {
        auto& e = app_test::edit(d.get<app::EngineOps>());
        e = app::EngineState{};
        e.port = 11520;
        app_test::edit(d.get<app::CudaOps>()) = app::CudaState{};
      }
      flush();
      EXPECT_TRUE(w.grab().save(
          QString::fromStdString((out / ("engine-down" + suffix + ".png")).string())));
      looks_probe::check_looks(&w, "engine-down" + suffix);
      engine_up_with_residents();
      app_test::edit(d.get<app::ResidentsOps>()).unload_note = {
          i18n::Message::trf("engine.res.done", {{"m", "qwen-7b"}})};
      flush();
      EXPECT_TRUE(
          w.grab().save(QString::fromStdString((out / ("engine-up" + suffix + ".png")).string())));
      looks_probe::check_looks(&w, "engine-up" + suffix);
      app_test::edit(d.get<app::ResidentsOps>()).unload_note.clear();
      // While an unload and a restart run, the unload buttons and the stale note's restart are
      // disabled: the picture shows the models in memory scrolled into sight.
      app_test::edit(d.get<app::ResidentsOps>()).unloading = true;
      app_test::edit(d.get<app::EngineOps>()).engine_restarting = true;
      flush();
      {
        QWidget* card = find(QStringLiteral("engine-residents"));
        ASSERT_NE(card, nullptr);
        for (QWidget* up = card->parentWidget(); up; up = up->parentWidget())
          if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(card);
            break;
          }
        QApplication::processEvents();
        const auto n = looks_probe::check_looks(&w, "engine-busy" + suffix);
        EXPECT_GE(n.disabled, 4) << "the unload buttons, unload-all and the restart";
      }
      EXPECT_TRUE(w.grab().save(
          QString::fromStdString((out / ("engine-busy" + suffix + ".png")).string())));
      app_test::edit(d.get<app::ResidentsOps>()).unloading = false;
      app_test::edit(d.get<app::EngineOps>()).engine_restarting = false;
      {
        auto& c = app_test::edit(d.get<app::CudaOps>());
        c.downloading = true;
        c.progress = std::pair<std::string, std::string>{"42", "3.5"};
      }
      flush();
      EXPECT_TRUE(w.grab().save(
          QString::fromStdString((out / ("engine-cuda-downloading" + suffix + ".png")).string())));
      looks_probe::check_looks(&w, "engine-cuda-downloading" + suffix);
      {
        auto& c = app_test::edit(d.get<app::CudaOps>());
        c.downloading = false;
        c.progress.reset();
        c.error = app::Said::plain("disk full");
      }
      flush();
      EXPECT_TRUE(w.grab().save(
          QString::fromStdString((out / ("engine-cuda-failed" + suffix + ".png")).string())));
      looks_probe::check_looks(&w, "engine-cuda-failed" + suffix);
      app_test::edit(d.get<app::CudaOps>()) = app::CudaState{};
    }
  d.get<app::SettingsOps>().set_theme("light");
  d.get<app::SettingsOps>().set_language("zh");
  flush();
}

}  // namespace
