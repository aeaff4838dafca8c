#include "app/integrations/ops.h"

#include <QPointer>
#include <QTimer>

#include "app/clipboard.h"
#include "app/desktop.h"

namespace vestral_desktop::app {

void IntegrationsOps::toggle_reveal() { edit().revealed = !s_.revealed; }
void IntegrationsOps::hide_key() {
  if (s_.revealed) edit().revealed = false;
}
void IntegrationsOps::toggle_apis() { edit().apis_open = !s_.apis_open; }

void IntegrationsOps::do_copy(const std::string& id, const std::string& text) {
  if (text.empty()) return;
  const int ms = flash_ms_;
  clipboard::write_clipboard_checked(&d_, QString::fromStdString(text),
                                     [id, ms](Desktop& desk, bool ok) {
                                       IntegrationsOps& ops = desk.get<IntegrationsOps>();
                                       IntegrationsState& s = ops.edit();
                                       s.flash = CopyFlash{id, ok};
                                       const uint64_t seq = ++s.flash_seq;
                                       QPointer<Desktop> weak(&desk);
                                       QTimer::singleShot(ms, &desk, [weak, seq] {
                                         if (!weak) return;
                                         IntegrationsOps& o = weak->get<IntegrationsOps>();
                                         if (o.state().flash_seq == seq && o.state().flash)
                                           o.edit().flash.reset();
                                       });
                                     });
}

void IntegrationsOps::clear_flash(const std::string& id) {
  if (s_.flash && s_.flash->id == id) edit().flash.reset();
}

}  // namespace vestral_desktop::app
