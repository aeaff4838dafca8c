// The batch transcription panel under the speech page's transcription tab, offscreen: recordings
// dropped on it start a batch, and a batch that could not start shows why and leaves the panel
// as a finished one, with nothing still getting ready.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "app/asr_batch/ops.h"
#include "app/catalog/ops.h"
#include "serve/runners.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
namespace fs = std::filesystem;

fs::path home() { return fs::path(std::getenv("HOME")); }

struct AsrBatchPanel : views_test::WindowTest {
  fs::path config = home() / ".orvalis/profiles/default/config.toml";
  std::string kept_config;

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    fs::create_directories(config.parent_path());
    std::ifstream in(config, std::ios::binary);
    kept_config.assign(std::istreambuf_iterator<char>(in), {});
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    data::CatalogModel asr;
    asr.id = "asr-batch-panel-model";
    asr.category = "asr";
    c.models = {asr};
    c.installed_ids = {asr.id};
    show_window(1280, 900);
    d.navigate(nav::Page::Asr);
    flush();
  }
  void TearDown() override {
    std::ofstream(config, std::ios::binary | std::ios::trunc) << kept_config;
    d.get<app::AsrBatchOps>().close();
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  }

  // Drags the files over the drop target and lets go at its centre, as the file manager does.
  void drop(const std::vector<fs::path>& files) {
    QWidget* target = find("asr-batch-drop");
    ASSERT_NE(target, nullptr);
    QMimeData mime;
    QList<QUrl> urls;
    for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.native()));
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
  }

  bool wait(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) flush();
    flush();
    return done();
  }

  // The texts the panel shows, in layout order.
  QStringList panel_texts() {
    QStringList out;
    QWidget* panel = find("asr-batch-panel");
    if (!panel) return out;
    for (const QLabel* l : panel->findChildren<QLabel*>())
      if (l->isVisible() && !l->text().isEmpty()) out << l->text();
    return out;
  }
};

// The export folder the transcripts would go to has gone: the launch fails before any engine
// runs, and the panel says so instead of getting ready for ever.
TEST_F(AsrBatchPanel, ALaunchThatFailsShowsWhyAndGetsReadyNoMore) {
  const fs::path gone = home() / "asr-batch-panel-export-gone";
  fs::remove_all(gone);
  std::ofstream(config, std::ios::trunc) << "export_dir = \"" << gone.native() << "\"\n";
  std::vector<fs::path> files;
  for (const char* name : {"第一次访谈 录音 — interview one.wav", "second interview.m4a"}) {
    files.push_back(home() / name);
    std::ofstream(files.back()) << "x";
  }
  const auto& batch = d.get<app::AsrBatchOps>();
  const bool was_en = i18n::EN.load();
  for (const bool en : {false, true}) {
    SCOPED_TRACE(en ? "en" : "zh");
    i18n::EN = en;
    drop(files);
    ASSERT_TRUE(wait([&] { return !batch.state().running; }));
    ASSERT_TRUE(shown("asr-batch-panel"));
    const QStringList texts = panel_texts();
    EXPECT_FALSE(texts.contains(QString::fromUtf8("正在准备…"))) << texts.join('|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Getting ready…"))) << texts.join('|').toStdString();
    const bool says_why = std::any_of(texts.begin(), texts.end(), [&](const QString& t) {
      return t.contains(QString::fromStdString(gone.native())) &&
             t.contains(QString::fromUtf8("不在了"));
    });
    EXPECT_TRUE(says_why) << texts.join('|').toStdString();
    EXPECT_TRUE(shown("btn-asr-batch-close")) << "a failed batch is over: it can be closed";
    EXPECT_FALSE(shown("btn-asr-batch-stop"));
    click("btn-asr-batch-close");
    EXPECT_FALSE(shown("asr-batch-panel"));
    EXPECT_TRUE(shown("btn-asr-batch"));
  }
  i18n::EN = was_en;
}

}  // namespace
