// Shows the texts in English for the lifetime of one test; the suite's default is Chinese.
#pragma once

#include "texts/i18n.h"

namespace app_test {

struct English {
  English() { i18n::EN = true; }
  ~English() { i18n::EN = false; }
  English(const English&) = delete;
  English& operator=(const English&) = delete;
};

}  // namespace app_test
