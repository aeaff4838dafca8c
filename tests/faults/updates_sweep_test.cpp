// The download step's sweep of the updates folder with a folder read failing: each read of the
// folder fails in turn, once, and every stale package, partial download and write probe is still
// cleared, while the verified package of the offered version is kept and handed over.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "app/core/desktop.h"
#include "app/update/ops.h"
#include "app_env.h"
#include "fault_inject.h"
#include "prefs/config.h"
#include "state_access.h"
#include "texts/i18n.h"

namespace {

namespace fs = std::filesystem;
using namespace vestral_desktop;

struct UpdatesSweep : ::testing::Test {
  fs::path updates = app_test::home() / ".orvalis/updates";
  std::unique_ptr<app::Desktop> d;
  const std::string package = "the verified bytes of orvalis-desktop-0.9.0";
  const std::string kept = "orvalis-desktop-0.9.0.AppImage";
  // What an earlier update and a crash left: older packages, partial downloads and probes,
  // enough of them that the folder is read in several steps.
  const std::set<std::string> stale = [] {
    std::set<std::string> names;
    for (int i = 0; i < 6; ++i) {
      names.insert("orvalis-desktop-0." + std::to_string(i) + ".0.AppImage");
      names.insert("orvalis-desktop-0." + std::to_string(i) + ".1.AppImage.part");
    }
    names.insert(".dessaro-write-probe-41-7");
    return names;
  }();

  void SetUp() override {
    d = std::make_unique<app::Desktop>(
        config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
    app_test::settle();
  }
  void TearDown() override {
    fault_inject_disarm();
    d.reset();
    std::error_code ec;
    fs::remove_all(updates, ec);
  }
  void fill() {
    fs::remove_all(updates);
    fs::create_directories(updates);
    for (const auto& name : stale) std::ofstream(updates / name) << "left over";
    std::ofstream(updates / "notes.txt") << "the user's own";
    std::ofstream(updates / kept, std::ios::binary) << package;
  }
  std::set<std::string> left() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(updates)) names.insert(e.path().filename());
    return names;
  }
  // The download button's step, for a release whose package already lies verified in the folder.
  std::string download() {
    auto& up = d->get<app::UpdateOps>();
    const std::string sha =
        QCryptographicHash::hash(QByteArray::fromStdString(package), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    app_test::edit(up) = app::UpdateState{
        .way = app::UpdateWay::SelfUpdate,
        .offered = app::OfferedRelease{"0.9.0", "http://127.0.0.1:1/p.AppImage", sha}};
    up.download_update();
    EXPECT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
    return up.state().status ? up.state().status->to_text() : std::string();
  }
};

TEST_F(UpdatesSweep, a_folder_read_failing_passes_over_that_entry_and_sweeps_the_rest) {
  const std::string pattern = updates.native();
  fill();
  ASSERT_EQ(fault_inject_arm("readdir", pattern.c_str(), 0, 0, 0, FAULT_INJECT_FAIL), 0);
  ASSERT_EQ(download(), i18n::tr("update.ready"));
  fault_inject_disarm();
  const long reads = fault_inject_calls();
  const std::set<std::string> swept = {".lock", "notes.txt", kept};
  ASSERT_EQ(left(), swept) << "the sweep without a failure";
  ASSERT_GT(reads, 0);
  for (long nth = 1; nth <= reads; ++nth) {
    SCOPED_TRACE("read " + std::to_string(nth) + " of " + std::to_string(reads) + " failed");
    fill();
    ASSERT_EQ(fault_inject_arm("readdir", pattern.c_str(), nth, 1, EIO, FAULT_INJECT_FAIL), 0);
    const std::string said = download();
    fault_inject_disarm();
    EXPECT_EQ(said, i18n::tr("update.ready"));
    EXPECT_EQ(fault_inject_failures(), 1);
    EXPECT_EQ(left(), swept);
    const auto& downloaded = d->get<app::UpdateOps>().state().downloaded;
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(downloaded->path, (updates / kept).native());
  }
}

}  // namespace
