/*
 * Keeps a row of tabs in step with the workspace's state. SubTabs::sync rebuilds the tabs when the
 * capability changes, then works out from the desktop which tab is active and which is busy and
 * hands both to SubTab::sync. A press goes the other way, to CapabilityOps, and leaves the tab's
 * look alone until the next sync.
 */
#include "views/capability/tabs.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include "app/capability/ops.h"
#include "app/capability/rows.h"
#include "app/core/desktop.h"
#include "app/selection/ops.h"
#include "app/write/ops.h"
#include "ui/styles.h"
#include "ui/styles/capability.h"
#include "ui/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views::capability {

namespace style = ui::style;

app::selection::SubSelection sub_selection(const app::Desktop& d) {
  const auto& s = d.get<app::SelectionOps>().state();
  return {.write_mode = d.get<app::WriteOps>().state().mode,
          .research_tab = s.research_tab,
          .voice_sub = s.voice_sub,
          .vision_tab = s.vision_tab,
          .media_sub = s.media_sub};
}

SubTab::SubTab(app::Desktop& d, app::selection::SubAbility row)
    : d_(d), row_(row), label_(plain_label()), dot_(new QWidget) {
  setObjectName(QStringLiteral("sub-tab-") + qs(row.id));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(5);
  h->addWidget(label_);
  dot_->setObjectName(QStringLiteral("sub-busy-") + qs(row.id));
  dot_->setFixedSize(6, 6);
  h->addWidget(dot_);
  setFocusPolicy(Qt::StrongFocus);
  ui::focus_ring(this, style::SUB_TAB.radius);
  ui::access::install();
}

// The constructor sets no text or style, so a tab is blank until its first sync.
void SubTab::sync(bool active, bool busy) {
  label_->setText(qtr(row_.label));
  setAccessibleName(label_->text());
  // active_ takes its new value before the notice goes out, so access_facts already reports it,
  // and an unchanged state sends none.
  if (std::exchange(active_, active) != active) ui::access::state_changed(this, false, true);
  style::apply(this, active ? style::SUB_TAB_ON : style::SUB_TAB);
  style::apply(label_,
               active ? style::Text{theme::INK, 14, 700} : style::Text{theme::MUTED_INK, 14});
  setCursor(active ? Qt::ArrowCursor : Qt::PointingHandCursor);
  style::apply(dot_, style::BUSY_DOT);
  dot_->setVisible(busy);
}

void SubTab::mouseReleaseEvent(QMouseEvent* e) {
  // A press dragged off the tab and released outside it selects nothing.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) access_press();
}

void SubTab::access_press() { d_.get<app::CapabilityOps>().select_sub(row_); }

void SubTab::keyPressEvent(QKeyEvent* e) {
  if (e->key() != Qt::Key_Space && e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)
    return QFrame::keyPressEvent(e);
  e->accept();
  access_press();
}

SubTabs::SubTabs(app::Desktop& d) : d_(d), strip_(new QFrame), row_(new QHBoxLayout(strip_)) {
  setObjectName("sub-tabs");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(strip_);
  outer->addStretch(1);
  strip_->setObjectName("sub-tab-strip");
  ui::access::set_tab_list(strip_);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(4);
}

void SubTabs::sync(const app::Desktop& d, data::domain::Domain root) {
  // root_ starts empty, so the first call builds the tabs whatever the domain.
  if (root_ != root) {
    root_ = root;
    for (SubTab* t : tabs_) {
      t->hide();
      t->setParent(nullptr);
      // Deletion waits for the event loop, so a tab still handling an event is not destroyed under
      // it; unparenting has already taken it out of the strip.
      t->deleteLater();
    }
    tabs_.clear();
    rows_ = app::selection::shown_subs(root);
    // A single row makes no tab: rows_ then holds one entry while tabs_ stays empty.
    if (rows_.size() > 1)
      for (const auto& r : rows_) {
        tabs_.push_back(new SubTab(d_, r));
        row_->addWidget(tabs_.back());
      }
  }
  setVisible(tabs_.size() > 1);
  if (tabs_.empty()) return;
  style::apply(strip_, style::SUB_TAB_STRIP);
  const auto sel = sub_selection(d);
  // Both vectors were filled in the same order, so rows_[i] describes tabs_[i].
  for (size_t i = 0; i < tabs_.size(); ++i)
    tabs_[i]->sync(app::selection::sub_is_active(rows_[i], sel),
                   app::capability::sub_busy(d, rows_[i].id));
}

}  // namespace vestral_desktop::views::capability
