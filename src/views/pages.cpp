#include "views/pages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/pages.h"
#include "app/records.h"
#include "ui/cards.h"
#include "views/text.h"

namespace vestral_desktop::views {

FramePage::FramePage(const char* id, std::string_view title_key, std::string_view subtitle_key,
                     int max_width)
    : title_key_(title_key), subtitle_key_(subtitle_key) {
  setObjectName(id);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(32, 28, 32, 28);
  auto* inner = new QWidget;
  inner->setMaximumWidth(max_width);
  column_ = new QVBoxLayout(inner);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(24);
  head_ = ui::page_head(qtr(title_key_), qtr(subtitle_key_));
  column_->addWidget(head_);
  outer->addWidget(inner);
  column_->addStretch(1);
}

void FramePage::sync(const app::Desktop&) {
  const bool en = i18n::EN.load();
  if (!first_ && en == was_en_) return;
  first_ = false;
  was_en_ = en;
  head_->title()->set_text(qtr(title_key_));
  head_->subtitle()->set_text(qtr(subtitle_key_));
}

namespace {
class BackLink : public QLabel {
 public:
  explicit BackLink(app::Desktop& d) : d_(d) {
    setObjectName("workspace-back");
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
      d_.navigate(app::pages::CAPABILITIES);
  }

 private:
  app::Desktop& d_;
};
}  // namespace

WorkspacePage::WorkspacePage() : back_(nullptr), title_(plain_label()) {
  setObjectName("page-workspace");
}

void WorkspacePage::sync(const app::Desktop& d) {
  using data::domain::Domain;
  const auto root = static_cast<Domain>(app::pages::root_capability(d.page < 16 ? d.page : 0));
  if (!back_) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(32, 28, 32, 28);
    col->setSpacing(16);
    back_ = new BackLink(const_cast<app::Desktop&>(d));
    col->addWidget(back_);
    col->addWidget(title_);
    col->addStretch(1);
  }
  back_->setText(QStringLiteral("\u2190 ") + qtr("nav.capabilities"));
  paint_label(back_, theme::MUTED_INK, 14, 500);
  title_->setText(qs(data::domain::page_title(root)));
  title_->setObjectName(QStringLiteral("workspace-title-") + qs(data::domain::key(root)));
  paint_label(title_, theme::INK, 30, 700);
}

std::unique_ptr<Page> make_page(uint8_t page, app::Desktop& d) {
  namespace p = app::pages;
  if (page < 16) return std::make_unique<WorkspacePage>();
  switch (page) {
    case p::ENGINE:
      return std::make_unique<FramePage>("page-engine", "engine.title", "engine.subtitle", 1264);
    case p::CAPABILITIES:
      return make_capabilities(d);
    case p::MODELS:
      return std::make_unique<FramePage>("page-models", "models.title", "models.subtitle", 1264);
    case p::FINETUNE:
      return std::make_unique<FramePage>("page-finetune", "finetune.title", "finetune.subtitle",
                                         1264);
    case p::INTEGRATIONS:
      return std::make_unique<FramePage>("page-integrations", "connect.title", "connect.subtitle",
                                         1264);
    case p::ACCOUNT:
      return make_account(d);
    case p::SETTINGS:
      return make_settings(d);
    default:
      return nullptr;
  }
}

}  // namespace vestral_desktop::views
