// The page makers the page table names; each lives with its page's view.
#pragma once

#include <memory>

#include "views/pages.h"

namespace vestral_desktop::views {

std::unique_ptr<Page> make_workspace(app::Desktop& d);
std::unique_ptr<Page> make_capabilities(app::Desktop& d);
std::unique_ptr<Page> make_account(app::Desktop& d);
std::unique_ptr<Page> make_engine(app::Desktop& d);
std::unique_ptr<Page> make_finetune(app::Desktop& d);
std::unique_ptr<Page> make_settings(app::Desktop& d);
std::unique_ptr<Page> make_integrations(app::Desktop& d);

}  // namespace vestral_desktop::views
