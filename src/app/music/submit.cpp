// Where a music run meets the engine-server job runner: POST /v1/music with the body, followed
// under the job's generation; the finished run's versions become the page's result.
#include "app/core/desktop.h"
#include "app/gen/remote_job.h"
#include "app/music/ops.h"

namespace vestral_desktop::app {

void MusicOps::submit(uint64_t generation, nlohmann::ordered_json body) {
  gen_remote::run_remote_job(
      d_, GenKind::Music, "/v1/music", std::move(body), generation,
      [](Desktop& d, const Done& done) { d.get<MusicOps>().set_result(done); });
}

}  // namespace vestral_desktop::app
