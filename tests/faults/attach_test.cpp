// The door through which a failing disk once ended the window: a picked image whose read fails
// on the work pool. The vision pane says which file could not be read and why, the images that
// could be read are attached, and the client goes on answering.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app_env.h"
#include "fault_inject.h"
#include "texts/i18n.h"

namespace {

namespace fs = std::filesystem;
using namespace vestral_desktop;

TEST(FaultAttach, an_image_whose_read_fails_is_refused_with_the_reason_and_the_rest_attach) {
  const bool was_en = i18n::EN.load();
  i18n::EN = true;
  const fs::path dir = app_test::home() / "fault-attach";
  fs::create_directories(dir);
  std::ofstream(dir / "broken.png", std::ios::binary) << std::string(100000, 'b');
  std::ofstream(dir / "fine.png", std::ios::binary) << std::string(1000, 'f');

  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  auto& ops = d.get<app::ConvoOps>();
  const auto& pane = ops.state().convos[size_t(nav::Pane::Vision)];
  // The second read of the broken image fails, mid-way through the file, as a bad sector does.
  ASSERT_EQ(fault_inject_arm("read", (dir / "broken.png").c_str(), 2, 0, EIO, FAULT_INJECT_FAIL),
            0);
  ops.add_vision_images({dir / "broken.png", dir / "fine.png"});
  ASSERT_TRUE(app_test::wait_until([&] { return pane.note.has_value(); }));
  EXPECT_GT(fault_inject_failures(), 0);
  fault_inject_disarm();
  EXPECT_EQ(pane.note->to_text(), "Couldn't read \"\u2068broken.png\u2069\": Input/output error");
  ASSERT_EQ(pane.attachments.size(), 1u);
  EXPECT_EQ(pane.attachments[0].name, "fine.png");

  // Still answering: the next pick is read and attached.
  ops.add_vision_images({dir / "fine.png"});
  EXPECT_TRUE(app_test::wait_until([&] { return pane.attachments.size() == 2; }));
  i18n::EN = was_en;
}

}  // namespace
