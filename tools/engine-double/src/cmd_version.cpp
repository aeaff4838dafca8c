// `--version`: lets a caller check that it found the double.
#include <iostream>

#include "double.h"

namespace engine_double::cmd_version {

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--version",
    .matches =
        [](const Invocation& inv) { return inv.args == std::vector<std::string>{"--version"}; },
    .run =
        [](const Invocation&) {
          std::cout << "orvalis 0.0.0-double\n";
          return 0;
        }});

}  // namespace engine_double::cmd_version
