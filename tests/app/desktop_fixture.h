// The fixture of the tests that drive the Desktop's operations: a Desktop started without a
// preferences file, settled, with the count of its scroll resets.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <memory>

#include "app/core/desktop.h"
#include "app_env.h"
#include "prefs/config.h"

namespace app_test {

struct DesktopFixture : ::testing::Test {
  std::unique_ptr<vestral_desktop::app::Desktop> d =
      std::make_unique<vestral_desktop::app::Desktop>(
          vestral_desktop::config::Loaded{vestral_desktop::config::DesktopPrefs{},
                                          vestral_desktop::config::Source::Absent},
          false);
  int scroll_resets = 0;
  void SetUp() override {
    QObject::connect(d.get(), &vestral_desktop::app::Desktop::content_to_top,
                     [this] { ++scroll_resets; });
    settle();
  }
};

}  // namespace app_test
