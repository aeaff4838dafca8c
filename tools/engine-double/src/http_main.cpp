// Entry of the double's HTTP endpoint program. Only the command-line double starts it, after it
// has recorded and paced the `serve --port N` invocation, so the server runs straight away.
#include "serve_state.h"

int main(int argc, char** argv) {
  engine_double::Invocation inv;
  inv.args.assign(argv + 1, argv + argc);
  return engine_double::run_http_server(inv);
}
