/*
 * Shows the user's own models as a tabbed, paged list, with an empty state when there is no tab to
 * show. The page builds its widgets once; each sync then gathers the entries from catalog state,
 * the fine-tuned and imported lists and the current selections, picks a tab, cuts out one page and
 * hands every entry on it to a keyed row. A row fills itself by entry kind and asks the engine
 * state for its badge. Clicks change no widget here directly: they go to the model and selection
 * operations, and the new state shows at the next sync.
 */
#include "views/models/my_models.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/engine/ops.h"
#include "app/logs/ops.h"
#include "app/model_menus/rules.h"
#include "app/models/ops.h"
#include "app/models/rules.h"
#include "app/selection/ops.h"
#include "data/catalog_model.h"
#include "data/models_view.h"
#include "ui/access.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/styles.h"
#include "ui/styles/models.h"
#include "ui/widgets.h"
#include "views/models/actions.h"
#include "views/models/bits.h"
#include "views/models/context.h"
#include "views/models/row_menu.h"
#include "views/text.h"

namespace vestral_desktop::views::models {

namespace st = ui::style;
using app::models::MineEntry;
using app::models::MineTab;
using data::domain::Domain;

namespace {

enum class Badge { None, Loaded, Failed };

// The engine's word on this model: loaded (a ready resident, else the one loaded model), or its
// load failed; nothing while the engine is down.
Badge load_badge(const app::Desktop& d, const std::string& id) {
  // The order of the checks decides the result. A ready resident wins first; after that a set
  // loaded model settles the answer alone, so with model A loaded, model B gets no badge even if
  // B's load failed. The failure is looked at only when no model is loaded.
  const auto& e = d.get<app::EngineOps>().state();
  if (!e.running || !e.status) return Badge::None;
  const auto& s = *e.status;
  if (s.residents)
    for (const auto& r : *s.residents)
      if (r.state == serve::ResidentState::Ready && r.id == id) return Badge::Loaded;
  if (s.loaded) return *s.loaded == id ? Badge::Loaded : Badge::None;
  if (s.load_error_model == id) return Badge::Failed;
  return Badge::None;
}

// The least widths of a row's capability tag and of its right text, which keeps the rows' texts
// in line.
constexpr int CAP_LEAST_WIDTH = 40;
constexpr int META_LEAST_WIDTH = 130;
}  // namespace

// One row of the list: capability tag, name with its load badge, copyable id, facts, the right
// text and the model's control.
class MineRow : public QFrame {
 public:
  // Builds the widgets and their fixed layout only. Texts, styles and visibility come from sync,
  // which has to run before the row shows anything useful.
  MineRow(app::Desktop& d, const std::string& key) : d_(d) {
    // A plain id keeps the card's style sheet on the card: keys may hold "." or ":", which no
    // selector takes, and the style would then reach the labels inside.
    setObjectName("model-row");
    auto* row = new QHBoxLayout(this);
    // The card's box gives the padding (1 rem beside, 0.75 rem above and below).
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    cap_ = new QPushButton;
    cap_->setCursor(Qt::PointingHandCursor);
    cap_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(cap_);
    auto* left_host = new FreeColumn;
    auto* left = new QVBoxLayout(left_host);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(2);
    auto* name_line = new QHBoxLayout;
    name_line->setSpacing(8);
    // One line, cut at the end to the row's free width; the tooltip holds the whole name.
    name_ = ui::trunc_fit({});
    name_->setObjectName(qs(key + "-name"));
    // Kept because sync rebuilds the capability button's object name from it, after an orphan
    // entry may have blanked that name.
    key_ = key;
    badge_ = plain_label();
    badge_->setObjectName(qs(key + "-badge"));
    // The part of the key before its first dash goes to the copy control, so "abc-def" gives
    // "abc"; a key without a dash goes in whole, since find then returns npos.
    copy_ = new IdCopy(d, std::string(key.substr(0, key.find('-'))));
    // In a narrow row the id gives way before the row outgrows the page.
    copy_->shrink_to(48);
    name_line->addWidget(name_);
    name_line->addWidget(badge_);
    name_line->addWidget(copy_);
    name_line->addStretch(1);
    left->addLayout(name_line);
    facts_ = plain_label();
    left->addWidget(facts_);
    // Stretch 1 gives the middle column all the spare width, which pushes the right text and the
    // controls to the row's edge.
    row->addWidget(left_host, 1);
    meta_ = plain_label();
    meta_->setObjectName(qs(key + "-meta"));
    meta_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    meta_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(meta_);
    cluster_ = new ActionCluster(d, ActionCluster::Fit::Tight);
    action_ = cluster_->action();
    menu_ = cluster_->menu();
    row->addWidget(cluster_);
    // The handler reads cap_target_ and model_ at the time of the click, so it follows the latest
    // sync. With this as the context object, the connection ends with the row.
    QObject::connect(cap_, &QPushButton::clicked, this, [this] {
      if (!cap_target_) return;
      auto& sel = d_.get<app::SelectionOps>();
      sel.open_capability(*cap_target_,
                          app::selection::capability_landing(sel.picture(), *cap_target_, model_));
    });
  }

