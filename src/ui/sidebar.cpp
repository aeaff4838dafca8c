/*
 * Builds and paints the window's navigation column and turns clicks, keys and assistive presses
 * into page requests. The constructor makes one entry for each row of two fixed tables, then the
 * avatar, and gives each of them a copy of the same callback. Activating an entry only calls that
 * callback and leaves the highlight alone. The highlight moves when the owner calls `sync` with
 * the new page, which is handed down to the entries and the avatar. They compare it with what they
 * last showed and repaint only on a difference.
 */
#include "ui/sidebar.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <array>

#include "texts/i18n.h"
#include "ui/assets.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace vestral_desktop::route {

namespace {
// The order here is the order on screen. Each label key serves twice: it is looked up for the
// visible text and also becomes the entry's object name.
constexpr std::array<NavItem, 4> TOP{{
    {"icons/orvalis-home.svg", "nav.engine", nav::Page::Engine},
    {"icons/frame.svg", "nav.capabilities", nav::Page::Capabilities},
    {"icons/inbox.svg", "nav.models", nav::Page::Models},
    {"icons/bot.svg", "nav.finetune", nav::Page::Finetune},
}};
constexpr std::array<NavItem, 2> BOTTOM{{
    {"icons/globe.svg", "nav.integrations", nav::Page::Integrations},
    {"icons/settings.svg", "nav.settings", nav::Page::Settings},
}};
}  // namespace

// The span points into an array with static storage, so a caller may keep it for the life of the
// program.
std::span<const NavItem> top_items() { return TOP; }
std::span<const NavItem> bottom_items() { return BOTTOM; }

}  // namespace vestral_desktop::route

namespace vestral_desktop::sidebar {

namespace {

constexpr theme::Pair LINE{theme::hex("#00000012"), theme::hex("#ffffff1f")};
constexpr theme::Pair HOVER{theme::hex("#00000010"), theme::hex("#ffffff14")};

// The length is passed along because a string_view need not end in a null byte. The QString holds
// its own copy.
QString text_of(std::string_view key) {
  const std::string_view t = i18n::tr(key);
  return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

// The key itself, untranslated, so an object name stays the same in every language.
QString key_name(std::string_view key) {
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// The selected tint, or the hover tint under the pointer; nothing otherwise.
void paint_background(QWidget* w, bool selected) {
  QColor fill;
  if (selected)
    fill = theme::ACCENT_TINT.pick();
  else if (w->underMouse())
    fill = HOVER.pick();
  else
    return;
  // Opened only once there is something to fill, and closed when this function returns. The
  // callers then open a painter of their own, and a widget takes only one active painter at a
  // time.
  QPainter p(w);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(w->rect()), 10, 10);
}

bool left_click_inside(QWidget* w, QMouseEvent* e) {
  return e->button() == Qt::LeftButton && w->rect().contains(e->position().toPoint());
}

bool activates(const QKeyEvent* e) {
  return e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

// Tab reaches the entries like any control, with the kit's ring inside their rounded tint.
void make_tab_stop(QWidget* w) {
  ui::access::install();
  w->setFocusPolicy(Qt::StrongFocus);
  ui::focus_ring(w, 10);
}

class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedSize(48, 1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), LINE.pick()); }
};

}  // namespace

// A page that is no workspace comes back unchanged. One that stands in neither table, such as
// Account, then highlights no entry.
nav::Page normalise(nav::Page page) {
  return nav::is_workspace(page) ? nav::Page::Capabilities : page;
}

std::string_view tooltip_key(const route::NavItem& item) {
  return item.label_key == "nav.finetune" ? std::string_view("nav.finetune_full") : item.label_key;
}

QString avatar_text(const Account& account) {
  if (!account.signed_in || account.email.isEmpty()) return QStringLiteral("\u00b7");
  // QString counts UTF-16 units, and a character outside the basic plane takes two. Cutting after
  // one would leave half a character; the size test covers a lone first half with nothing after
  // it.
  const qsizetype n = account.email.front().isHighSurrogate() && account.email.size() > 1 ? 2 : 1;
  return account.email.left(n).toUpper();
}

