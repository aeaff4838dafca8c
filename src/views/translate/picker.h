// The language controls of the translation page: the source box, the swap button, the target box
// and the picker that opens upwards above the box of its side, with the search box, the automatic
// row, the model's common languages as chips and its full list grouped by letter. Persistent
// widgets synced from the translation state; every click calls one TranslateOps operation.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/core/desktop.h"
#include "data/translation.h"
#include "ui/flow_layout.h"
#include "ui/keyed_rows.h"

namespace vestral_desktop::views::translate {

// One selectable language row (or the automatic row): the primary name and an optional second
// line with the other name and the code.
class PickRow : public QPushButton {
 public:
  PickRow(const QString& id, std::function<void()> on_click);
  void sync(const QString& primary, const QString& secondary, bool selected);

 private:
  QLabel* primary_;
  QLabel* secondary_;
  bool selected_ = false;
  uint64_t look_ = 0;  // the theme the row was styled for
};

// The popup panel: lives on the window's top level so it can lie over every other layer.
class PickerPanel : public QWidget {
 public:
  PickerPanel(app::Desktop& d, QWidget* parent);
  void sync(const app::Desktop& d, const data::kb::TranslationMeta& meta, bool target_side);
  // Takes the height of what the panel shows at its width.
  void fit();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void refit();

  app::Desktop& d_;
  QVBoxLayout* column_;
  QWidget* browse_head_;  // automatic row, common heading and chips, "All {n}"
  PickRow* auto_row_;
  QLabel* common_heading_;
  QWidget* chips_box_;
  QLabel* all_heading_;
  QScrollArea* list_;
  QVBoxLayout* list_layout_;
  QLabel* none_;
  QPushButton* search_clear_;
  std::unique_ptr<ui::KeyedRows<QWidget>> rows_;
  std::unique_ptr<ui::KeyedRows<QPushButton, ui::FlowLayout>> chips_;
  bool side_ = false;
  uint64_t scrolled_for_ = 0;
  std::string last_query_;
  bool last_en_ = false;
  const data::kb::TranslationMeta* last_meta_ = nullptr;
  uint64_t last_revision_ = ~uint64_t(0);
  uint64_t last_look_ = ~uint64_t(0);
};

class LangControls : public QWidget {
 public:
  explicit LangControls(app::Desktop& d);
  ~LangControls() override;
  void sync(const app::Desktop& d, const data::kb::TranslationMeta& meta);

 protected:
  void hideEvent(QHideEvent* e) override;

 private:
  QPushButton* make_box(const QString& id, bool target_side);
  void place_panel(const app::Desktop& d);

  app::Desktop& d_;
  QPushButton* src_box_;
  QPushButton* swap_;
  QPushButton* tgt_box_;
  QPointer<PickerPanel> panel_;
};

}  // namespace vestral_desktop::views::translate
