/*
 * Makes the "more" menu of a model row and the cluster that sets it beside the row's main action.
 * A menu function reads the state, works out how each row should look and returns a closure;
 * RowMenu::sync runs that closure when the shared state names this row's popup key, and otherwise
 * removes the popup. Clicks go through the desktop's ops, so arming a removal or unfolding the
 * slots shows at the next sync, which fills the popup afresh. The popup hangs on a layer of the
 * window and not on its RowMenu, which therefore has to delete it on close, on clear and in its
 * destructor.
 */
#include "views/models/row_menu.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/finetune/ops.h"
#include "app/model_menus/ops.h"
#include "app/model_menus/rules.h"
#include "app/models/ops.h"
#include "app/models_dir/ops.h"
#include "app/selection/ops.h"
#include "data/models_view.h"
#include "data/unavailable.h"
#include "data/write_slots.h"
#include "ui/paint.h"
#include "ui/popup_place.h"
#include "ui/styles.h"
#include "ui/styles/models.h"
#include "views/click_away.h"
#include "views/models/actions.h"
#include "views/models/bits.h"
#include "views/models/context.h"
#include "views/text.h"

namespace vestral_desktop::views::models {

namespace st = ui::style;
namespace mm = app::model_menus;
using data::domain::Domain;
using mm::Item;
using mm::Look;

namespace {

constexpr int POPUP_WIDTH = 230;
// Measured from the trigger's far edge, so the popup clears a trigger lower than 40 px by the
// difference; place() applies it in both directions.
constexpr int POPUP_GAP = 40;

// The capability's part of element ids and popup keys, as an owned string so that it can be joined
// to others.
std::string k(Domain cap) { return std::string(app::models::cap_id_key(cap)); }

// The row lives on after the function that made it has returned, so on_click must own what it
// uses: the callers capture ids and paths by value.
QPushButton* menu_item(const std::string& id, const QString& label, const st::Box& look,
                       std::function<void()> on_click) {
  return clickable(qs(id), label, look, std::move(on_click));
}

// A muted row is a label and not a disabled button, so there is nothing to click. The tip, when
// there is one, is a translation key and gives the row its tooltip.
QWidget* muted_row(const std::string& id, Item item, std::optional<std::string_view> tip) {
  auto* l = plain_label(qtr(mm::item_label_key(item)));
  l->setObjectName(qs(id));
  if (tip) l->setToolTip(qtr(*tip));
  // The box's own padding places its text where the active rows place theirs; a label would add
  // an indent of its own inside a styled box.
  l->setIndent(0);
  st::apply(l, st::MENU_ITEM_STILL);
  return l;
}

// Marks the action already in force: a plain widget without a click handler, its check mark pushed
// to the far end by the stretch.
QWidget* current_row(Item item) {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(12, 8, 12, 8);
  auto* label = plain_label(qtr(mm::item_label_key(item)));
  st::apply(label, st::BODY_MUTED);
  auto* mark = plain_label(QStringLiteral("✓"));
  st::apply(mark, st::NOTE);
  row->addWidget(label);
  row->addStretch(1);
  row->addWidget(mark);
  return w;
}

// Takes the place of the remove row while a removal runs, so the same removal cannot be started
// again from the menu.
QWidget* busy_row(std::string_view key) {
  auto* l = plain_label(qtr(key));
  st::apply(l, st::BODY_MUTED);
  l->setContentsMargins(12, 8, 12, 8);
  return l;
}

// The armed removal: confirm and cancel side by side.
QWidget* confirm_row(const std::string& yes_id, const std::string& no_id, std::function<void()> yes,
                     std::function<void()> no) {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(12);
  row->addWidget(clickable(qs(yes_id), qtr("models.confirm_remove"), st::MENU_CONFIRM, yes));
  row->addWidget(clickable(qs(no_id), qtr("models.cancel"), st::MENU_CANCEL, no));
  row->addStretch(1);
  return w;
}

// The prefix already carries the kind of menu and the capability: "imp-c" with the model "m1"
// gives the id "imp-c-bench-m1".
QWidget* bench_item(app::Desktop& d, const std::string& prefix, const std::string& id) {
  app::Desktop* desk = &d;
  return menu_item(prefix + "-bench-" + id, qtr("bench.menu"), st::MENU_ITEM,
                   [desk, id] { desk->get<app::ModelMenusOps>().open_bench(id); });
}

// The five rows in order: muted and current rows here, active rows from the menu's builder.
void render_rows(QVBoxLayout* col, const mm::Rows& rows, const std::string& prefix,
                 const std::function<QWidget*(Item)>& build) {
  // Only rows with the normal look reach build, so the menus' builders need not ask again whether
  // an action is allowed. A builder may return null, and that row is then left out.
  for (const mm::Row& r : rows) {
    switch (r.look) {
      case Look::Current:
        col->addWidget(current_row(r.item));
        break;
      case Look::Muted:
        col->addWidget(
            muted_row(prefix + "-" + std::string(mm::item_name(r.item)) + "-muted", r.item, r.tip));
        break;
      case Look::Normal:
        if (QWidget* w = build(r.item)) col->addWidget(w);
        break;
    }
  }
}

// Arming only records the id in the shared state. The confirm row appears when the menu is next
// filled and finds this id in confirm_remove.
std::function<void()> arm(app::Desktop& d, const std::string& id) {
  app::Desktop* desk = &d;
  return [desk, id] { desk->get<app::ModelMenusOps>().arm_remove(id); };
}
// The state holds a single armed id, so cancelling needs no model.
std::function<void()> disarm(app::Desktop& d) {
  app::Desktop* desk = &d;
  return [desk] { desk->get<app::ModelMenusOps>().cancel_remove(); };
}

// The remove slot of catalog and unrecognised models: running, armed or idle.
QWidget* delete_item(app::Desktop& d, const std::string& id, const std::string& rm_id,
                     const std::string& yes_id, const std::string& no_id) {
  app::Desktop* desk = &d;
  // The running removal is tested before the armed one: if both name this model, the busy row wins
  // and the confirmation cannot be pressed a second time.
  if (d.get<app::DownloadsOps>().state().removing == id) return busy_row("models.removing");
  if (d.get<app::ModelsOps>().state().confirm_remove == id)
    return confirm_row(
        yes_id, no_id, [desk, id] { desk->get<app::ModelMenusOps>().confirm_remove(id); },
        disarm(d));
  return menu_item(rm_id, qtr("models.action_remove"), st::MENU_ITEM_DANGER, arm(d, id));
}

// The set-default row of a model that fills two or more slots: the trigger and, unfolded, one
// row per slot.
QWidget* card_slot_menu(app::Desktop& d, Domain cap, const std::string& id,
                        const std::vector<std::string_view>& slots) {
  app::Desktop* desk = &d;
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(1);
  // The trigger's id is also the stem for the slots: each slot row appends "-" and its slot key.
  const std::string base = "mdl-setdefault-" + k(cap) + "-" + id;
  col->addWidget(menu_item(base, qtr("models.set_default") + QStringLiteral(" ▸"), st::MENU_ITEM,
                           [desk] { desk->get<app::ModelMenusOps>().toggle_card_slot_menu(); }));
  const auto& ms = d.get<app::ModelsOps>().state();
  // The unfolded state is stored as a popup key and counts only while that popup is the open one.
  // When another model's popup opens the two keys differ, so its slot list starts folded.
  const bool open = ms.card_slot_menu && ms.model_popup && *ms.card_slot_menu == *ms.model_popup;
  if (!open) return w;
  const auto& defaults = d.get<app::DefaultsOps>().state().table;
  for (std::string_view s : slots) {
    // The view is copied into a string because the click handler below outlives the list it points
    // into.
    const std::string slot(s);
    const auto* pick = defaults.slot(slot);
    // A slot without a pick gives null and counts as not current, so its row stays clickable.
    const bool current = pick && pick->run_id == id;
    const QString label = qs(mm::slot_label(defaults, slot));
    QWidget* row;
    if (current) {
      auto* r = new QWidget;
      // The current slot keeps the id its clickable form would have, but has no handler. Its left
      // margin of 24 is twice that of the plain rows, which sets it under the trigger.
      r->setObjectName(qs(base + "-" + slot));
      auto* h = new QHBoxLayout(r);
      h->setContentsMargins(24, 8, 12, 8);
      auto* l = plain_label(label);
      st::apply(l, st::MENU_SLOT_CURRENT);
      auto* mark = plain_label(QStringLiteral("✓"));
      st::apply(mark, st::MENU_SLOT_CHECK);
      h->addWidget(l);
      h->addStretch(1);
      h->addWidget(mark);
      row = r;
    } else {
      row = menu_item(base + "-" + slot, label, st::MENU_SLOT_ITEM, [desk, cap, id, slot] {
        desk->get<app::ModelMenusOps>().set_default_from_card(cap, id, slot);
      });
    }
    col->addWidget(row);
  }
  return w;
}

}  // namespace

// The scope keeps apart rows that show the same model with the same capability in different
// places; without it they would share one key and open together.
std::string catalog_popup_key(const std::string& scope, Domain cap, const std::string& id) {
  return "more-" + scope + "-" + k(cap) + "-" + id;
}

// Gives the trigger, whose text is just three dots, a spoken name with the model in it. The name
// is set only when it differs, so repeated syncs leave the button alone.
void RowMenu::name_for(std::string_view model) {
  const QString name =
      qs(i18n::trf("models.more_actions", {{"name", dessaro_core::text::isolate(model)}}));
  if (trigger_->accessibleName() != name) trigger_->setAccessibleName(name);
}

// The widget starts hidden and without a popup; the first sync shows it.
RowMenu::RowMenu(app::Desktop& d, QWidget* parent) : QWidget(parent), d_(d) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  trigger_ = new QPushButton(QStringLiteral("⋯"));
  trigger_->setCursor(Qt::PointingHandCursor);
  // It opens, switches and closes the one popup: a click on it while any popup is open reaches
  // it through the click-away layer (its own popup closes, another row's opens in its place).
  click_away::reach_through(trigger_);
  row->addWidget(trigger_);
  hide();
}