QString avatar_tip(const Account& account) {
  if (!account.signed_in) return text_of("account.footer.signin");
  // "ab@c" finds 2 and gives "ab". Without an "@" the whole text is the tip, so a signed-in
  // account with an empty address has an empty tip.
  const qsizetype at = account.email.indexOf(QLatin1Char('@'));
  return at < 0 ? account.email : account.email.left(at);
}

NavEntry::NavEntry(const route::NavItem& item, Navigate navigate, QWidget* parent)
    : QWidget(parent), item_(item), navigate_(std::move(navigate)) {
  setObjectName(key_name(item.label_key));
  setFixedSize(48, 48);
  setCursor(Qt::PointingHandCursor);
  // Asks Qt for the HoverEnter and HoverLeave events that event() answers with a repaint.
  setAttribute(Qt::WA_Hover);
  make_tab_stop(this);
  sync(std::nullopt);
}

void NavEntry::sync(std::optional<nav::Page> page) {
  // An empty optional equals no page, so nullopt leaves the entry unselected.
  const bool selected = item_.page == page;
  QString label = text_of(item_.label_key);
  // Set ahead of the early return, since the tooltip can come from a different key than the label
  // and so change without it.
  ui::access::set_tip(this, text_of(tooltip_key(item_)));
  if (selected == selected_ && label == label_) return;
  const bool selection_changed = selected != selected_;
  selected_ = selected;
  label_ = std::move(label);
  setAccessibleName(label_);
  // Told only after `selected_` holds the new value, because access_facts() reads that field.
  if (selection_changed) ui::access::state_changed(this, false, true);
  update();
}

ui::access::Facts NavEntry::access_facts() const {
  return {.role = QAccessible::PageTab, .selectable = true, .selected = selected_};
}

void NavEntry::access_press() {
  // Calling an empty std::function throws, hence the test.
  if (navigate_) navigate_(item_.page);
}

void NavEntry::keyPressEvent(QKeyEvent* e) {
  if (!activates(e)) return QWidget::keyPressEvent(e);
  e->accept();
  access_press();
}

bool NavEntry::event(QEvent* e) {
  if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
  return QWidget::event(e);
}

void NavEntry::mouseReleaseEvent(QMouseEvent* e) {
  if (left_click_inside(this, e) && navigate_) navigate_(item_.page);
}

