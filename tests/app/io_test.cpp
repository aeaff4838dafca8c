// The checked clipboard copy and the file pickers' pure parts.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "app/core/clipboard.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app_env.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
namespace fp = app::file_pick;

TEST(CheckedCopy, SucceedsWhenTextIsReadBackAndEachCopyGetsItsOwnFeedback) {
  EXPECT_TRUE(clipboard::write_now("model-id-1"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "model-id-1");
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  // Both copies are requested before the event loop runs again. Each must still call back with its
  // own result, so two entries are expected, and the clipboard ends up holding the text of the
  // later call.
  std::vector<bool> results;
  clipboard::write_clipboard_checked(&d, "first",
                                     [&](app::Desktop&, bool ok) { results.push_back(ok); });
  clipboard::write_clipboard_checked(&d, "second",
                                     [&](app::Desktop&, bool ok) { results.push_back(ok); });
  EXPECT_TRUE(results.empty()) << "the write waits until the current event is handled";
  app_test::settle();
  EXPECT_EQ(results, (std::vector<bool>{true, true}));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "second");
}

// Another program that takes the clipboard with its own text right after the write: the read-back
// is not the copied text, and the copy still counts as done.
TEST(CheckedCopy, AnotherProgramsTextReadBackStillCounts) {
  QClipboard* board = QGuiApplication::clipboard();
  bool taken = false;
  const auto taker = QObject::connect(board, &QClipboard::dataChanged, [&] {
    // Setting the text inside the handler raises the same signal again. The flag is set before
    // that call, so the nested one returns at once instead of recursing.
    if (taken) return;
    taken = true;
    board->setText("another program's text", QClipboard::Clipboard);
  });
  EXPECT_TRUE(clipboard::write_now("model-id-2"));
  // The handler captures locals by reference while the clipboard lives as long as the application,
  // so it must be disconnected before the test returns.
  QObject::disconnect(taker);
  EXPECT_TRUE(taken);
  EXPECT_EQ(board->text(), "another program's text");
}

TEST(FilePick, EntryNamesFallBackForNamesThatAreNotUtf8) {
  const bool old = i18n::EN.load();
  i18n::EN = true;
  const auto ok = fp::file_entry("/tmp/a/voice memo.wav");
  EXPECT_EQ(ok.first, "voice memo.wav");
  EXPECT_EQ(ok.second, "/tmp/a/voice memo.wav");
  // The two parts treat bad bytes differently. The name is replaced as a whole by the English word
  // "file", which is why the language is fixed above. The path keeps its readable text and turns
  // each of the two bad bytes into U+FFFD, written here as EF BF BD.
  const auto bad = fp::file_entry(std::filesystem::path(std::string("/tmp/a/\xff\xfe.wav")));
  EXPECT_EQ(bad.first, "file");
  EXPECT_EQ(bad.second, "/tmp/a/\xef\xbf\xbd\xef\xbf\xbd.wav");
  i18n::EN = old;
}

TEST(FilePick, ImageFilesByExtensionOnly) {
  // Only the last extension of the file's own name counts, in either case. ".png" is a name
  // without an extension, and a dot in a directory's name does not help the file inside it.
  struct Case {
    const char* path;
    bool image;
  } cases[] = {{"a.png", true},      {"a.JPG", true},        {"dir/b.Jpeg", true},
               {"c.webp", true},     {"d.TIFF", true},       {"e.tif", true},
               {"f.gif", true},      {"g.bmp", true},        {"h.svg", false},
               {".png", false},      {"noext", false},       {"trailing.", false},
               {"x.png.txt", false}, {"dir.png/file", false}};
  for (const auto& c : cases) EXPECT_EQ(fp::is_image_file(c.path), c.image) << c.path;
}

TEST(FilePick, AnswersMapToPathsAndEveryNonAnswerToEmpty) {
  EXPECT_TRUE(fp::map_answer(std::nullopt).empty());
  EXPECT_TRUE(fp::map_answer(QStringList{}).empty());
  const auto three = fp::map_answer(QStringList{"/a/1.png", "/a/2.png", "/a/3.png"});
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[2], "/a/3.png");
}

TEST(FilePick, NoDialogOnceTheStateIsGone) {
  bool called = false;
  // The callback must run even without a Desktop, and before the call returns, so a caller waiting
  // for an answer gets an empty one.
  fp::pick_files(nullptr, "app.dialog.import_models", [&](fp::Paths p) {
    called = true;
    EXPECT_TRUE(p.empty());
  });
  EXPECT_TRUE(called);
  // The outer optional tells whether the callback ran, the inner one what it was given.
  std::optional<std::optional<fp::Entry>> file;
  fp::pick_one_file(nullptr, "app.dialog.asr_audio", [&](std::optional<fp::Entry> e) { file = e; });
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(file->has_value());
}

}  // namespace
