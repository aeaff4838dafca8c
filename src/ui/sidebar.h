// The narrow column at the window's left edge: logo, the navigation entries (four on top, two
// below a divider) and the account avatar at the bottom. The shell owns the page and the
// sign-in state and calls `sync` on each render; clicks go to its navigate callback.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "nav/page.h"
#include "ui/access.h"

namespace vestral_desktop::assets {
class Icon;
}
namespace vestral_desktop::ui {
class BrandLogo;
}

namespace vestral_desktop::route {

struct NavItem {
  std::string_view icon;  // asset path
  std::string_view label_key;
  nav::Page page;
};

std::span<const NavItem> top_items();
std::span<const NavItem> bottom_items();

}  // namespace vestral_desktop::route

namespace vestral_desktop::sidebar {

// Called with the target page on a click. The shell binds it through a guard (a QPointer to its
// state) so that a click arriving after the state is gone does nothing.
using Navigate = std::function<void(nav::Page page)>;

// Capability workspaces highlight the capabilities entry.
nav::Page normalise(nav::Page page);
std::string_view tooltip_key(const route::NavItem& item);

struct Account {
  bool signed_in = false;
  QString email;
};
// The disc's text: the upper-cased first character of the address, else "·". The account
// page's avatar uses the same rule.
QString avatar_text(const Account& account);
// The address before its first "@" when signed in, else the sign-in text.
QString avatar_tip(const Account& account);

// One navigation entry, named by its label key. A tab stop: Space or Enter opens its page.
class NavEntry : public QWidget, public ui::access::Control {
 public:
  NavEntry(const route::NavItem& item, Navigate navigate, QWidget* parent = nullptr);
  // `page` is already normalised; none selects nothing.
  void sync(std::optional<nav::Page> page);
  bool selected() const { return selected_; }
  QString label() const { return label_; }
  ui::access::Facts access_facts() const override;
  void access_press() override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool event(QEvent*) override;

 private:
  route::NavItem item_;
  Navigate navigate_;
  bool selected_ = false;
  QString label_;
};

// The account disc at the bottom, "nav-account"; a tab stop like the entries.
class AccountAvatar : public QWidget, public ui::access::Control {
 public:
  explicit AccountAvatar(Navigate navigate, QWidget* parent = nullptr);
  // `page` is the page on screen, not normalised.
  void sync(std::optional<nav::Page> page, const Account& account);
  bool selected() const { return selected_; }
  QString text() const { return text_; }
  ui::access::Facts access_facts() const override;
  void access_press() override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool event(QEvent*) override;

 private:
  Navigate navigate_;
  bool selected_ = false;
  QString text_;
};

class Sidebar : public QWidget {
 public:
  explicit Sidebar(Navigate navigate, QWidget* parent = nullptr);
  // Brings selection, texts and tooltips in line with the page, the account and the language.
  void sync(nav::Page page, const Account& account);

  std::span<NavEntry* const> entries() const { return entries_; }
  AccountAvatar* avatar() const { return avatar_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<NavEntry*> entries_;
  AccountAvatar* avatar_;
};

}  // namespace vestral_desktop::sidebar