// The popup is a child of the window's layer, so Qt does not delete it along with this widget. If
// the layer went first it took the popup with it, and the guarded pointer then reads null.
RowMenu::~RowMenu() {
  if (popup_) delete popup_.data();
}

// For a row that has no menu at present. The popup key in the shared state is left as it is, so a
// later sync with that key opens the popup again.
void RowMenu::clear() {
  hide();
  if (popup_) delete popup_.data();
}

// Safe to call repeatedly and for a different model each time: the id, the click handler and the
// content are all set anew from the arguments.
void RowMenu::sync(const std::string& popup_key, const std::string& trigger_id, bool opens_up,
                   const Fill& fill) {
  show();
  trigger_->setObjectName(qs(trigger_id));
  if (look_ != d_.look_revision()) {
    look_ = d_.look_revision();
    st::apply(trigger_, st::MENU_TRIGGER);
  }
  // The old handler must go first. It may hold another model's key, and two handlers with the same
  // key would toggle twice on one click, opening the popup and closing it at once. This drops
  // every connection on the trigger's clicked signal, including any made elsewhere.
  QObject::disconnect(trigger_, &QPushButton::clicked, nullptr, nullptr);
  app::Desktop* desk = &d_;
  QObject::connect(trigger_, &QPushButton::clicked, trigger_, [desk, popup_key] {
    desk->get<app::ModelsOps>().toggle_model_popup(popup_key);
  });
  // An empty optional equals no key, so with no popup chosen each menu takes the closing branch.
  const bool open = d_.get<app::ModelsOps>().state().model_popup == popup_key;
  if (!open) {
    if (popup_) delete popup_.data();
    return;
  }
  // The popup belongs on the click-away layer when the window has one, and straight on the window
  // otherwise.
  QWidget* layer = window()->findChild<QWidget*>(QStringLiteral("models-popup-dismiss"));
  if (!layer) layer = window();
  // The frame is kept from sync to sync and only its content changes. It is made again when it has
  // been deleted or when the layer it should stand on is a different widget.
  if (!popup_ || popup_->parentWidget() != layer) {
    if (popup_) delete popup_.data();
    popup_ = new QFrame(layer);
    popup_->setObjectName(qs("popup-" + popup_key));
    popup_->setAttribute(Qt::WA_StyledBackground);
    // A click on the frame's own padding must not reach the layer beneath and close it.
    popup_->setAttribute(Qt::WA_NoMousePropagation);
    popup_->setFixedWidth(POPUP_WIDTH);
    new ui::CastShadow(popup_, 8, 28, 0, st::POPUP_SHADOW, 12);
    col_ = new QVBoxLayout(popup_);
    col_->setContentsMargins(8, 8, 8, 8);
    col_->setSpacing(1);
    // It follows its trigger as the page scrolls or the window changes size.
    QPointer<RowMenu> me(this);
    // The guarded pointer makes the callback do nothing once this row is gone.
    ui::popup_place::follow(popup_, this, [me] {
      if (me) me->place();
    });
  }
  st::apply(popup_.data(), st::MENU_FRAME);
  // The closure only appends rows, so the old ones have to leave first or the menu would grow with
  // each sync.
  drop_children(col_);
  fill(col_);
  // Stored because place() also runs later, from the follow callback and the timer, when the
  // argument is gone.
  opens_up_ = opens_up;
  popup_->show();
  popup_->raise();
  // Placing comes after filling because the position depends on the popup's size.
  place();
  // The trigger's place is known only once the row has been laid out.
  QPointer<RowMenu> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->place();
  });
}

