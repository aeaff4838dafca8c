// The sub-ability tab strip of a capability page with more than one sub-ability: one tab per
// shown row ("sub-tab-<id>"), the active one raised, a busy dot on the tabs whose work runs; a
// click switches the page's sub-ability through the workspace.
#pragma once

#include <QFrame>
#include <optional>
#include <vector>

#include "app/records.h"
#include "app/selection/rules.h"

class QHBoxLayout;
class QLabel;

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::views::capability {

class SubTab : public QFrame {
 public:
  SubTab(app::Desktop& d, app::selection::SubAbility row);
  void sync(bool active, bool busy);

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  app::Desktop& d_;
  app::selection::SubAbility row_;
  QLabel* label_;
  QWidget* dot_;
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
