// The reader's place in a page whose layout is about to change: a feature asks for it through
// Desktop::keep_reading_place, the window records it before the change and puts the reader back
// at the same fraction once the new layout stands. Offsets are the content scroll's (0 at the
// top, growing downwards); `max` is its largest offset.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

namespace vestral_desktop::app::reading_place {

struct Anchor {
  bool present = false;
  float ratio = 0;
  float offset = 0;  // the offset when recorded
};

inline Anchor record_anchor(double offset, double max) {
  Anchor a;
  a.offset = static_cast<float>(offset);
  if (offset > 0 && max > 0) {
    a.present = true;
    a.ratio = static_cast<float>(std::min(offset / max, 1.0));
  }
  return a;
}

// The scroll range became `max`. A range that shrinks below the recorded offset takes the offset
// down with it: the layout moved the reader, who stayed put. The anchor then holds the offset that
// a reader who did not scroll has now, so a change that shortens the page (a note leaving) before
// it lengthens it (the new text) is not taken for the reader's own move.
inline void follow_range(Anchor& anchor, double max) {
  anchor.offset = static_cast<float>(std::min(double(anchor.offset), std::max(0.0, max)));
}

// Whether a reader at `offset` sits at the end of a page scrolled down (within 2 px of it): one
// who follows a text that grows at its end. A reader at the top of the page is none, even when the
// page still fits: a text that grows longer than the page leaves that reader at its top.
inline bool at_end(double offset, double max) { return offset > 0 && offset >= max - 2.0; }

// The offset that puts the reader back at the recorded fraction on the next frame, or none when
// the reader moved more than half a pixel since the recording.
inline std::optional<double> restore_offset(const Anchor& anchor, double max, double offset) {
  const double m = std::max(0.0, max);
  if (std::abs(std::min(double(anchor.offset), m) - offset) > 0.5) return std::nullopt;
  return m * std::clamp(double(anchor.ratio), 0.0, 1.0);
}

}  // namespace vestral_desktop::app::reading_place
