// The terms prompt on a Desktop: it opens once, closes the other modals and waits for the
// self-check; agreeing waits while another download runs, a generation does not.
#include <gtest/gtest.h>

#include "app/downloads/ops.h"
#include "app/import/ops.h"
#include "app/model_params/ops.h"
#include "app/notice/ops.h"
#include "app/selfcheck/ops.h"
#include "desktop_fixture.h"
#include "state_access.h"

namespace notice_test {

namespace {

using namespace vestral_desktop;
using app_test::edit;
using DesktopState = app_test::DesktopFixture;

TEST_F(DesktopState, NoticePromptOpensOnceClosesOtherModalsAndRespectsTheSelfCheck) {
  auto& notice = d->get<app::NoticeOps>();
  app::NoticePrompt gen;
  gen.generation = app::GenKind::Image;
  // The self-check is opened first because an open one turns away a generation prompt; a refused
  // open changes nothing on the page.
  d->get<app::SelfCheckOps>().open("big");
  EXPECT_FALSE(notice.open(gen)) << "a generation prompt waits for the self-check";
  app::NoticePrompt download;
  download.model = "m1";
  d->get<app::ModelParamsOps>().open("p");
  d->get<app::ImportOps>().open();
  // The download prompt does not wait. It opens over the self-check and closes all three modals
  // opened above.
  EXPECT_TRUE(notice.open(download));
  EXPECT_FALSE(d->get<app::SelfCheckOps>().state().model);
  EXPECT_FALSE(d->get<app::ModelParamsOps>().state().panel);
  EXPECT_FALSE(d->get<app::ImportOps>().state().open);
  app::NoticePrompt second;
  second.model = "m2";
  // While one prompt is pending a second is refused and not queued, so the model asked about stays
  // m1.
  EXPECT_FALSE(notice.open(second));
  EXPECT_EQ(notice.state().prompt->model, "m1");
}

TEST_F(DesktopState, AgreeingWaitsWhileADownloadIsInFlight) {
  auto& notice = d->get<app::NoticeOps>();
  app::NoticePrompt p;
  p.model = "m";
  ASSERT_TRUE(notice.open(p));
  // The running download is set by hand and is for a model other than the prompt's "m".
  edit(d->get<app::DownloadsOps>()).downloading = "other";
  notice.agree();
  EXPECT_TRUE(notice.state().prompt) << "nothing changes while another download runs";
  edit(d->get<app::DownloadsOps>()).downloading.reset();
  // The prompt outlived the first agree, so the same call succeeds once the download is gone.
  notice.agree();
  EXPECT_FALSE(notice.state().prompt);
  app::NoticePrompt g;
  g.generation = app::GenKind::Video;
  // Set again before the generation prompt, to show that the same running download blocks neither
  // its opening nor its agreement.
  edit(d->get<app::DownloadsOps>()).downloading = "other";
  ASSERT_TRUE(notice.open(g));
  notice.agree();
  EXPECT_FALSE(notice.state().prompt) << "a generation does not wait for downloads";
  ASSERT_TRUE(notice.open(g));
  notice.cancel();
  EXPECT_FALSE(notice.state().prompt);
}

}  // namespace

}  // namespace notice_test
