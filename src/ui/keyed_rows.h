// Keeps a list of row widgets in a layout (a box, or another layout with the box's insertWidget)
// in line with a list of keys: rows whose key stays are reused (and keep their state, focus and
// scroll), new keys get a row from the factory, rows whose key went are deleted, and the rows are
// put in the keys' order. Every list page uses it instead of rebuilding its rows.
//
// A list whose keys change wholesale (a search that swaps every family on the page) can give a
// `rekey` function: a row whose key went is then handed to a new key in place, keeping its
// widgets and its place in the layout, and only the rows left over are deleted. The row's own
// sync must then set everything that depends on its key.
#pragma once

#include <QBoxLayout>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vestral_desktop::ui {

template <typename Row, typename Layout = QBoxLayout>
class KeyedRows {
 public:
  using Make = std::function<Row*(const std::string& key)>;
  using Rekey = std::function<void(Row* row, const std::string& key)>;

  // Rows go into `layout` from index `first` on (a heading may stand before them).
  KeyedRows(Layout* layout, Make make, int first = 0, Rekey rekey = {})
      : layout_(layout), make_(std::move(make)), rekey_(std::move(rekey)), first_(first) {}

  // Returns the rows in key order. A key given again (lists from outside can name one thing
  // twice) gets a row of its own each time, made and rekeyed with the key as given.
  std::vector<Row*> sync(std::span<const std::string> given) {
    std::vector<std::string> keys(given.begin(), given.end());
    std::map<std::string, size_t> times;
    for (std::string& k : keys)
      if (const size_t n = times[k]++) k += '\x1f' + std::to_string(n);
    std::map<std::string, Row*> kept;
    size_t fresh = 0;
    for (const std::string& k : keys) {
      auto it = rows_.find(k);
      if (it != rows_.end()) {
        kept.emplace(k, it->second);
        rows_.erase(it);
      } else {
        ++fresh;
      }
    }
    // The rows whose key went, in layout order, so a reused row mostly keeps its place.
    std::vector<std::pair<int, Row*>> spare;
    for (auto& [key, row] : rows_) spare.emplace_back(layout_->indexOf(row), row);
    std::ranges::sort(spare, {}, &std::pair<int, Row*>::first);
    const size_t reused = rekey_ ? std::min(fresh, spare.size()) : 0;
    for (size_t i = reused; i < spare.size(); ++i) {
      layout_->removeWidget(spare[i].second);
      delete spare[i].second;
    }
    rows_ = std::move(kept);
    std::vector<Row*> ordered;
    ordered.reserve(keys.size());
    int index = first_;
    size_t next_spare = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      Row*& row = rows_[keys[i]];
      if (!row && next_spare < reused) {
        row = spare[next_spare++].second;
        rekey_(row, given[i]);
      }
      if (!row) row = make_(given[i]);
      // A row already in its place is the layout's item there: asking the layout for the row's
      // index instead walks the layout, once per row.
      QLayoutItem* there = index < layout_->count() ? layout_->itemAt(index) : nullptr;
      if (!there || there->widget() != row) {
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
  Make make_;
  Rekey rekey_;
  int first_;
  std::map<std::string, Row*> rows_;
};

}  // namespace vestral_desktop::ui