void RowMenu::place() {
  if (!popup_ || !isVisible()) return;
  // The new content has to set the height before it is used below, above all when opening upwards,
  // where the top edge is found from it.
  popup_->adjustSize();
  QWidget* layer = popup_->parentWidget();
  // mapTo works only towards an ancestor, and the layer need not be one of the trigger's. The
  // window holds both, so the point goes up to the window and from there into the layer.
  const QPoint top_right = mapTo(window(), QPoint(width(), 0));
  const QPoint at = layer == window() ? top_right : layer->mapFrom(window(), top_right);
  // It opens over its trigger, downwards or upwards as the row asks; where that side leaves the
  // window it takes the other, or moves to lie inside, and scrolls when taller than the window.
  const QRect r = ui::popup_place::place_between(
      at.y() + POPUP_GAP, at.y() + height() - POPUP_GAP - popup_->height(),
      at.x() - popup_->width(), popup_->size(), layer->size(),
      opens_up_ ? ui::popup_place::Side::Above : ui::popup_place::Side::Below);
  popup_->move(r.topLeft());
  if (r.height() < popup_->height()) popup_->setFixedHeight(r.height());
}

// ---- The four menus ----

RowMenu::Fill catalog_menu(app::Desktop& d, const ModelsContext& ctx, const std::string& scope,
                           Domain cap, const data::CatalogModel& m) {
  (void)scope;
  // These references serve only the work done now. The closure gets copies, since it may run when
  // the tables or the model have changed.
  const auto& defaults = d.get<app::DefaultsOps>().state().table;
  const auto& sel = d.get<app::SelectionOps>().state();
  const auto& catalog = d.get<app::CatalogOps>().state();
  const auto slots = data::write_slots::card_slots(defaults, data::domain::key(cap), m.slots);
  mm::CatalogDefaultFacts f;
  // A model with two or more slots counts as the default only when it holds them all; with one
  // slot or none the current selection decides.
  f.multi_slot = slots.size() >= 2;
  if (f.multi_slot) {
    // Starts true and falls at the first slot that is empty or picks another model. With slots A
    // and B, where only A picks this model, the result is false. The size test above keeps an
    // empty list from passing as "every slot".
    f.every_slot_picks = true;
    for (auto s : slots) {
      const auto* pick = defaults.slot(s);
      if (!pick || pick->run_id != m.id) {
        f.every_slot_picks = false;
        break;
      }
    }
  } else {
    f.is_current = app::selection::is_current(ctx.picture, cap, m.id);
  }
  // An empty category is not an unknown one; only a category that is named but maps to no domain
  // counts.
  f.unknown_category = !m.category.empty() && !data::domain::for_category(m.category);
  f.slot_defaults_saving = ctx.slot_defaults_saving();
  f.switching = sel.switch_pending.has_value();
  f.migrating = sel.migration_running;
  f.unrunnable = data::unavailable::unrunnable_reason(catalog.models, m.id).has_value();
  const auto rows = mm::menu_rows(mm::catalog_default_look(f), m.companion);
  const std::string folder =
      mm::model_folder(m.storage_dir, d.get<app::ModelsDirOps>().state().models_dir, m.id);
  const std::string family = data::models_view::family_display_name(catalog.models, m);
  app::Desktop* desk = &d;
  const std::string ck = k(cap);
  const std::string id = m.id;
  const std::string category = m.category;
  // The slot list holds views, so the keys are copied into strings the closure can keep.
  std::vector<std::string> slot_keys(slots.begin(), slots.end());
  return [desk, rows, ck, id, category, folder, family, cap, slot_keys](QVBoxLayout* col) {
    app::Desktop& dd = *desk;
    render_rows(col, rows, "mdl-" + ck + "-" + id, [&](Item item) -> QWidget* {
      switch (item) {
        case Item::SetDefault:
          // The same limit of two as in the facts above, so the row unfolds exactly when its look
          // was judged by all slots.
          if (slot_keys.size() >= 2) {
            std::vector<std::string_view> views(slot_keys.begin(), slot_keys.end());
            return card_slot_menu(dd, cap, id, views);
          }
          return menu_item(
              "mdl-setdefault-" + ck + "-" + id, qtr("models.set_default"), st::MENU_ITEM,
              [desk, cap, id] { desk->get<app::ModelMenusOps>().set_default(cap, id); });
        case Item::Bench:
          return bench_item(dd, "mdl-" + ck, id);
        case Item::Params:
          return menu_item("mdl-params-" + ck + "-" + id, qtr("models.params_settings"),
                           st::MENU_ITEM, [desk, id, family, category] {
                             desk->get<app::ModelMenusOps>().open_params(id, family, category);
                           });
        case Item::OpenFolder:
          return menu_item("mdl-open-" + ck + "-" + id, qtr("models.open_folder"), st::MENU_ITEM,
                           [desk, folder] { desk->get<app::ModelMenusOps>().open_folder(folder); });
        case Item::Delete:
          return delete_item(dd, id, "mdl-rm-" + ck + "-" + id, "mdl-rm-yes-" + ck + "-" + id,
                             "mdl-rm-no-" + ck + "-" + id);
      }
      return nullptr;
    });
  };
}

