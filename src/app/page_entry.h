// What entering a page starts: the refreshes that keep a page current when it is opened. One
// row per page that has any; `changed` is false when the target folds onto the page on screen.
#pragma once

#include <span>

#include "nav/page.h"

namespace vestral_desktop::app {

class Desktop;

struct PageEntryRow {
  nav::Page page;  // the folded page
  void (*enter)(Desktop& d, bool changed);
};

std::span<const PageEntryRow> page_entry_rows();

}  // namespace vestral_desktop::app
