// The models page: title row with the machine line and the import button, the banners of a failed
// removal, a failed or advised-against download and a failed model switch, the mine/discover
// switch, and the chosen side's list.
#pragma once

#include <memory>

#include "views/pages.h"

namespace vestral_desktop::views {

std::unique_ptr<Page> make_models(app::Desktop& d);

}  // namespace vestral_desktop::views
