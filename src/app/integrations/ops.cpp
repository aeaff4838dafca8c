/*
 * Flips the page's two view flags through edit(); hide_key makes no edit when the key is already
 * hidden.
 */
#include "app/integrations/ops.h"

#include "app/core/desktop.h"

namespace vestral_desktop::app {

void IntegrationsOps::toggle_reveal() { edit().revealed = !s_.revealed; }
void IntegrationsOps::hide_key() {
  if (s_.revealed) edit().revealed = false;
}
void IntegrationsOps::toggle_apis() { edit().apis_open = !s_.apis_open; }

}  // namespace vestral_desktop::app
