// The quit suite needs an application object for its D-Bus conversations with the client's tray.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tray/dbus_types.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  tray::dbus::register_types();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