// These models are made default by their path, not by their id, and the path is also what is
// compared with the running one. A switch under way and slot defaults being saved count alike as
// busy.
RowMenu::Fill ft_menu(app::Desktop& d, const ModelsContext& ctx, Domain cap,
                      const app::models::LocalEntry& m) {
  const auto& sel = d.get<app::SelectionOps>().state();
  const Look look =
      mm::private_default_state(cap, ctx.running_path(cap), m.path,
                                sel.switch_pending.has_value() || ctx.slot_defaults_saving());
  const auto rows = mm::menu_rows(look, false);
  app::Desktop* desk = &d;
  const std::string ck = k(cap);
  // The whole entry is copied, as the caller's entry need not live as long as the menu.
  const app::models::LocalEntry e = m;
  const std::string folder = mm::parent_folder(m.path);
  return [desk, rows, ck, e, folder, cap](QVBoxLayout* col) {
    app::Desktop& dd = *desk;
    // A reference into the closure's own entry. Handlers that capture it by value still get a
    // string of their own, so they do not depend on the closure.
    const std::string& id = e.id;
    render_rows(col, rows, "my-" + ck + "-" + id, [&](Item item) -> QWidget* {
      switch (item) {
        case Item::SetDefault:
          return menu_item("my-setdefault-" + ck + "-" + id, qtr("models.set_default"),
                           st::MENU_ITEM, [desk, cap, path = e.path] {
                             desk->get<app::ModelMenusOps>().set_default(cap, path);
                           });
        case Item::Bench:
          return bench_item(dd, "my-" + ck, id);
        case Item::Params:
          return menu_item("my-params-" + ck + "-" + id, qtr("models.params_settings"),
                           st::MENU_ITEM, [desk, e] {
                             desk->get<app::ModelMenusOps>().open_params(e.path, e.name,
                                                                         e.category);
                           });
        case Item::OpenFolder:
          return menu_item("my-open-" + ck + "-" + id, qtr("models.open_folder"), st::MENU_ITEM,
                           [desk, folder] { desk->get<app::ModelMenusOps>().open_folder(folder); });
        case Item::Delete: {
          // Read when the menu is filled, not when it was made, so the row follows the removal.
          // This state is a collection of ids, so more than one such removal can be under way.
          if (dd.get<app::FinetuneOps>().state().ft_deleting.contains(id))
            return busy_row("models.removing");
          if (dd.get<app::ModelsOps>().state().confirm_remove == id)
            return confirm_row(
                "my-rm-yes-" + ck + "-" + id, "my-rm-no-" + ck + "-" + id,
                [desk, id] { desk->get<app::ModelMenusOps>().confirm_ft_remove(id); }, disarm(dd));
          return menu_item("my-rm-" + ck + "-" + id, qtr("models.action_remove"),
                           st::MENU_ITEM_DANGER, arm(dd, id));
        }
      }
      return nullptr;
    });
  };
}

