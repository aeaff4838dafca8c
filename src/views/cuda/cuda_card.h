// The CUDA backend offer's card for the engine page: the title and description, the download
// button ("cuda-dl", also the retry after a failure) with the progress while it runs, the failure
// line and the close button ("cuda-close"). Hidden while there is neither an offer nor an error.
#pragma once

#include <QWidget>

#include "app/core/desktop.h"

class QLabel;
class QPushButton;

namespace vestral_desktop::fit_text {
class FitText;
}

namespace vestral_desktop::views {

class CudaCard : public QWidget, public app::View {
 public:
  explicit CudaCard(app::Desktop& d);
  void sync(const app::Desktop& d) override;

 private:
  app::Desktop& d_;
  QLabel* title_;
  QLabel* desc_;
  QLabel* status_;
  QPushButton* download_;
  QPushButton* close_;
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
};

}  // namespace vestral_desktop::views
