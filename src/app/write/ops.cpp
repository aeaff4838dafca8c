#include "app/write/ops.h"

#include "app/desktop.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

void WriteOps::frame() {
  const auto mode = uint8_t(s_.mode);
  if (mode == placeholder_mode_ && placeholder_for_ == d_.look_revision()) return;
  placeholder_mode_ = mode;
  placeholder_for_ = d_.look_revision();
  using data::write_mode::WriteMode;
  const std::string_view key = s_.mode == WriteMode::Typeset ? "cap.write.input_placeholder.typeset"
                               : s_.mode == WriteMode::Slides
                                   ? "cap.write.input_placeholder.slides"
                                   : "cap.write.input_placeholder.proofread";
  const std::string_view text = i18n::tr(key);
  if (TextInput* in = d_.input("input-write-text"))
    in->set_placeholder(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

}  // namespace vestral_desktop::app
