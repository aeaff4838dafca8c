// Keeps a list of row widgets in a layout (a box, or another layout with the box's insertWidget)
// in line with a list of keys: rows whose key stays are reused (and keep their state, focus and
// scroll), new keys get a row from the factory, rows whose key went are deleted, and the rows are
// put in the keys' order. Every list page uses it instead of rebuilding its rows.
#pragma once

#include <QBoxLayout>
#include <QWidget>
#include <functional>
#include <map>
#include <span>
#include <string>

namespace vestral_desktop::ui {

template <typename Row, typename Layout = QBoxLayout>
class KeyedRows {
 public:
  // Rows go into `layout` from index `first` on (a heading may stand before them).
  KeyedRows(Layout* layout, std::function<Row*(const std::string& key)> make, int first = 0)
      : layout_(layout), make_(std::move(make)), first_(first) {}

  // Returns the rows in key order. `keys` must not repeat a key.
  std::vector<Row*> sync(std::span<const std::string> keys) {
    std::map<std::string, Row*> kept;
    for (const std::string& k : keys) {
      auto it = rows_.find(k);
      if (it != rows_.end()) {
        kept.emplace(k, it->second);
        rows_.erase(it);
      }
    }
    for (auto& [key, row] : rows_) {
      layout_->removeWidget(row);
      delete row;
    }
    rows_ = std::move(kept);
    std::vector<Row*> ordered;
    ordered.reserve(keys.size());
    int index = first_;
    for (const std::string& k : keys) {
      Row*& row = rows_[k];
      if (!row) row = make_(k);
      if (layout_->indexOf(row) != index) {
        layout_->removeWidget(row);
        layout_->insertWidget(index, row);
      }
      ordered.push_back(row);
      ++index;
    }
    return ordered;
  }

  Row* find(const std::string& key) const {
    auto it = rows_.find(key);
    return it == rows_.end() ? nullptr : it->second;
  }
  size_t size() const { return rows_.size(); }

 private:
  Layout* layout_;
  std::function<Row*(const std::string&)> make_;
  int first_;
  std::map<std::string, Row*> rows_;
};

}  // namespace vestral_desktop::ui
