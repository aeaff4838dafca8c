#include "views/dialog_bodies.h"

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

}  // namespace vestral_desktop::views
