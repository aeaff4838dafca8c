// The capabilities page: nine capability cards, three per row; a card whose capability the engine
// does not offer is dimmed and inert.
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/capability/rules.h"
#include "app/core/records.h"
#include "app/defaults/ops.h"
#include "ui/access.h"
#include "ui/assets.h"
#include "ui/cards.h"
#include "ui/styles.h"
#include "ui/widgets.h"
#include "views/page_table.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

// Returns a view, not a copy: either the caller's own characters, which must outlive the result,
// or a literal that lives as long as the program.
std::string_view icon_or_fallback(std::string_view path) {
  return assets::load(path) ? path : std::string_view("icons/frame.svg");
}

// A rounded 40 px square behind a 20 px icon, centred by the offset (40 - 20) / 2 = 10. The
// background colour is picked at each paint, but the icon keeps the colour it was last given, so
// it needs sync() to follow a change.
class IconTile : public QWidget {
 public:
  explicit IconTile(std::string_view icon) : icon_(new assets::Icon(icon, 20, this)) {
    setFixedSize(40, 40);
    icon_->move(10, 10);
  }
  void sync() { icon_->set_color(theme::PRIMARY.pick()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect(), 12, 12);
    p.fillPath(path, theme::ACCENT_TINT.pick());
  }

 private:
  assets::Icon* icon_;
};

// A tab stop while its capability is offered: Space or Enter opens it as a click does.
class CapCardView : public ui::Card, public ui::access::Control {
 public:
  // Builds the card with empty texts; the first sync() fills them and decides whether the card can
  // be opened.
  CapCardView(app::Desktop& d, const app::capability::CapCard& card) : d_(d), card_(card) {
    setObjectName(QStringLiteral("cap-card-") +
                  (card.target ? qs(data::domain::key(*card.target)) : QStringLiteral("general")));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    tile_ = new IconTile(icon_or_fallback(card.icon));
    top->addWidget(tile_);
    name_ = ui::trunc_block({});
    name_->setFont(theme::ui_font(16, 700));
    name_->set_color(theme::INK);
    top->addWidget(name_, 1);
    col->addLayout(top);
    desc_ = ui::trunc_block({});
    desc_->setFont(theme::ui_font(14));
    desc_->set_color(theme::MUTED_INK);
    col->addWidget(desc_);
    open_ = ui::trunc_block({});
    open_->setFont(theme::ui_font(14, 700));
    open_->set_color(theme::PRIMARY_ACTIVE);
    col->addWidget(open_);
    // The effect covers the card with all its children, so one opacity value dims icon and texts
    // together.
    opacity_ = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(opacity_);
    ui::access::install();
    ui::focus_ring(this, 14);
  }

  ui::access::Facts access_facts() const override {
    return {.role = QAccessible::Button, .disabled = !enabled_};
  }
  // Keyboard presses arrive here too, so the check on enabled_ must stay even though a dimmed card
  // takes no focus by Tab.
  void access_press() override {
    if (enabled_) d_.navigate(card_.page);
  }

  void sync(const app::Desktop& d) {
    // Computed before anything else: the link text, opacity, cursor, focus policy and hover border
    // below all derive from it.
    enabled_ = app::capability::cap_card_enabled(card_, d.get<app::DefaultsOps>().state().table);
    const QString name = qs(app::capability::cap_card_name(card_));
    setAccessibleName(name);
    name_->set_text(name);
    desc_->set_text(qtr(card_.desc_key));
    // A no-break space instead of an empty text keeps the line's height, so a dimmed card is laid
    // out like an offered one.
    open_->set_text(enabled_ ? qtr("caps.open") : QStringLiteral("\u00a0"));
    tile_->sync();
    opacity_->setOpacity(enabled_ ? 1.0 : 0.55);
    setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(enabled_ ? Qt::StrongFocus : Qt::NoFocus);
    // Reads the text back from desc_, so it has to come after desc_->set_text above.
    setAccessibleDescription(desc_->text());
    set_hover_border(enabled_ ? std::optional(ui::style::CAP_CARD_HOVER) : std::nullopt);
    setProperty("enabled_card", enabled_);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The release must fall inside the card: pressing, dragging off and letting go elsewhere opens
    // nothing.
    if (enabled_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
      d_.navigate(card_.page);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() != Qt::Key_Space && e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)
      return ui::Card::keyPressEvent(e);
    // Accepted even while the card is dimmed, so the key does not travel on to the parent widget.
    e->accept();
    access_press();
  }

 private:
  app::Desktop& d_;
  app::capability::CapCard card_;
  IconTile* tile_;
  fit_text::FitText* name_;
  fit_text::FitText* desc_;
  fit_text::FitText* open_;
  QGraphicsOpacityEffect* opacity_;
  // False until the first sync(), so a card that was never synced ignores clicks and keys.
  bool enabled_ = false;
};

class CapabilitiesPage : public FramePage {
 public:
  explicit CapabilitiesPage(app::Desktop& d)
      : FramePage(nav::Page::Capabilities, "caps.title", "caps.subtitle", 1264) {
    auto* grid_host = new QWidget;
    auto* grid = new QGridLayout(grid_host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(20);
    const auto& cards = app::capability::cap_cards();
    // Fills row by row: index 4 lands in row 4 / 3 = 1, column 4 % 3 = 1.
    for (size_t i = 0; i < cards.size(); ++i) {
      auto* c = new CapCardView(d, cards[i]);
      cards_.push_back(c);
      grid->addWidget(c, int(i / 3), int(i % 3));
    }
    // Equal stretch shares spare width evenly among the three columns.
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    column()->insertWidget(1, grid_host);
  }
  void sync(const app::Desktop& d) override {
    FramePage::sync(d);
    for (CapCardView* c : cards_) c->sync(d);
  }

 private:
  // Plain pointers for sync() only; the grid's host widget is the cards' Qt parent and deletes
  // them.
  std::vector<CapCardView*> cards_;
};

}  // namespace

std::unique_ptr<Page> make_capabilities(app::Desktop& d) {
  return std::make_unique<CapabilitiesPage>(d);
}

}  // namespace vestral_desktop::views
