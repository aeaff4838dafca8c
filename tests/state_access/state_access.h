// Tests set up a feature's state directly, through the door its ops object keeps for itself.
#pragma once

namespace vestral_desktop::app {
// Tests set up a feature's state directly through its door.
struct TestAccess {
  template <typename Ops>
  static auto& edit(Ops& ops) {
    return ops.edit();
  }
};
}  // namespace vestral_desktop::app

namespace app_test {
template <typename Ops>
auto& edit(Ops& ops) {
  return vestral_desktop::app::TestAccess::edit(ops);
}
}  // namespace app_test
