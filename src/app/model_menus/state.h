// The model row menus keep no state of their own: which menu is open, the armed removal, the
// imported model's capability editor and the unfolded set-default submenu live with the models
// page (ModelsState), whose one popup the discover dropdowns share.
#pragma once

namespace vestral_desktop::app {

struct ModelMenusState {};

}  // namespace vestral_desktop::app
