// The sub-ability tab strip of a capability page with more than one sub-ability: one tab per
// shown row ("sub-tab-<id>"), the active one raised, a busy dot on the tabs whose work runs; a
// click switches the page's sub-ability through the workspace.
#pragma once

#include <QFrame>
#include <optional>
#include <vector>

#include "app/core/records.h"
#include "app/selection/rules.h"
#include "ui/access.h"

class QHBoxLayout;
class QLabel;

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::views::capability {

// A tab stop; Space or Enter selects it as a click does. Screen readers hear a page tab.
class SubTab : public QFrame, public ui::access::Control {
 public:
  SubTab(app::Desktop& d, app::selection::SubAbility row);
  void sync(bool active, bool busy);
  ui::access::Facts access_facts() const override {
    return {.role = QAccessible::PageTab, .selectable = true, .selected = active_};
  }
  void access_press() override;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  app::Desktop& d_;
  app::selection::SubAbility row_;
  QLabel* label_;
  QWidget* dot_;
  bool active_ = false;
};

class SubTabs : public QWidget {
 public:
  explicit SubTabs(app::Desktop& d);
  // Shows the strip of `root` when it has more than one row; hides itself otherwise.
  void sync(const app::Desktop& d, data::domain::Domain root);

 private:
  app::Desktop& d_;
  QFrame* strip_;
  QHBoxLayout* row_;
  std::optional<data::domain::Domain> root_;
  std::vector<SubTab*> tabs_;
  std::vector<app::selection::SubAbility> rows_;
};

app::selection::SubSelection sub_selection(const app::Desktop& d);

}  // namespace vestral_desktop::views::capability