// Works by path as ft_menu does, and adds a capability picker that can take over the whole popup.
RowMenu::Fill imported_menu(app::Desktop& d, const ModelsContext& ctx, Domain cap,
                            const app::models::LocalEntry& m) {
  const auto& sel = d.get<app::SelectionOps>().state();
  const Look look =
      mm::private_default_state(cap, ctx.running_path(cap), m.path,
                                sel.switch_pending.has_value() || ctx.slot_defaults_saving());
  const auto rows = mm::menu_rows(look, false);
  app::Desktop* desk = &d;
  const std::string ck = k(cap);
  const app::models::LocalEntry e = m;
  const std::string folder = mm::parent_folder(m.path);
  return [desk, rows, ck, e, folder, cap](QVBoxLayout* col) {
    app::Desktop& dd = *desk;
    const std::string& id = e.id;
    const auto& ms = dd.get<app::ModelsOps>().state();
    // While the picker is open for this model it replaces the five action rows, hence the early
    // return below. The state is read at fill time, so toggling it swaps the content at the next
    // sync.
    if (ms.imported_cap_picker == id) {
      // Going back is the same toggle that opened the picker from the entry under the parameters
      // row.
      col->addWidget(
          menu_item("cap-back-" + id, qtr("models.cap_edit.back"), st::MENU_ITEM_MUTED,
                    [desk, id] { desk->get<app::ModelMenusOps>().toggle_cap_picker(id); }));
      const auto marked = mm::cap_marked(e.category);
      for (const mm::CapChoice& c : mm::cap_choices()) {
        const bool on = marked == c.key;
        const std::string key(c.key);
        // The marked choice stays a working button and differs only in its style and check mark.
        auto* b = menu_item(
            "cap-" + key + "-" + id, qtr(c.label_key), on ? st::CAP_EDIT_CURRENT : st::MENU_ITEM,
            [desk, cap, id, key] { desk->get<app::ModelMenusOps>().set_capability(cap, id, key); });
        if (on) {
          // The current capability's mark stands at the far end of its row.
          auto* ends = new QHBoxLayout(b);
          ends->setContentsMargins(12, 0, 12, 0);
          ends->addStretch(1);
          auto* mark = label_on_button(QStringLiteral("✓"));
          mark->setObjectName(qs("cap-mark-" + id));
          st::apply(mark, st::CAP_EDIT_MARK);
          ends->addWidget(mark);
        }
        col->addWidget(b);
      }
      return;
    }
    render_rows(col, rows, "imp-" + ck + "-" + id, [&](Item item) -> QWidget* {
      switch (item) {
        case Item::SetDefault:
          return menu_item("imp-setdefault-" + ck + "-" + id, qtr("models.set_default"),
                           st::MENU_ITEM, [desk, cap, path = e.path] {
                             desk->get<app::ModelMenusOps>().set_default(cap, path);
                           });
        case Item::Bench:
          return bench_item(dd, "imp-" + ck, id);
        case Item::Params: {
          // An entry without a category opens its parameters as "chat"; the stored category itself
          // is not changed.
          auto* params = menu_item("imp-params-" + ck + "-" + id, qtr("models.params_settings"),
                                   st::MENU_ITEM, [desk, e] {
                                     desk->get<app::ModelMenusOps>().open_params(
                                         e.path, e.name, e.category.empty() ? "chat" : e.category);
                                   });
          // The capability editor's entry follows the parameters row.
          auto* w = new QWidget;
          // A builder returns one widget per item, so the two rows share a wrapper. Its spacing of
          // 1 matches the popup's column, and they look like separate rows.
          auto* c = new QVBoxLayout(w);
          c->setContentsMargins(0, 0, 0, 0);
          c->setSpacing(1);
          c->addWidget(params);
          c->addWidget(
              menu_item("imp-capedit-" + ck + "-" + id, qtr("models.cap_edit.entry"), st::MENU_ITEM,
                        [desk, id] { desk->get<app::ModelMenusOps>().toggle_cap_picker(id); }));
          return w;
        }
        case Item::OpenFolder:
          return menu_item("imp-open-" + ck + "-" + id, qtr("models.open_folder"), st::MENU_ITEM,
                           [desk, folder] { desk->get<app::ModelMenusOps>().open_folder(folder); });
        case Item::Delete: {
          // A single id is held here, so it answers two questions: whether this model is being
          // removed, and, if it is not, whether another one is.
          const auto& removing = dd.get<app::DownloadsOps>().state().removing;
          if (removing == id) return busy_row("models.removing");
          if (dd.get<app::ModelsOps>().state().confirm_remove == id) {
            auto* w = new QWidget;
            auto* c = new QVBoxLayout(w);
            c->setContentsMargins(0, 0, 0, 0);
            c->addWidget(confirm_row(
                "imp-rm-yes-" + ck + "-" + id, "imp-rm-no-" + ck + "-" + id,
                [desk, id] { desk->get<app::ModelMenusOps>().confirm_imported_remove(id); },
                disarm(dd)));
            // Another model's removal runs: the confirmation waits for it, and says so.
            if (removing) c->addWidget(busy_row("models.removing"));
            return w;
          }
          return menu_item("imp-rm-" + ck + "-" + id, qtr("models.action_remove"),
                           st::MENU_ITEM_DANGER, arm(dd, id));
        }
      }
      return nullptr;
    });
  };
}

