/*
 * Finds the maker of a dialog's card in a fixed table by the dialog's id, and keeps a card's
 * height within its window. The height cap is an event filter hung on the card, which follows the
 * window from the card's first show.
 */
#include "views/dialog_bodies.h"

#include <QEvent>
#include <QPointer>
#include <algorithm>
#include <array>

#include "views/bench/bench_modal.h"
#include "views/import/panel.h"
#include "views/model_params/params_modal.h"
#include "views/notice/modal.h"
#include "views/selfcheck/modal.h"

namespace vestral_desktop::views {

namespace {
constexpr std::array<DialogBodyRow, 5> ROWS{{
    {"modal-params", "params-scrim", make_params_modal},
    {"modal-import", "import-scrim", import::make_import_panel},
    {"modal-selfcheck", "selfcheck-scrim", selfcheck::make_selfcheck_modal},
    {"modal-notice", "notice-scrim", notice::make_notice_modal},
    {"modal-bench", "bench-scrim", make_bench_modal},
}};
}  // namespace

const DialogBodyRow* dialog_body(std::string_view dialog_id) {
  for (const auto& row : ROWS)
    if (row.dialog_id == dialog_id) return &row;
  return nullptr;
}

namespace {

// A child of the card, so it goes when the card does and the caller keeps no pointer.
class WindowFit : public QObject {
 public:
  WindowFit(QWidget* card, int margin) : QObject(card), card_(card), margin_(margin) {
    card->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == card_ && e->type() == QEvent::Show) {
      // Looked up at each show, as a card may have no window before that.
      if (QWidget* host = card_->window(); host != card_ && host != host_) {
        if (host_) host_->removeEventFilter(this);
        host_ = host;
        host->installEventFilter(this);
      }
      fit();
    } else if (watched == host_ && e->type() == QEvent::Resize) {
      fit();
    }
    return false;
  }

 private:
  void fit() {
    // A 600 px window with a margin of 20 allows 560 px; one under 40 px gives 0.
    if (host_) card_->setMaximumHeight(std::max(0, host_->height() - 2 * margin_));
  }

  QWidget* card_;
  int margin_;
  QPointer<QWidget> host_;
};

}  // namespace

void keep_within_window(QWidget* card, int margin) { new WindowFit(card, margin); }

}  // namespace vestral_desktop::views
