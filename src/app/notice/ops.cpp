#include "app/notice/ops.h"

#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/image/ops.h"
#include "app/import/ops.h"
#include "app/model_params/ops.h"
#include "app/music/ops.h"
#include "app/selfcheck/ops.h"
#include "app/video/ops.h"
#include "serve/notice.h"

namespace vestral_desktop::app {

bool NoticeOps::open(NoticePrompt prompt) {
  if (s_.prompt) return false;
  if (prompt.generation && d_.get<SelfCheckOps>().state().model) return false;
  // The prompt takes the place of the dialogs it would otherwise cover.
  d_.get<ModelParamsOps>().close();
  d_.get<ImportOps>().close();
  d_.get<SelfCheckOps>().close();
  edit().prompt = std::move(prompt);
  return true;
}

void NoticeOps::cancel() { edit().prompt.reset(); }

void NoticeOps::agree() {
  if (!s_.prompt) return;
  DownloadsOps& downloads = d_.get<DownloadsOps>();
  if (!s_.prompt->generation && downloads.in_flight()) return;
  NoticePrompt p = std::move(*s_.prompt);
  edit().prompt.reset();
  // Consent is kept for the rest of this run and covers every later job that may ask for the
  // same terms, not only the action this prompt stood for.
  notice::agree(p.notice);
  if (!p.generation) return downloads.start_after_consent(p);
  // A generation waiting for consent restarts with its feature.
  if (*p.generation == GenKind::Image) {
    ImageOps& image = d_.get<ImageOps>();
    if (image.image_svg_mode()) {
      image.start_svg();
    } else {
      image.start_image();
    }
  } else if (*p.generation == GenKind::Music) {
    d_.get<MusicOps>().start();
  }
  if (*p.generation == GenKind::Video) d_.get<VideoOps>().start_video();
}

}  // namespace vestral_desktop::app
