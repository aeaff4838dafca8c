// The replies asked before a model download: the preflight check (with the terms notice it may
// carry), the volume list and a registered volume, the GPU devices and the recommended backend.
#include "fuzz.h"
#include "serve/download_jobs.h"
#include "serve/notice.h"
#include "support/text.h"

FUZZ_TARGET(download_preflight) {
  namespace jobs = serve::jobs;
  const jobs::ReadsNotice reads = [](const nlohmann::json& reply) {
    return notice::parse_terms(reply).has_value();
  };
  const auto preflight = jobs::parse_preflight(bytes, reads);
  if (const auto* n = std::get_if<jobs::preflight::Notice>(&preflight))
    fuzz::expect(notice::parse_terms(n->reply).has_value(), "a notice reply has its notice");
  (void)jobs::parse_volumes(bytes);
  (void)jobs::parse_registered_volume(dessaro_core::text::trim(bytes));
  for (const auto& device : jobs::parse_gpu_devices(bytes))
    fuzz::expect(!device.name.empty(), "a GPU device has a name");
  (void)jobs::parse_backend_recommendation(bytes);
}
