#include "views/dialog_bodies.h"

#include <array>

#include "views/bench/bench_modal.h"

namespace vestral_desktop::views {

namespace {
constexpr std::array<DialogBodyRow, 1> ROWS{{
    {"modal-bench", make_bench_modal},
}};
}  // namespace

std::span<const DialogBodyRow> dialog_bodies() { return ROWS; }

std::unique_ptr<DialogBody> make_dialog_body(std::string_view id, app::Desktop& d) {
  for (const DialogBodyRow& row : ROWS)
    if (row.id == id) return row.make(d);
  return nullptr;
}

}  // namespace vestral_desktop::views