  // Fills the row from one entry and may run many times on the same widgets. Each branch must
  // therefore set or undo whatever another kind could have left behind, such as hidden controls or
  // the button's enabled state. The entry's kind decides which pointer is read: model for orphans
  // and catalog entries, local for the fine-tuned and imported ones.
  void sync(const MineEntry& e, const ModelsContext& ctx, bool in_use_tab) {
    const uint64_t look = d_.look_revision();
    const auto& catalog = d_.get<app::CatalogOps>().state();
    const auto& flash = d_.get<app::LogsOps>().state().models_copied;
    st::apply(this, st::MODEL_ROW);
    name_->set_text(qs_name(e.name));
    ui::access::set_tip(name_, qs_name(e.name));
    st::apply(name_, st::ROW_NAME);
    // However narrow the row, the start of the name stays readable: the control wraps first.
    name_->setMinimumWidth(std::min(name_->sizeHint().width(), NAME_LEAST_WIDTH));
    std::optional<std::string> meta;
    std::vector<std::string> facts;
    std::string badge_id;
    cap_target_ = e.cap;
    // Cleared first because only the catalog branch sets it again. For a local entry the
    // capability click then passes an empty model id to the landing choice.
    model_.clear();
    if (e.kind == MineEntry::Kind::Orphan) {
      cap_->setObjectName({});
      cap_->setText(qtr("models.mine.unrecognized"));
      // An orphan has no capability page to go to, so its tag is a plain disabled label; its menu
      // and right text still work.
      cap_->setEnabled(false);
      st::apply(cap_, st::CAP_TAG);
      copy_->hide();
      action_->hide();
      menu_->sync("more-orphan-" + e.model->id, "more-btn-orphan-" + e.model->id, false,
                  orphan_menu(d_, *e.model));
      menu_->name_for(e.name);
      meta = app::models::right_meta(e.model->storage_root, e.model->size_bytes);
    } else {
      cap_->setObjectName(qs("cap-" + key_));
      // Every entry that is not an orphan must carry a capability: it is dereferenced here and all
      // through the branches below without a check.
      cap_->setText(qs(data::domain::name(*e.cap)));
      cap_->setToolTip(qs(i18n::trf("models.in_use_goto", {{"d", data::domain::name(*e.cap)}})));
      cap_->setEnabled(true);
      st::apply(cap_, st::CAP_TAG);
      // Undoes the hiding done in the orphan branch, in case this row showed an orphan before.
      copy_->show();
      action_->show();
      if (e.kind == MineEntry::Kind::Catalog) {
        const data::CatalogModel& m = *e.model;
        model_ = m.id;
        badge_id = m.id;
        // The id offered for copying is the one run_id gives, while the badge, the action and the
        // memory lookup go by the model's own id.
        copy_->sync(app::models::run_id(m), flash, look);
        action_->show_action(app::models::primary_action("mine", *e.cap, m, ctx.facts(*e.cap, m)),
                             *e.cap, m.id, look);
        // A catalog entry can be listed without being installed; it then keeps its action but gets
        // no menu.
        if (catalog.installed_ids.contains(m.id)) {
          const std::string key = catalog_popup_key("mine", *e.cap, m.id);
          // Cuts the first five characters off the popup key and puts "more-btn-" in their place,
          // the same pairing as "more-orphan-" and "more-btn-orphan-" above. The popup key must be
          // at least five characters long, or substr throws.
          menu_->sync(key, "more-btn-" + key.substr(5), false,
                      catalog_menu(d_, ctx, "mine", *e.cap, m));
          menu_->name_for(e.name);
        } else {
          menu_->clear();
        }
        // The engine logs each run under the model's id, not under the name the row shows.
        const auto mem = catalog.mem_stats.find(m.id);
        // Measured memory replaces the storage text only in the in-use tab and only once there are
        // figures for this model; otherwise the row falls back to storage place and size.
        if (in_use_tab && mem != catalog.mem_stats.end())
          meta = app::models::mem_typical(mem->second);
        else
          meta = app::models::right_meta(m.storage_root, m.size_bytes);
      } else {
        const auto& l = *e.local;
        const bool ft = e.kind == MineEntry::Kind::FineTuned;
        badge_id = l.id;
        copy_->sync(l.id, flash, look);
        const auto& pending = d_.get<app::SelectionOps>().state().switch_pending;
        // Local models are matched by path, not by id: the running path, the pending switch and
        // the action's target all use l.path.
        const bool current = ctx.running_path(*e.cap) == l.path;
        action_->show_action(app::models::use_action(ft ? "myft" : "myimp", l.id, *e.cap, current,
                                                     pending == l.path),
                             *e.cap, l.path, look);
        const std::string ck(app::models::cap_id_key(*e.cap));
        // Kind, capability and id all go into the popup key, so the same id under two capabilities
        // stays apart: capability key "x" and id "abc" give "more-my-x-abc", with
        // "more-btn-my-x-abc" for its button.
        if (ft)
          menu_->sync("more-my-" + ck + "-" + l.id, "more-btn-my-" + ck + "-" + l.id,
                      app::model_menus::opens_up(catalog.models, *e.cap),
                      ft_menu(d_, ctx, *e.cap, l));
        else
          menu_->sync("more-imp-" + ck + "-" + l.id, "more-btn-imp-" + ck + "-" + l.id,
                      app::model_menus::opens_up(catalog.models, *e.cap),
                      imported_menu(d_, ctx, *e.cap, l));
        menu_->name_for(e.name);
        if (ft) {
          if (!l.base_id.empty()) {
            // Starts as the raw base id and is replaced by the family's display name if the
            // catalog knows that model, so the fact still reads when the base is absent from the
            // catalog.
            std::string base = l.base_id;
            for (const auto& m : catalog.models)
              if (m.id == l.base_id) {
                base = data::models_view::family_display_name(catalog.models, m);
                break;
              }
            facts.push_back(i18n::trf("models.mine.ft_based_on", {{"base", base}}));
          }
          meta = app::models::right_meta(std::string("builtin"), l.bytes);
        } else {
          if (!l.source.empty()) facts.push_back(l.source);
          // A size of zero leaves the right text empty rather than printing a zero size.
          if (l.bytes != 0) meta = app::models::human_size(l.bytes);
        }
      }
    }
    // Runs after the branches because they choose badge_id: the catalog id or the local id.
    switch (load_badge(d_, badge_id)) {
      case Badge::None:
        badge_->hide();
        break;
      case Badge::Loaded:
        badge_->setText(QStringLiteral("● ") + qtr("models.loaded"));
        st::apply(badge_, st::OK_NOTE);
        badge_->show();
        break;
      case Badge::Failed:
        badge_->setText(qtr("engine.load_failed"));
        st::apply(badge_, st::WARN_STATUS);
        badge_->show();
        break;
    }
    std::string joined;
    // The separator goes in front of each fact but the first, so "a" and "b" become "a · b" and a
    // single fact stands alone. No facts leave the string empty, which hides the label below.
    for (const auto& f : facts) joined += (joined.empty() ? "" : " · ") + f;
    facts_->setText(qs(joined));
    facts_->setVisible(!joined.empty());
    st::apply(facts_, st::NOTE);
    meta_->setText(meta ? qs(*meta) : QString());
    st::apply(meta_, st::NOTE);
    // Neither the tag nor the right text ever gives up width: a least width below what their
    // text needs would let a narrow row cut them.
    cap_->setMinimumWidth(std::max(CAP_LEAST_WIDTH, cap_->sizeHint().width()));
    // With the floor at 130, a text that needs 96 gets 130 and lines up with its neighbours, while
    // one that needs 180 gets 180. It must follow setText and the style, since both feed the size
    // hint.
    meta_->setMinimumWidth(std::max(META_LEAST_WIDTH, meta_->sizeHint().width()));
  }

