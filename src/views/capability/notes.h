// The quiet lines of the result areas: the speed read-out under a finished result, the engine
// scheduler note, the muted one-line cell of result headers and the thin rule. Persistent
// widgets: a page builds them once and hands them the current figures on every sync.
#pragma once

#include <QLabel>
#include <QString>
#include <optional>

#include "texts/timings.h"

class QFrame;

namespace vestral_desktop::fit_text {
class FitText;
}

namespace vestral_desktop::views::capability {

// The read-out line of `timings` ("· 42 tok/s (writing) · first token 0.8s"); hidden when there
// are no timings or no figure worth a line. Only the knowledge search passes `throughput`.
class ReadoutView : public QLabel {
 public:
  // `lead`: the line keeps the "· " it starts with (it follows other words); false where it
  // stands alone.
  explicit ReadoutView(const QString& id, bool lead = true);
  void sync(const std::optional<timings::Timings>& figures, bool throughput);

 private:
  bool lead_;
};

// The scheduler note (engine busy elsewhere, a model loading, speakers being told apart); hidden
// while there is no text.
class SchedNote : public QLabel {
 public:
  explicit SchedNote(const QString& id);
  void sync(const std::optional<QString>& text);
};

// A muted one-line cell of a result header, cut with "…" to the width it gets.
fit_text::FitText* header_note_cell(const QString& text);

// A 1 px rule in the hairline colour, as wide as its container.
QFrame* divider_h();

}  // namespace vestral_desktop::views::capability
