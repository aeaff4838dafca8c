// The "⋯" menus of the model rows. `RowMenu` is the trigger and, while the models page's one
// popup names its key, the popup: a frame laid on the window's click-away layer (so a click
// anywhere else closes it; a click on a trigger reaches that trigger, which closes its own popup
// or opens its own in place of another's), right-aligned with the trigger, dropping down or up. The
// menu builders fill the frame for the four kinds of rows: catalog models, fine-tuned models,
// imported models (with the capability editor) and unrecognised model folders.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "app/models/rules.h"

class QFrame;
class QPushButton;
class QVBoxLayout;

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::views::models {

struct ModelsContext;

class RowMenu : public QWidget {
 public:
  explicit RowMenu(app::Desktop& d, QWidget* parent = nullptr);
  ~RowMenu() override;
  using Fill = std::function<void(QVBoxLayout* col)>;
  // `fill` lays the rows into the popup's column while it is open.
  void sync(const std::string& popup_key, const std::string& trigger_id, bool opens_up,
            const Fill& fill);
  // The row has no menu: nothing shows, and an open popup of it goes.
  void clear();
  // Screen readers hear the trigger as the menu of `model` (the name the row shows), not as the
  // lone "⋯" every row's trigger shows.
  void name_for(std::string_view model);

 private:
  void place();
  app::Desktop& d_;
  QPushButton* trigger_;
  QPointer<QFrame> popup_;
  QVBoxLayout* col_ = nullptr;
  bool opens_up_ = false;
  uint64_t look_ = ~uint64_t(0);
};

// The popups' contents, one per kind of row.
RowMenu::Fill catalog_menu(app::Desktop& d, const ModelsContext& ctx, const std::string& scope,
                           data::domain::Domain cap, const data::CatalogModel& m);
RowMenu::Fill ft_menu(app::Desktop& d, const ModelsContext& ctx, data::domain::Domain cap,
                      const app::models::LocalEntry& m);
RowMenu::Fill imported_menu(app::Desktop& d, const ModelsContext& ctx, data::domain::Domain cap,
                            const app::models::LocalEntry& m);
RowMenu::Fill orphan_menu(app::Desktop& d, const data::CatalogModel& m);

// Ids and keys of the menus ("more-{scope}-{cap}-{id}" and its trigger).
std::string catalog_popup_key(const std::string& scope, data::domain::Domain cap,
                              const std::string& id);

// The controls at the right of a card or variant row. `Slots`: in fixed slots, the primary
// control, the menu trigger and an empty slot, each keeping its width when it is empty. `Tight`
// (the flat rows of the user's own models): the two controls side by side at their own widths.
class ActionSlot;
class ActionCluster : public QWidget {
 public:
  enum class Fit { Slots, Tight };
  explicit ActionCluster(app::Desktop& d, Fit fit = Fit::Slots, QWidget* parent = nullptr);
  ActionSlot* action() const { return action_; }
  RowMenu* menu() const { return menu_; }

 private:
  ActionSlot* action_;
  RowMenu* menu_;
};

}  // namespace vestral_desktop::views::models
