// The capability workspace frame: the way back to the capabilities and the title of the
// workspace's root capability. One widget serves every workspace page.
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/records.h"
#include "ui/styles.h"
#include "views/page_table.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

// Navigates when the left button is released, and only if the pointer is still inside the label,
// so dragging off it before letting go cancels the click.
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
      d_.navigate(nav::Page::Capabilities);
  }

 private:
  app::Desktop& d_;
};

class WorkspacePage : public Page {
 public:
  // Both labels start without text; sync fills them in, so it has to run before the page has
  // anything to show.
  explicit WorkspacePage(app::Desktop& d) : back_(new BackLink(d)), title_(plain_label()) {
    setObjectName("page-workspace");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(32, 28, 32, 28);
    col->setSpacing(16);
    col->addWidget(back_);
    col->addWidget(title_);
    col->addStretch(1);
  }

  void sync(const app::Desktop& d) override {
    // A page with no root capability falls back to translate, so there is a title in either case.
    const auto root = nav::root_capability(d.page()).value_or(data::domain::Domain::translate);
    back_->setText(QStringLiteral("\u2190 ") + qtr("nav.capabilities"));
    ui::style::apply(back_, ui::style::LINK_MUTED);
    title_->setText(qs(data::domain::page_title(root)));
    // The object name follows the capability: this one title label is renamed as the page moves
    // from one workspace to another.
    title_->setObjectName(QStringLiteral("workspace-title-") + qs(data::domain::key(root)));
    ui::style::apply(title_, ui::style::PAGE_TITLE);
  }

 private:
  QLabel* back_;
  QLabel* title_;
};

}  // namespace

std::unique_ptr<Page> make_workspace(app::Desktop& d) { return std::make_unique<WorkspacePage>(d); }

}  // namespace vestral_desktop::views
