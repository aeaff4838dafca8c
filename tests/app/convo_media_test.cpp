// Attaching files to the vision pane: the loader's record (hash, data URL) and its refusals, the
// one-video rule of a batch, the summary note of several refusals in selection order, and the
// pane operations that load off the UI thread and merge into the attachments.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "app/convo/media.h"
#include "app/convo/ops.h"
#include "app/convo/scroll.h"
#include "app/core/desktop.h"
#include "app/selection/ops.h"
#include "app_env.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
using namespace vestral_desktop::app;
namespace fs = std::filesystem;
using app_test::edit;
using app_test::wait_until;

// Forces English for the enclosing scope, because the expected notes are English sentences. The
// flag is shared by the whole process, so the destructor puts the earlier value back for later
// tests.
struct Lang {
  bool was = i18n::EN.load();
  Lang() { i18n::EN = true; }
  ~Lang() { i18n::EN = was; }
};

// A directory for one test, named after the run's seed and the test so that two tests of a run
// don't share files. It has to be built while a test is running, since current_test_info() is null
// outside one.
struct TempDir {
  fs::path dir =
      fs::temp_directory_path() /
      ("convo-media-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::create_directories(dir); }
  ~TempDir() { fs::remove_all(dir); }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the path is handed out. Binary mode keeps newlines untranslated, so size and hash
  // depend on the given bytes alone.
  fs::path file(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  // Makes a file of n zero bytes without writing them one by one, which keeps the cases around the
  // size limit cheap. The stream must come first, since resize_file needs an existing file.
  fs::path sized(const std::string& name, std::uint64_t n) const {
    std::ofstream(dir / name, std::ios::binary);
    fs::resize_file(dir / name, n);
    return dir / name;
  }
};

std::string reason_of(const convo::Loaded& r) {
  if (auto* s = std::get_if<convo::Skipped>(&r)) return std::string(s->reason);
  return "loaded";
}

TEST(ConvoMediaLoad, a_loaded_file_carries_its_hash_and_data_url) {
  TempDir t;
  const auto r = convo::load(t.file("Shot.PNG", "abc"), false);
  ASSERT_TRUE(std::holds_alternative<VisionImage>(r));
  const auto& img = std::get<VisionImage>(r);
  EXPECT_EQ(img.name, "Shot.PNG");
  EXPECT_EQ(img.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_TRUE(img.data_url);
  // The upper-case .PNG still maps to image/png, and YWJj is the base64 of abc: three bytes give
  // four characters without padding.
  EXPECT_EQ(*img.data_url, "data:image/png;base64,YWJj");
  EXPECT_EQ(img.bytes, 3u);
  EXPECT_FALSE(img.is_video);
  EXPECT_EQ(img.path, t.dir / "Shot.PNG");
}

TEST(ConvoMediaLoad, mime_types_and_refusals_follow_the_name_and_size) {
  Lang en;
  TempDir t;
  struct Case {
    std::string name;
    std::uint64_t size;
    bool can_video;
    std::string expect;  // reason, or the data URL's start
  };
  const std::uint64_t MAX = convo::MEDIA_MAX_BYTES;
  // notes.txt appears twice because its reason depends on can_video: not_image without it,
  // not_media with it. big.mp4 gets the video wording of the size refusal although can_video is
  // false. The limit is inclusive: MAX bytes load, MAX + 1 don't.
  const std::vector<Case> cases = {
      {"a.jpeg", 4, false, "data:image/jpeg;base64,"},
      {"a.JPG", 4, false, "data:image/jpeg;base64,"},
      {"a.tif", 4, false, "data:image/tiff;base64,"},
      {"a.webp", 4, false, "data:image/webp;base64,"},
      {"a.mov", 4, true, "data:video/quicktime;base64,"},
      {"a.m4v", 4, true, "data:video/mp4;base64,"},
      {"notes.txt", 4, false, "cap.vision.not_image"},
      {"notes.txt", 4, true, "cap.vision.not_media"},
      {"noext", 4, false, "cap.vision.not_image"},
      {"exact.png", MAX, false, "data:image/png;base64,"},
      {"big.png", MAX + 1, false, "cap.vision.too_big"},
      {"big.mp4", MAX + 1, false, "cap.vision.video_too_big"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.size));
    const auto r = convo::load(t.sized(c.name, c.size), c.can_video);
    if (c.expect.starts_with("data:")) {
      // Must stop the test on a refusal, because std::get on the other alternative would throw.
      ASSERT_EQ(reason_of(r), "loaded");
      EXPECT_TRUE(std::get<VisionImage>(r).data_url->starts_with(c.expect));
    } else {
      EXPECT_EQ(reason_of(r), c.expect);
    }
  }
  // Missing file: the system's words in the note.
  const auto missing = convo::load(t.dir / "gone.png", false);
  ASSERT_EQ(reason_of(missing), "cap.vision.read_failed");
  const std::string note = std::get<convo::Skipped>(missing).note.to_text();
  EXPECT_NE(note.find("gone.png"), std::string::npos) << note;
  // One byte over the limit reads as 19 MB because the total is rounded up; rounding to the
  // nearest would print 18 MB against a limit of 18 MB.
  EXPECT_EQ(
      std::get<convo::Skipped>(convo::load(t.sized("big.png", MAX + 1), false)).note.to_text(),
      "Images add up to about 19 MB (including earlier ones in this conversation); the limit "
      "is 18 MB. Use fewer or smaller images, or start a new conversation.");
}

TEST(ConvoMediaLoad, a_batch_keeps_one_video_and_does_not_read_the_second) {
  // Records which paths reach the loader, so the last check can prove that a refused video was
  // never read, not just dropped afterwards.
  std::vector<fs::path> read;
  auto loader = [&](const fs::path& p) -> convo::Loaded {
    read.push_back(p);
    if (p == "bad.mp4") return convo::Skipped{i18n::Message::tr("x"), "cap.vision.read_failed"};
    VisionImage v;
    v.is_video = convo::is_video_file(p);
    return v;
  };
  // The numbers are selection positions, not indexes into this list. The jump from 2 to 5 shows
  // that they're carried through unchanged.
  const auto out = convo::load_in_order({{0, "bad.mp4"}, {1, "a.mp4"}, {2, "b.png"}, {5, "c.MOV"}},
                                        "cap.vision.one_video", convo::is_video_file, loader);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(reason_of(out[0].second), "cap.vision.read_failed");  // does not use up the video
  EXPECT_EQ(reason_of(out[1].second), "loaded");
  EXPECT_EQ(reason_of(out[2].second), "loaded");
  EXPECT_EQ(out[3].first, 5u);
  EXPECT_EQ(reason_of(out[3].second), "cap.vision.one_video");
  // c.MOV is absent: with a.mp4 already loaded it's refused by its name, before the loader runs.
  EXPECT_EQ(read, (std::vector<fs::path>{"bad.mp4", "a.mp4", "b.png"}));
}

convo::Skipped sk(std::string_view reason) {
  return {i18n::Message::verbatim("own note of " + std::string(reason)), reason};
}

TEST(ConvoMediaLoad, the_note_of_several_refusals_names_three_causes_in_selection_order) {
  Lang en;
  EXPECT_FALSE(convo::skipped_note({}));
  EXPECT_EQ(convo::skipped_note({sk("cap.vision.not_image")})->to_text(),
            "own note of cap.vision.not_image");
  // Sorting by position gives 1, 2, 3, so the two videos are named first although the non-image
  // leads the list.
  EXPECT_EQ(
      convo::skipped_note_in_order({{3, sk("cap.vision.not_image")},
                                    {1, sk("cap.vision.video_mac_only")},
                                    {2, sk("cap.vision.video_mac_only")}})
          ->to_text(),
      "3 files weren't added: 2 videos: watching videos isn't supported on this system yet; 1 "
      "weren't images.");
  // Causes are grouped in order of first appearance, and related reasons share a group: one_video
  // and one_video_sent make 2 videos. too_big follows with 1, then the unknown reason with 1 under
  // other reasons. That fills the three causes, leaving read_failed and two image_after_video as
  // the other 3.
  const auto many =
      convo::skipped_note({sk("cap.vision.one_video"), sk("cap.vision.one_video_sent"),
                           sk("cap.vision.too_big"), sk("whatever"), sk("cap.vision.read_failed"),
                           sk("image_after_video"), sk("image_after_video")});
  EXPECT_EQ(many->to_text(),
            "7 files weren't added: 2 videos: a conversation holds one video, not together with "
            "images; 1 images too large (18 MB at most per request); 1 were skipped for other "
            "reasons. The other 3 weren't added either.");
}

// The pane operations against a Desktop: loading happens off the UI thread and merges back.
struct VisionAttach : ::testing::Test {
  Lang en;
  TempDir t;
  std::unique_ptr<Desktop> d = std::make_unique<Desktop>(
      config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  ConvoOps& ops() { return d->get<ConvoOps>(); }
  const ConvoPane& vision() { return ops().pane(nav::Pane::Vision); }
  // The Desktop goes first, then settle() runs, both while the temp directory and the English
  // setting still exist, because members are destroyed only after this body.
  ~VisionAttach() override {
    d.reset();
    app_test::settle();
  }
};

TEST_F(VisionAttach, linux_refuses_videos_and_sums_up_the_refusals_in_selection_order) {
  ops().add_vision_images(
      {t.file("a.png", "A"), t.file("b.mp4", "B"), t.file("c.txt", "C"), t.file("d.mp4", "D")});
  // Loading finishes on another thread, so the test polls. It waits for the note alone and then
  // reads the attachments at once, which requires both to be in place together.
  ASSERT_TRUE(wait_until([&] { return vision().note.has_value(); }));
  ASSERT_EQ(vision().attachments.size(), 1u);
  EXPECT_EQ(vision().attachments[0].name, "a.png");
  EXPECT_EQ(
      vision().note->to_text(),
      "3 files weren't added: 2 videos: watching videos isn't supported on this system yet; 1 "
      "weren't images.");
}

TEST_F(VisionAttach, one_refusal_shows_its_own_note_and_removal_clears_it) {
  ops().add_vision_images({t.file("a.png", "A"), t.file("b.mp4", "B")});
  ASSERT_TRUE(wait_until([&] { return vision().note.has_value(); }));
  EXPECT_EQ(vision().note->key(), "cap.vision.video_mac_only");
  ops().add_vision_images({t.file("a2.png", "A"), t.file("c.png", "C")});
  ASSERT_TRUE(wait_until([&] { return vision().attachments.size() == 3; }));
  EXPECT_FALSE(vision().note);  // a batch without refusals clears the note
  EXPECT_EQ(vision().attachments[0].sha256, vision().attachments[1].sha256);  // no de-duplication
  // Plants a note in the vision pane's slot, since the batch before left none and the check for
  // clearing would otherwise prove nothing.
  edit(ops()).convos[1].note = i18n::Message::verbatim("x");
  ops().remove_vision_image(7);  // past the end: nothing removed, note cleared
  EXPECT_EQ(vision().attachments.size(), 3u);
  EXPECT_FALSE(vision().note);
  ops().remove_vision_image(0);
  ASSERT_EQ(vision().attachments.size(), 2u);
  EXPECT_EQ(vision().attachments[0].name, "a2.png");
}

TEST_F(VisionAttach, unreadable_files_leave_the_attachments_alone) {
  ops().add_vision_images({t.dir / "gone.png", t.dir / "gone2.jpg"});
  ASSERT_TRUE(wait_until([&] { return vision().note.has_value(); }));
  EXPECT_TRUE(vision().attachments.empty());
  EXPECT_EQ(vision().note->to_text(), "2 files weren't added: 2 couldn't be read.");
}

TEST_F(VisionAttach, an_image_is_refused_while_the_conversation_holds_a_video) {
  VisionImage video;
  video.name = "v.mp4";
  video.is_video = true;
  video.data_url = std::make_shared<const std::string>("data:video/mp4;base64,");
  // The video belongs to message 0, already part of the conversation, and isn't a pending
  // attachment. That alone must block images, even though both files below are readable.
  edit(ops()).convos[1].msg_media[0] = {video};
  ops().add_vision_images({t.file("a.png", "A"), t.file("b.png", "B")});
  ASSERT_TRUE(wait_until([&] { return vision().note.has_value(); }));
  EXPECT_TRUE(vision().attachments.empty());
  EXPECT_EQ(vision().note->to_text(),
            "2 files weren't added: 2 images: this conversation already has a video, so images "
            "can't be added.");
}

TEST_F(VisionAttach, the_question_tab_follows_its_end_and_the_reading_tab_changes_nothing) {
  auto& sel = d->get<SelectionOps>();
  // What a view showing the vision pane keeps of its transcript's scroll.
  convo::TranscriptScroll view;
  sel.set_vision_tab(0);
  // The reading tab raises no ask, so a fresh view stays not following.
  convo::take_asks(view, vision());
  EXPECT_FALSE(view.follow_tail);
  sel.set_vision_tab(1);
  convo::take_asks(view, vision());
  EXPECT_TRUE(view.follow_tail);
  EXPECT_EQ(view.tail_frames, 3);
  EXPECT_EQ(ops().active_convo(), nav::Pane::Chat) << "the tab alone does not change the page";
  // Resets the view, so that following again below can only come from open_capability and isn't
  // left over from the tab switch.
  convo::let_go(view);
  sel.open_capability(data::domain::Domain::vision, {});
  convo::take_asks(view, vision());
  EXPECT_TRUE(view.follow_tail);
  EXPECT_EQ(ops().active_convo(), nav::Pane::Vision);
}

}  // namespace
