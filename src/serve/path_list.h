// The result files of a generation job, kept in one buffer. A job record may name its saved files
// by the thousand; a string apiece cost an allocation to make each and another to free each when
// the result was replaced, where this list costs two.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace image_events {

class PathList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    const_iterator(const PathList* list, size_t at) : list_(list), at_(at) {}
    std::string_view operator*() const { return (*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    const PathList* list_ = nullptr;
    size_t at_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;

  PathList() = default;
  PathList(std::initializer_list<std::string_view> paths) {
    for (const std::string_view p : paths) push_back(p);
  }

  // Room for `count` paths of `bytes` characters in all, so that filling the list allocates once.
  void reserve(size_t count, size_t bytes) {
    ends_.reserve(count);
    chars_.reserve(bytes);
  }
  void push_back(std::string_view path) {
    chars_.append(path);
    ends_.push_back(chars_.size());
  }

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const {
    const size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(chars_).substr(from, ends_[i] - from);
  }
  std::string_view front() const { return (*this)[0]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // The same paths in the same order: the same characters ending at the same places.
  bool operator==(const PathList&) const = default;

 private:
  std::string chars_;         // every path, one after another
  std::vector<size_t> ends_;  // where each path ends in `chars_`
};

}  // namespace image_events
