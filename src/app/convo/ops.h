// The conversation workspaces: the active pane, its history list, and the export of a stored
// conversation.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/convo/export.h"
#include "app/convo/state.h"
#include "app/feature.h"

namespace vestral_desktop::app {

class ConvoOps : public FeatureOps<ConvoState> {
 public:
  using FeatureOps::FeatureOps;
  void set_pane(nav::Pane pane) { edit().active = pane; }
  void set_history_open(bool open) { edit().history_open[size_t(s_.active)] = open; }
  bool active_history_open() const { return s_.history_open[size_t(s_.active)]; }

  // How long a failed export control shows its failure.
  static constexpr std::chrono::milliseconds EXPORT_FLASH{1400};

  // Exports a stored session through the engine tool and shows the file in the file manager;
  // on failure marks `element_id` for a moment. The same session and format never run twice at
  // once: a second call while one runs does nothing.
  void export_convo(std::int64_t session, convo_export::ExportFormat format,
                    std::string element_id);

 private:
  void flash_export_failed(std::string element_id);
};

}  // namespace vestral_desktop::app
