// The capability page frame: the way back to the capabilities, the page title with the
// subtitle of the shown feature, the sub-ability tabs, and the workspace card with the model bar,
// the banners, the note that the feature cannot run here, the clear row and the feature body.
// One widget per page root; the feature it shows follows the page's sub-page fields.
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <initializer_list>
#include <map>
#include <vector>

#include "app/capability/rows.h"
#include "app/capability/rules.h"
#include "app/catalog/ops.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/kb/ops.h"
#include "app/logs/ops.h"
#include "app/selection/ops.h"
#include "app/write/ops.h"
#include "ui/cards.h"
#include "ui/styles.h"
#include "ui/styles/capability.h"
#include "ui/widgets.h"
#include "views/capability/banners.h"
#include "views/capability/bodies.h"
#include "views/capability/model_bar.h"
#include "views/capability/tabs.h"
#include "views/capability/widgets.h"
#include "views/page_table.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

// Puts the tab stops inside each of `parts` right after `after` in the window's focus chain, part
// after part, each part's stops in the order they had: Tab then follows the page down, where
// parts built or rebuilt after the ones below them would otherwise come last.
void chain_after(QWidget* after, std::initializer_list<QWidget*> parts) {
  QWidget* prev = after;
  for (QWidget* part : parts) {
    std::vector<QWidget*> stops;
    for (QWidget* w = part->nextInFocusChain(); w && w != part; w = w->nextInFocusChain())
      if (part->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
        stops.push_back(w);
    for (QWidget* w : stops) {
      QWidget::setTabOrder(prev, w);
      prev = w;
    }
  }
}

namespace style = ui::style;
namespace ws = app::capability;
using data::domain::Domain;

class BackLink : public QLabel {
 public:
  explicit BackLink(app::Desktop& d) : d_(d) {
    setObjectName("cap-back");
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::TabFocus);
    ui::focus_ring(this, 4);
  }
  // The muted text, or the accent text while the pointer is over it.
  void restyle() { style::apply(this, underMouse() ? style::CAP_BACK_HOVER : style::CAP_BACK); }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
      d_.navigate(nav::Page::Capabilities);
  }
  void enterEvent(QEnterEvent* e) override {
    QLabel::enterEvent(e);
    restyle();
  }
  void leaveEvent(QEvent* e) override {
    QLabel::leaveEvent(e);
    restyle();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)
      d_.navigate(nav::Page::Capabilities);
    else
      QLabel::keyPressEvent(e);
  }

 private:
  app::Desktop& d_;
};

// What the frame's pieces read; equal keys paint the same page.
struct FrameKey {
  uint64_t look = 0;
  nav::Page page{};
  uint64_t selection = 0, engine = 0, downloads = 0, catalog = 0, defaults = 0, write = 0, logs = 0,
           kb = 0;
  // Which sub-tabs show a busy dot: those follow features the revisions above do not cover.
  uint64_t busy = 0;
  bool operator==(const FrameKey&) const = default;
};

uint64_t busy_mask(const app::Desktop& d) {
  uint64_t mask = 0, bit = 1;
  for (const auto& row : app::capability::busy_rows()) {
    if (row.busy(d)) mask |= bit;
    bit <<= 1;
  }
  return mask;
}

class CapabilityPage : public Page {
 public:
  explicit CapabilityPage(app::Desktop& d)
      : d_(d),
        back_(new BackLink(d)),
        head_(ui::page_head({}, {})),
        tabs_(new capability::SubTabs(d)),
        card_(ui::card()),
        bar_(new capability::ModelBar(d)),
        banners_(new capability::Banners(d)),
        unavailable_(plain_label()),
        clear_row_(new QWidget),
        bodies_(new ui::FitStack) {
    setObjectName("page-workspace");
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(32, 28, 32, 28);
    auto* inner = new QWidget;
    inner->setMaximumWidth(1264);
    outer->addWidget(inner);
    column_ = new QVBoxLayout(inner);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(20);

    auto* head = new QVBoxLayout;
    head->setSpacing(8);
    auto* back_row = new QHBoxLayout;
    back_row->addWidget(back_);
    back_row->addStretch(1);
    head->addLayout(back_row);
    head->addWidget(head_);
    column_->addLayout(head);
    column_->addWidget(tabs_);

    auto* stack = new QVBoxLayout(card_);
    stack->setContentsMargins(20, 16, 20, 20);
    stack->setSpacing(12);
    stack->addWidget(bar_);
    stack->addWidget(banners_);
    unavailable_->setObjectName("cap-unavailable");
    unavailable_->setWordWrap(true);
    stack->addWidget(unavailable_);
    clear_row_->setObjectName("cap-clear-row");
    clear_layout_ = new QHBoxLayout(clear_row_);
    clear_layout_->setContentsMargins(16, 16, 16, 0);
    clear_layout_->setSpacing(8);
    clear_layout_->addStretch(1);
    stack->addWidget(clear_row_);
    stack->addWidget(bodies_, 1);
    card_->setObjectName("cap-card");
    column_->addWidget(card_);
    column_->addStretch(1);
  }

