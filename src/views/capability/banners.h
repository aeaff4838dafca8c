// The banners of a capability page, in the page's order: degraded engine (with the restart and a
// failed restart's note), safe mode, the slow model or else the CPU note, the model gate in its
// five states, and the failed default-model switch. One persistent column; its banners are built
// again only when what they say changes.
#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include "app/capability/rules.h"
#include "app/core/records.h"

class QVBoxLayout;

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::views::capability {

// Everything the column paints, in words of the current language; equal pictures paint the same.
struct BannerPicture {
  app::capability::EngineBanners engine;
  bool restarting = false;
  std::string restart_error;
  std::string slow_model_label;
  std::string safe_mode_line;
  std::optional<app::capability::GateBanner> gate;
  std::optional<std::string> switch_error;
  uint64_t look = 0;
  bool operator==(const BannerPicture&) const = default;
};

BannerPicture banner_picture(const app::Desktop& d, data::domain::Domain root,
                             data::domain::Domain feature, uint64_t now_ms);

class Banners : public QWidget {
 public:
  explicit Banners(app::Desktop& d);
  void sync(const app::Desktop& d, data::domain::Domain root, data::domain::Domain feature);

 private:
  void rebuild(const BannerPicture& p);
  QWidget* restart_stack(QWidget* banner, const BannerPicture& p);
  QWidget* restart_btn(const QString& id, bool restarting);
  QWidget* gate_box(const app::capability::GateBanner& g);

  app::Desktop& d_;
  QVBoxLayout* col_;
  std::optional<BannerPicture> shown_;
};

}  // namespace vestral_desktop::views::capability
