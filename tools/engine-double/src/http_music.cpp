// The files a finished music job saves: as many short WAVs as ORVALIS_DOUBLE_MUSIC_VERSIONS says
// (1 to 6, default 2), under $HOME/.orvalis/outputs, so the client can list and play versions.
#include <algorithm>
#include <cstdlib>

#include "double.h"
#include "http_routes.h"

namespace engine_double {

std::vector<std::string> music_outputs(const nlohmann::json& record) {
  const auto asked = env("ORVALIS_DOUBLE_MUSIC_VERSIONS");
  const long n = std::clamp(asked && !asked->empty() ? std::atol(asked->c_str()) : 2L, 1L, 6L);
  const auto dir = data_root() / "outputs";
  std::filesystem::create_directories(dir);
  std::vector<std::string> paths;
  for (long i = 1; i <= n; ++i) {
    const auto path =
        dir / ("music-" + record.value("id", std::string("x")) + "-" + std::to_string(i) + ".wav");
    write_wav(path.string(), 0.5);
    paths.push_back(path.string());
  }
  return paths;
}

}  // namespace engine_double