 private:
  app::Desktop& d_;
  QPushButton* cap_;
  fit_text::FitText* name_;
  QLabel* badge_;
  IdCopy* copy_;
  QLabel* facts_;
  QLabel* meta_;
  ActionCluster* cluster_;
  // Both this and menu_ are borrowed from cluster_, which made them; the row must not delete them
  // or use them after the cluster is gone.
  ActionSlot* action_;
  RowMenu* menu_;
  // The capability opened by a click on the tag, renewed at each sync; without a value the click
  // does nothing.
  std::optional<Domain> cap_target_;
  std::string model_;
  std::string key_;
};

// Builds two sibling blocks, the list and the empty state, of which sync shows exactly one. Tab
// labels, row contents and the empty texts stay blank until then.
MyModels::MyModels(app::Desktop& d, QWidget* parent) : QWidget(parent), d_(d) {
  setObjectName("models-mine");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  list_ = new QWidget;
  auto* col = new QVBoxLayout(list_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(16);
  fault_ = plain_label();
  fault_->setObjectName("mine-list-error");
  fault_->setWordWrap(true);
  col->addWidget(fault_);
  tab_bar_ = new QWidget;
  tab_bar_->setObjectName("mine-tab-bar");
  tab_bar_->setAttribute(Qt::WA_StyledBackground);
  ui::access::set_tab_list(tab_bar_);
  auto* bar = new QHBoxLayout(tab_bar_);
  bar->setContentsMargins(0, 0, 0, 1);  // the tabs' rules stand on the bar's line
  bar->setSpacing(20);
  for (uint8_t i = 0; i < 3; ++i) {
    // The loop index doubles as the tab's enum value here and in sync, and it is also what
    // choose_mine_tab stores. The order of MineTab, of tabs_ and of LABELS must therefore stay the
    // same.
    const auto tab = static_cast<MineTab>(i);
    tabs_[i] =
        clickable(qs("mine-tab-" + std::string(app::models::mine_tab_key(tab))), {}, st::MODELS_TAB,
                  [this, i] { d_.get<app::ModelsOps>().choose_mine_tab(i); });
    bar->addWidget(tabs_[i]);
  }
  bar->addStretch(1);
  col->addWidget(tab_bar_);
  empty_tab_ = plain_label();
  col->addWidget(empty_tab_);
  auto* rows_host = new QWidget;
  rows_box_ = new QVBoxLayout(rows_host);
  rows_box_->setContentsMargins(0, 0, 0, 0);
  rows_box_->setSpacing(8);
  col->addWidget(rows_host);
  // Called when a key needs a new row, so rows_made_ counts rows built, not syncs or reused rows.
  // The row comes back unfilled; sync fills it right after.
  rows_ = std::make_unique<ui::KeyedRows<MineRow>>(rows_box_, [this](const std::string& key) {
    ++rows_made_;
    return new MineRow(d_, key);
  });
  total_ = plain_label();
  total_->setObjectName("mine-total");
  col->addWidget(total_);
  pager_ = new Pager("mine", [this](uint64_t p) { d_.get<app::ModelsOps>().set_mine_page(p); });
  col->addWidget(pager_);
  outer->addWidget(list_);

  empty_ = new QWidget;
  empty_->setObjectName("mine-empty");
  auto* ec = new QVBoxLayout(empty_);
  ec->setContentsMargins(0, 72, 0, 72);
  ec->setSpacing(12);
  empty_title_ = plain_label();
  empty_title_->setObjectName("mine-empty-title");
  empty_title_->setWordWrap(true);
  empty_title_->setAlignment(Qt::AlignHCenter);
  empty_hint_ = plain_label();
  empty_cta_ = ui::cta_button("mine-empty-cta", ui::style::PRIMARY_BTN,
                              [this] { d_.get<app::ModelsOps>().browse_from_empty(); });
  // The title takes the whole width and centres its lines itself: a layout that aligns a
  // wrapped text gives it the width it would like but only the height of its lines at the full
  // width, which cuts off the lines beyond.
  ec->addWidget(empty_title_);
  ec->addWidget(empty_hint_, 0, Qt::AlignHCenter);
  ec->addWidget(empty_cta_, 0, Qt::AlignHCenter);
  outer->addWidget(empty_);
}

// Defined here because rows_ holds MineRow, whose full definition stands only in this source;
// destroying the rows needs the complete type.
MyModels::~MyModels() = default;

// Redraws the page from current state in a fixed order: gather the lists, settle the tab, choose
// between list and empty state, then fill tabs, rows, total and pager. It keeps nothing of the
// context for later.
void MyModels::sync(const ModelsContext& ctx) {
  const auto& catalog = d_.get<app::CatalogOps>().state();
  const auto& ms = d_.get<app::ModelsOps>().state();
  std::vector<std::string> write_models;
  // Selections without a value are skipped, so the gathered names are only those of models really
  // chosen.
  for (const auto& w : app::selection::write_currents(ctx.picture))
    if (w) write_models.push_back(*w);
  // The two callbacks capture ctx by reference, so these facts are good only during this call and
  // must not be stored.
  app::models::MineFacts f{.catalog = catalog.models,
                           .installed = &catalog.installed_ids,
                           .fine_tuned = ctx.ft_entries,
                           .imported = ctx.imported_entries,
                           .write_models = std::move(write_models),
                           .is_current =
                               [&](Domain dm, std::string_view id) {
                                 return app::selection::is_current(ctx.picture, dm, id);
                               },
                           .running_path = [&](Domain dm) { return ctx.running_path(dm); }};
  const app::models::MineLists lists = app::models::gather_mine(f);
  const std::optional<MineTab> stored =
      ms.mine_tab ? std::optional(static_cast<MineTab>(*ms.mine_tab)) : std::nullopt;
  // The stored choice is only a wish: shown_tab decides from the lists which tab appears, and no
  // value means there is nothing to list at all.
  const auto tab = app::models::shown_tab(lists, stored);
  list_->setVisible(tab.has_value());
  empty_->setVisible(!tab);
  // A list that could not be read is not an empty one: the page says why, over the last list
  // it knows, or in place of the empty state until the first list arrives.
  const app::CatalogOps& catalog_ops = d_.get<app::CatalogOps>();
  const auto& fault = catalog_ops.list_error();
  fault_->setVisible(fault && tab);
  if (fault && tab) {
    fault_->setText(qs(fault->to_text()));
    st::apply(fault_, st::ERROR_NOTE);
  }
  if (!tab) {
    // Syncing with no keys empties the row list while it is hidden. The early return below leaves
    // the tabs, total and pager as they were, which does no harm because their parent list_ is
    // hidden.
    rows_->sync({});
    // The three cases exclude each other, with a fault first, then waiting, then truly nothing.
    // Only the last one offers the hint and the browse button, so a user is not told the list is
    // empty while it is still loading or could not be read.
    const bool waiting = !fault && catalog_ops.awaiting_first_list();
    const bool nothing_yet = !fault && !waiting;
    empty_title_->setText(fault     ? qs(fault->to_text())
                          : waiting ? qtr("models.mine.loading")
                                    : qtr("models.mine.empty_title"));
    st::apply(empty_title_, fault ? st::WARN_BODY : nothing_yet ? st::EMPTY_TITLE : st::BODY_MUTED);
    empty_hint_->setVisible(nothing_yet);
    empty_hint_->setText(qtr("models.mine.empty_hint"));
    st::apply(empty_hint_, st::BODY_MUTED);
    empty_cta_->setVisible(nothing_yet);
    empty_cta_->setText(qtr("models.mine.empty_cta"));
    return;
  }
  static constexpr std::array<std::string_view, 3> LABELS{
      "models.mine.in_use", "models.mine.downloaded", "models.mine.exclusive"};
  st::apply(tab_bar_, st::MODELS_TAB_BAR);
  for (uint8_t i = 0; i < 3; ++i) {
    const auto t = static_cast<MineTab>(i);
    // The count is that of the tab's whole list, not of the visible page: 12 entries show as 12 on
    // each page.
    tabs_[i]->setText(qtr(LABELS[i]) + QStringLiteral("  ") + QString::number(lists.of(t).size()));
    st::apply(tabs_[i], t == *tab ? st::MODELS_TAB_ON : st::MODELS_TAB);
    ui::access::set_tab(tabs_[i], t == *tab);
  }
  const auto& list = lists.of(*tab);
  // One tab can be empty while another has entries; this line then stands in for the rows, and the
  // tabs stay usable.
  empty_tab_->setVisible(list.empty());
  empty_tab_->setText(qtr("models.mine.empty_tab"));
  st::apply(empty_tab_, st::BODY_MUTED);
  // The window is half open: from is the first entry shown and to is one past the last.
  const auto w = app::models::page_window(list.size(), ms.mine_page);
  std::vector<std::string> keys;
  for (size_t i = w.from; i < w.to; ++i) keys.push_back(list[i].key);
  const auto rows = rows_->sync(keys);
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i]->sync(list[w.from + i], ctx, *tab == MineTab::InUse);
  // Only the downloaded tab has a total, and it sums the whole list rather than the page on show.
  const auto total = *tab == MineTab::Downloaded ? app::models::disk_total(list) : std::nullopt;
  total_->setVisible(total.has_value());
  if (total) total_->setText(qs(*total));
  st::apply(total_, st::NOTE);
  pager_->setVisible(w.pages >= 2);
  // Takes the page from the window, not the stored page number, so the pager agrees with the rows
  // above it. A single page needs no pager and leaves it hidden.
  if (w.pages >= 2) pager_->sync(w.page, w.pages, d_.look_revision());
}

}  // namespace vestral_desktop::views::models
