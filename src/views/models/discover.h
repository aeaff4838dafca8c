// The discover side of the models page: the facet bar (task chips, search box, tier ladder,
// installed and sort dropdowns, the runnable toggle) over the engine's discover list grouped into
// family cards, five a page, with the pager and the loading, empty and error lines. Cards are
// keyed by their card key, so paging and filtering reuse the cards that stay.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/flow_layout.h"
#include "ui/keyed_rows.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::ui {
class CastShadow;
}  // namespace vestral_desktop::ui

namespace vestral_desktop::views::models {

class FamilyCard;
class Pager;
struct ModelsContext;

class DiscoverList : public QWidget {
 public:
  explicit DiscoverList(app::Desktop& d, QWidget* parent = nullptr);
  ~DiscoverList() override;
  void sync(const ModelsContext& ctx);

  uint64_t cards_made() const { return cards_made_; }

 private:
  void sync_facets();
  void place_panels();
  void show_panel(QWidget* panel, bool open);

  app::Desktop& d_;
  ui::FlowLayout* chips_;
  std::vector<std::string> chip_keys_;
  std::string chip_state_;
  QWidget* search_host_;
  QWidget* ladder_;
  std::array<QPushButton*, 5> ladder_segs_{};
  std::array<ui::CastShadow*, 5> ladder_shadows_{};
  QPushButton* installed_;
  QPushButton* runnable_;
  QPushButton* sort_;
  QPointer<QWidget> installed_panel_;
  std::array<QPushButton*, 3> installed_items_{};
  QPointer<QWidget> sort_panel_;
  std::array<QPushButton*, 4> sort_items_{};
  QLabel* error_;
  QVBoxLayout* cards_box_;
  std::unique_ptr<ui::KeyedRows<FamilyCard>> cards_;
  QLabel* empty_;
  Pager* pager_;
  uint64_t cards_made_ = 0;
};

}  // namespace vestral_desktop::views::models
