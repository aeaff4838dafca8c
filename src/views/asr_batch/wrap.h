// The batch transcription panel around the speech page's transcription tab: below the tab, the
// batch button and its hint; while a batch runs or its result is shown, the panel in the tab's
// place (title, stop or close, status line, error banner, output folder row, one row per file).
// The whole is a drop target for files and folders.
#pragma once

#include <QWidget>

#include "app/core/desktop.h"

namespace vestral_desktop::views::asr_batch {

class Wrap : public QWidget, public app::View {
 public:
  virtual ~Wrap() = default;
};

// `tab` is the transcription tab's widget; the wrap takes it over.
Wrap* wrap(app::Desktop& d, QWidget* tab);

}  // namespace vestral_desktop::views::asr_batch