void NavEntry::paintEvent(QPaintEvent*) {
  paint_background(this, selected_);
  const QColor ink = (selected_ ? theme::PRIMARY : theme::MUTED_INK).pick();
  const QFont font = theme::ui_font(10, selected_ ? 600 : 400);
  const QFontMetricsF fm(font);
  // Icon, gap and text line are centred as one block. With a text height of 14 the total is 38 and
  // the top is 5: the icon fills 5 to 25 and the label starts at 29.
  const double total = 20 + 4 + fm.height();
  const double top = (height() - total) / 2;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPixmap icon = assets::icon_pixmap(item_.icon, ink, 20, devicePixelRatioF());
  p.drawPixmap(QPointF((width() - 20) / 2.0, top), icon);
  p.setPen(ink);
  p.setFont(font);
  p.drawText(QRectF(0, top + 24, width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop, label_);
}

AccountAvatar::AccountAvatar(Navigate navigate, QWidget* parent)
    : QWidget(parent), navigate_(std::move(navigate)) {
  setObjectName(QStringLiteral("nav-account"));
  setFixedSize(48, 48);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  make_tab_stop(this);
  sync(std::nullopt, {});
}

void AccountAvatar::sync(std::optional<nav::Page> page, const Account& account) {
  const bool selected = page == nav::Page::Account;
  QString text = avatar_text(account);
  const QString tip = avatar_tip(account);
  ui::access::set_tip(this, tip);
  // The disc shows one letter or a dot; a listener hears the address or the sign-in text.
  if (accessibleName() != tip) setAccessibleName(tip);
  // The tip and accessible name are already up to date here: two addresses with the same first
  // letter give equal `text_` and need no repaint.
  if (selected == selected_ && text == text_) return;
  const bool selection_changed = selected != selected_;
  selected_ = selected;
  text_ = std::move(text);
  if (selection_changed) ui::access::state_changed(this, false, true);
  update();
}

ui::access::Facts AccountAvatar::access_facts() const {
  return {.role = QAccessible::PageTab, .selectable = true, .selected = selected_};
}

void AccountAvatar::access_press() {
  if (navigate_) navigate_(nav::Page::Account);
}

void AccountAvatar::keyPressEvent(QKeyEvent* e) {
  if (!activates(e)) return QWidget::keyPressEvent(e);
  e->accept();
  access_press();
}

bool AccountAvatar::event(QEvent* e) {
  if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
  return QWidget::event(e);
}

void AccountAvatar::mouseReleaseEvent(QMouseEvent* e) {
  if (left_click_inside(this, e) && navigate_) navigate_(nav::Page::Account);
}

void AccountAvatar::paintEvent(QPaintEvent*) {
  paint_background(this, selected_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Centred in the 48 px square: 9 + 30 + 9. The background tint stays visible around it.
  const QRectF disc(9, 9, 30, 30);
  p.setPen(Qt::NoPen);
  p.setBrush(theme::coral_grad().brush(disc));
  p.drawEllipse(disc);
  p.setPen(QColor(Qt::white));
  p.setFont(theme::ui_font(14, 700));
  p.drawText(disc, Qt::AlignCenter, text_);
}

Sidebar::Sidebar(Navigate navigate, QWidget* parent) : QWidget(parent) {
  // Screen readers hear the entries as the tabs of one named list, the current page selected.
  ui::access::set_tab_list(this, text_of("nav.sidebar"));
  setFixedWidth(56);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  // Its gradient covers every pixel opaquely: the window's backdrop is not painted under it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Its parts are made inside it: one moved in later would have its style handed down again.
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 12, 0, 12);
  v->setSpacing(4);
  v->addWidget(new ui::BrandLogo(34, this), 0, Qt::AlignHCenter);
  v->addSpacing(8);
  auto add = [&](std::span<const route::NavItem> items) {
    for (const auto& item : items) {
      // The callback is copied, not moved, as each later entry and the avatar need it too. The
      // sidebar is the Qt parent and deletes the entries; `entries_` only points at them.
      auto* e = new NavEntry(item, navigate, this);
      entries_.push_back(e);
      v->addWidget(e, 0, Qt::AlignHCenter);
    }
  };
  add(route::top_items());
  v->addWidget(new Divider(this), 0, Qt::AlignHCenter);
  add(route::bottom_items());
  // Takes up the spare height, which pushes the avatar to the bottom.
  v->addStretch(1);
  avatar_ = new AccountAvatar(navigate, this);
  v->addWidget(avatar_, 0, Qt::AlignHCenter);
}

void Sidebar::sync(nav::Page page, const Account& account) {
  if (const QString name = text_of("nav.sidebar"); accessibleName() != name)
    setAccessibleName(name);
  // Only the entries get the normalised page. The avatar compares the page as it is with Account.
  const nav::Page shown = normalise(page);
  for (auto* e : entries_) e->sync(shown);
  avatar_->sync(page, account);
}

void Sidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r(rect());
  // Has to fill the whole rectangle, since Qt clears nothing beneath an opaque widget. It also has
  // to come before the edge line, which it would otherwise paint over.
  p.fillRect(r, theme::sidebar_grad().brush(r));
  // The line is the column's own last pixel column, inside the 56 px it is given.
  p.fillRect(QRectF(r.width() - 1, 0, 1, r.height()), LINE.pick());
}

}  // namespace vestral_desktop::sidebar