// This menu has no capability and offers no default, bench or parameters, so it adds its two rows
// directly instead of going through render_rows. The folder is fixed when the menu is made, while
// the removal state is read at each fill.
RowMenu::Fill orphan_menu(app::Desktop& d, const data::CatalogModel& m) {
  app::Desktop* desk = &d;
  const std::string id = m.id;
  const std::string folder =
      mm::model_folder(m.storage_dir, d.get<app::ModelsDirOps>().state().models_dir, m.id);
  return [desk, id, folder](QVBoxLayout* col) {
    col->addWidget(
        menu_item("orphan-open-" + id, qtr("models.open_folder"), st::MENU_ITEM,
                  [desk, folder] { desk->get<app::ModelMenusOps>().open_folder(folder); }));
    col->addWidget(
        delete_item(*desk, id, "orphan-rm-" + id, "orphan-rm-yes-" + id, "orphan-rm-no-" + id));
  };
}

// ---- The action cluster ----

namespace {

// A slot of the cluster: at least `floor` px wide, so that the controls of a card's rows line
// up, and never narrower than what it holds.
class ClusterSlot : public QWidget {
 public:
  explicit ClusterSlot(int floor) : floor_(floor) {}
  // Both hints are raised: the first makes the layout ask for the floor, the second keeps it from
  // squeezing the slot below it. With a floor of 104, content 60 wide gives 104 and content 130
  // wide stays 130.
  QSize sizeHint() const override { return at_least(QWidget::sizeHint()); }
  QSize minimumSizeHint() const override { return at_least(QWidget::minimumSizeHint()); }