  void sync(const app::Desktop& d) override {
    if (!nav::is_workspace(d.page())) return;
    const auto& sel = d.get<app::SelectionOps>().state();
    const FrameKey key{d.look_revision(),
                       d.page(),
                       d.get<app::SelectionOps>().revision(),
                       d.get<app::EngineOps>().revision(),
                       d.get<app::DownloadsOps>().revision(),
                       d.get<app::CatalogOps>().revision(),
                       d.get<app::DefaultsOps>().revision(),
                       d.get<app::WriteOps>().revision(),
                       d.get<app::LogsOps>().revision(),
                       d.get<app::KbOps>().revision(),
                       busy_mask(d)};
    // Safe mode counts its minutes down at every render; everything else waits for a change.
    const auto& status = d.get<app::EngineOps>().state().status;
    const bool ticking = status && status->safe_mode && status->safe_mode->until_ms;
    if (key == key_ && !ticking) {
      // Feature bodies and the clear button follow their feature's own state, which the key
      // does not cover; each is cheap when nothing changed.
      sync_feature(d);
      return;
    }
    key_ = key;

    const Domain root = ws::page_root(nav::root_capability(d.page()).value_or(Domain::translate));
    const ws::SubPages sub{sel.voice_sub, sel.media_sub, sel.vision_tab, sel.research_tab};
    const Domain feature = ws::feature_of(root, sub);
    const bool convo = ws::is_convo_page(root, feature, sub);

    back_->setText(qtr("cap.back"));
    back_->restyle();
    head_->title()->set_text(qs(data::domain::page_title(root)));
    head_->title()->setObjectName(QStringLiteral("workspace-title-") + qs(ws::display_key(root)));
    head_->subtitle()->set_text(qtr(ws::subtitle_key(feature)));
    tabs_->sync(d, root);
    bar_->sync(d, feature);
    banners_->sync(d, root, feature);

    const auto note = d.get<app::SelectionOps>().here_unavailable(root);
    unavailable_->setVisible(note.has_value());
    if (note) {
      unavailable_->setText(qs(*note));
      style::apply(unavailable_, style::CAP_UNAVAILABLE);
    }

    const bool clear = !convo && ws::clear_row(feature).place == ws::ClearPlace::Frame;
    clear_row_->setVisible(clear);
    for (auto& [cap, button] : clear_buttons_) button->setVisible(clear && cap == feature);
    shown_clear_ = clear ? std::optional(feature) : std::nullopt;
    if (clear) clear_button(feature)->setVisible(true);

    shown_body_ = this->body(feature, convo);
    bodies_->setCurrentWidget(shown_body_);
    sync_feature(d);
    chain_after(back_, {tabs_, bar_, banners_, clear_row_, bodies_});

    // The conversation panes, not the page, scroll: the card takes the remaining height.
    column_->setStretchFactor(card_, convo ? 1 : 0);
    column_->setStretch(column_->count() - 1, convo ? 0 : 1);
  }

 private:
  void sync_feature(const app::Desktop& d) {
    if (shown_clear_) clear_button(*shown_clear_)->sync(d);
    if (shown_body_) shown_body_->sync(d);
  }

  capability::ClearButton* clear_button(Domain feature) {
    auto& slot = clear_buttons_[feature];
    if (!slot) {
      slot = new capability::ClearButton(d_, feature);
      clear_layout_->insertWidget(clear_layout_->count() - 1, slot);
    }
    return slot;
  }

  capability::Body* body(Domain feature, bool convo) {
    // Every conversation page shares the panes' body.
    const int key = convo ? -1 : int(feature);
    auto& slot = bodies_by_key_[key];
    if (!slot) {
      slot = capability::make_body(d_, feature, convo);
      bodies_->addWidget(slot);
    }
    return slot;
  }

  app::Desktop& d_;
  QVBoxLayout* column_ = nullptr;
  BackLink* back_;
  ui::PageHead* head_;
  capability::SubTabs* tabs_;
  ui::Card* card_;
  capability::ModelBar* bar_;
  capability::Banners* banners_;
  QLabel* unavailable_;
  QWidget* clear_row_;
  QHBoxLayout* clear_layout_ = nullptr;
  ui::FitStack* bodies_;
  std::map<Domain, capability::ClearButton*> clear_buttons_;
  std::map<int, capability::Body*> bodies_by_key_;
  std::optional<FrameKey> key_;
  std::optional<Domain> shown_clear_;
  capability::Body* shown_body_ = nullptr;
};

}  // namespace

std::unique_ptr<Page> make_workspace(app::Desktop& d) {
  return std::make_unique<CapabilityPage>(d);
}

}  // namespace vestral_desktop::views