 private:
  QSize at_least(QSize s) const { return {std::max(s.width(), floor_), s.height()}; }
  int floor_;
};

}  // namespace

// A cluster given less width than it asks narrows its control (the in-use chip wraps its label),
// never the menu's trigger beside it.
ActionCluster::ActionCluster(app::Desktop& d, Fit fit, QWidget* parent) : QWidget(parent) {
  // Without fixed slots both floors are 0, so each part is just as wide as its content.
  const bool slots = fit == Fit::Slots;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* first = new ClusterSlot(slots ? 104 : 0);
  auto* fr = new QHBoxLayout(first);
  fr->setContentsMargins(0, 0, 0, 0);
  // The stretch takes the spare width on the left, so a control narrower than the slot stands at
  // its right end, next to the menu.
  fr->addStretch(1);
  action_ = new ActionSlot(d);
  fr->addWidget(action_);
  auto* second = new ClusterSlot(slots ? 34 : 0);
  auto* sr = new QHBoxLayout(second);
  sr->setContentsMargins(0, 0, 0, 0);
  menu_ = new RowMenu(d);
  sr->addWidget(menu_, 0, Qt::AlignCenter);
  row->addWidget(first);
  row->addWidget(second);
  if (slots) {
    // An empty spacer: with fixed slots it holds 22 px at the end of each row, whatever the row
    // shows.
    auto* third = new QWidget;
    third->setFixedWidth(22);
    row->addWidget(third);
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

}  // namespace vestral_desktop::views::models
