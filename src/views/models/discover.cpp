#include "views/models/discover.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/core/text_input.h"
#include "app/logs/ops.h"
#include "app/models/ops.h"
#include "app/models/rules.h"
#include "data/catalog_model.h"
#include "data/models_view.h"
#include "ui/access.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/flow_layout.h"
#include "ui/paint.h"
#include "ui/popup_place.h"
#include "ui/styles.h"
#include "ui/styles/models.h"
#include "ui/wrap_row.h"
#include "views/click_away.h"
#include "views/models/actions.h"
#include "views/models/bits.h"
#include "views/models/context.h"
#include "views/models/row_menu.h"
#include "views/text.h"

namespace vestral_desktop::views::models {

namespace st = ui::style;
namespace rules = app::models;
using data::CatalogModel;
using data::TierLevel;
using data::domain::Domain;

namespace {

struct SortOption {
  std::string_view key;
  std::string_view label;
};
constexpr std::array<SortOption, 4> SORTS{{{"size", "discover.sort.size"},
                                           {"fit", "discover.sort.fit"},
                                           {"added", "discover.sort.added"},
                                           {"popularity", "discover.sort.popularity"}}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> LADDER{
    {{"", "discover.facet.all"},
     {"entry", "models.tier.entry"},
     {"main", "models.tier.main"},
     {"high", "models.tier.high"},
     {"flagship", "models.tier.flagship"}}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> INSTALLED{
    {{"", "discover.facet.all"},
     {"no", "discover.installed.no"},
     {"yes", "discover.installed.yes"}}};

std::optional<std::string> value_or_none(std::string_view v) {
  return v.empty() ? std::nullopt : std::optional<std::string>(v);
}

std::string_view sort_label(std::string_view key) {
  for (const auto& s : SORTS)
    if (s.key == key) return i18n::tr(s.label);
  return key;
}

const st::Box& tier_box(TierLevel t) {
  switch (t) {
    case TierLevel::entry:
      return st::TIER_ENTRY;
    case TierLevel::main:
      return st::TIER_MAIN;
    case TierLevel::high:
      return st::TIER_HIGH;
    case TierLevel::flagship:
      return st::TIER_FLAGSHIP;
  }
  return st::TIER_ENTRY;
}

std::string_view tier_key(TierLevel t) {
  static constexpr std::array<std::string_view, 4> KEYS{"models.tier.entry", "models.tier.main",
                                                        "models.tier.high", "models.tier.flagship"};
  return KEYS[static_cast<size_t>(t)];
}

QLabel* tag(const QString& id, const QString& text, const st::Box& box, const QString& tip = {}) {
  auto* l = plain_label(text);
  l->setObjectName(id);
  ui::access::set_tip(l, tip);
  st::apply(l, box);
  return l;
}

// The tier pill, the recommended badge and the skill pills of a card.
void fill_tags(QHBoxLayout* box, std::optional<TierLevel> tier, bool experimental, bool recommended,
               const std::string& key, const CatalogModel& m) {
  if (tier) {
    QString tip;
    if (*tier == TierLevel::flagship)
      tip = qtr(experimental ? "models.tip_frontier" : "models.tip_frontier_stable");
    box->addWidget(tag(qs("tier-" + key), qtr(tier_key(*tier)), tier_box(*tier), tip));
  }
  if (recommended)
    box->addWidget(tag(qs("rec-" + key), qtr("models.badge_recommended"), st::RECOMMENDED_TAG,
                       qtr("models.tip_recommended")));
  if (m.card)
    for (const std::string& skill : m.card->skills)
      box->addWidget(tag({}, qtr(skill), st::SKILL_TAG));
}

QString homepage_label(std::string url) {
  for (std::string_view scheme : {"https://", "http://"})
    if (url.starts_with(scheme)) {
      url.erase(0, scheme.size());
      break;
    }
  while (url.ends_with('/')) url.pop_back();
  return qs(url);
}

// The "⋯" menu of an installed catalog model; nothing for one that is not installed. It is heard
// as the menu of `family` (the name its card shows) in the variant's quantisation, which tells
// the menus of one card's variant rows apart.
void sync_menu(app::Desktop& d, RowMenu* menu, const ModelsContext& ctx, const std::string& scope,
               Domain cap, const CatalogModel& m, const std::string& family) {
  if (!d.get<app::CatalogOps>().state().installed_ids.contains(m.id)) return menu->clear();
  const std::string key = catalog_popup_key(scope, cap, m.id);
  menu->sync(key, "more-btn-" + key.substr(5), scope == "sub", catalog_menu(d, ctx, scope, cap, m));
  menu->name_for(m.quant.empty() ? family : family + " " + m.quant);
}

}  // namespace

// The width a variant row's spec line keeps before the copyable id beside it gives way.
constexpr int SPEC_LEAST_WIDTH = 240;

// One size variant of an unfolded card.
class VariantRow : public QFrame {
 public:
  VariantRow(app::Desktop& d, const std::string& id) : d_(d) {
    (void)id;
    setObjectName("variant-row");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 14, 8);
    row->setSpacing(12);
    mark_ = plain_label();
    // A quantisation or size as long as the row is cut at its end rather than widening it.
    spec_ = ui::trunc_fit({});
    copy_ = new IdCopy(d, "sub");
    // In the smallest window the id gives way before the row outgrows the page.
    copy_->shrink_to(48);
    cluster_ = new ActionCluster(d);
    action_ = cluster_->action();
    // Items are centred, so the badge keeps its own height beside the taller action button.
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    row->addWidget(spec_, 0, Qt::AlignVCenter);
    row->addWidget(copy_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(cluster_, 0, Qt::AlignVCenter);
  }
  // `family` is the name the card shows.
  void sync(const CatalogModel& m, bool shown, Domain cap, const ModelsContext& ctx,
            const std::string& family) {
    const uint64_t look = d_.look_revision();
    st::apply(this, shown ? st::VARIANT_ROW_ON : st::VARIANT_ROW);
    mark_->setVisible(shown);
    mark_->setText(qtr("models.default_mark"));
    st::apply(mark_, st::DEFAULT_MARK);
    spec_->setObjectName(qs("spec-sub-" + m.id));
    spec_->set_text(qs(rules::spec_line(m)));
    ui::access::set_tip(spec_, qs(rules::spec_tip(m)));
    st::apply(spec_, st::NOTE);
    // The spec line (quantisation, size, least memory) is what tells the rows apart: in a narrow
    // row the id beside it gives way first, and only a quantisation longer than any real one is
    // cut.
    spec_->setMinimumWidth(std::min(
        static_cast<int>(std::ceil(QFontMetricsF(spec_->font()).horizontalAdvance(spec_->text()))) +
            1,
        SPEC_LEAST_WIDTH));
    copy_->sync(m.family + ":" + m.variant, d_.get<app::LogsOps>().state().models_copied, look);
    action_->show_action(rules::primary_action("sub", cap, m, ctx.facts(cap, m)), cap, m.id, look);
    sync_menu(d_, cluster_->menu(), ctx, "sub", cap, m, family);
  }

 private:
  app::Desktop& d_;
  QLabel* mark_;
  fit_text::FitText* spec_;
  IdCopy* copy_;
  ActionCluster* cluster_;
  ActionSlot* action_;
};

// One family at one tier: the default variant's name, tags and details, the shown variant's
// spec line and control, and, unfolded or during a search, one row per listed variant.
class FamilyCard : public QWidget {
 public:
  FamilyCard(app::Desktop& d, const std::string& key) : d_(d), key_(key) {
    setObjectName(qs("family-" + key));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);
    card_ = new QFrame;
    card_->setObjectName("family-card");
    auto* cv = new QVBoxLayout(card_);
    cv->setContentsMargins(14, 10, 14, 10);
    cv->setSpacing(3);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* left_host = new FreeColumn;
    auto* left = new QVBoxLayout(left_host);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(3);
    auto* headline = new QHBoxLayout;
    headline->setSpacing(8);
    // A name wider than the card is cut at its end, whole in its tooltip: the card keeps to the
    // page's width in the smallest window.
    name_ = ui::trunc_fit({});
    tags_ = new QHBoxLayout;
    tags_->setSpacing(4);
    copy_ = new IdCopy(d, "more");
    copy_->shrink_to(48);
    headline->addWidget(name_);
    headline->addLayout(tags_);
    headline->addWidget(copy_);
    headline->addStretch(1);
    left->addLayout(headline);
    note_ = plain_label();
    note_->setWordWrap(true);
    left->addWidget(note_);
    auto* spec_row = new QHBoxLayout;
    spec_row->setSpacing(8);
    spec_ = ui::trunc_fit({});
    fit_ = plain_label();
    toggle_ = new QPushButton;
    toggle_->setCursor(Qt::PointingHandCursor);
    QObject::connect(toggle_, &QPushButton::clicked, this,
                     [this] { d_.get<app::ModelsOps>().toggle_model_card(key_); });
    spec_row->addWidget(spec_);
    spec_row->addWidget(fit_);
    spec_row->addWidget(toggle_);
    spec_row->addStretch(1);
    left->addLayout(spec_row);
    header->addWidget(left_host, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    cluster_ = new ActionCluster(d);
    action_ = cluster_->action();
    right->addWidget(cluster_, 0, Qt::AlignRight);
    right->addStretch(1);
    count_ = new QPushButton;
    count_->setObjectName(qs("more-exp-" + key));
    QObject::connect(count_, &QPushButton::clicked, this, [this] {
      if (count_clickable_) d_.get<app::ModelsOps>().toggle_family(key_);
    });
    right->addWidget(count_, 0, Qt::AlignRight);
    header->addLayout(right);
    cv->addLayout(header);
    details_ = new QVBoxLayout;
    details_->setSpacing(6);
    cv->addLayout(details_);
    outer->addWidget(card_);
    auto* rows_host = new QWidget;
    rows_box_ = new QVBoxLayout(rows_host);
    rows_box_->setContentsMargins(20, 0, 0, 0);
    rows_box_->setSpacing(4);
    outer->addWidget(rows_host);
    // A variant row's sync sets all it shows from its model, so a row can serve another model.
    rows_ = std::make_unique<ui::KeyedRows<VariantRow>>(
        rows_box_, [this](const std::string& id) { return new VariantRow(d_, id); }, 0,
        [](VariantRow*, const std::string&) {});
  }

  // The card now shows another family (a search or a page turn swapped it in): only what is
  // named after the key changes here; the next sync redraws the rest.
  void rekey(const std::string& key) {
    key_ = key;
    setObjectName(qs("family-" + key));
    count_->setObjectName(qs("more-exp-" + key));
  }

  void sync(const std::vector<const CatalogModel*>& group, Domain cap, const std::string& needle,
            const ModelsContext& ctx) {
    const uint64_t look = d_.look_revision();
    const auto& catalog = d_.get<app::CatalogOps>().state();
    const auto& ms = d_.get<app::ModelsOps>().state();
    const CatalogModel& def = rules::group_default(group);
    const CatalogModel& shown = rules::shown_variant(
        group, app::selection::current_models(ctx.picture, cap), catalog.installed_ids);
    std::vector<const CatalogModel*> listed = rules::ordered_quants(group, shown);
    if (!needle.empty())
      std::erase_if(listed,
                    [&](const CatalogModel* m) { return !rules::variant_matches(*m, needle); });
    const bool single =
        needle.empty() ? group.size() == 1 : group.size() == 1 && listed.size() == 1;
    const bool unfolded = !single && (!needle.empty() || ms.expanded_families.contains(key_));
    const std::string scope = single ? "sub" : "more";
    const CatalogModel& head = single ? *group.front() : def;
    const CatalogModel& acts = single ? *group.front() : shown;
    setVisible(!listed.empty());

    st::apply(card_, st::LAID_OUT_CARD);
    const std::string family = data::models_view::family_display_name(catalog.models, head);
    const QString name = qs_name(family);
    name_->set_text(name);
    ui::access::set_tip(name_, name);
    st::apply(name_, st::MODEL_NAME);
    name_->setMinimumWidth(std::min(name_->sizeHint().width(), NAME_LEAST_WIDTH));
    // Tags are rebuilt only when what they show changes.
    std::optional<TierLevel> tier = head.ladder_tier;
    bool experimental = head.experimental;
    if (!single) {
      experimental = std::ranges::any_of(listed, [](auto* m) { return m->experimental; });
      if (std::ranges::any_of(listed, [](auto* m) { return m->frontier; }))
        tier = TierLevel::flagship;
    }
    const std::string tag_key = scope + "-" + key_;
    std::string tags_state = tag_key + std::to_string(tier ? int(*tier) : -1) +
                             (experimental ? "x" : "") + (head.memory_tier ? "r" : "") +
                             std::to_string(look);
    if (head.card)
      for (const std::string& skill : head.card->skills) tags_state += "|" + skill;
    if (tags_state != tags_state_) {
      tags_state_ = tags_state;
      drop_children(tags_);
      fill_tags(tags_, tier, experimental, head.memory_tier.has_value(), tag_key, head);
    }
    copy_->set_scope(scope);
    copy_->sync(single ? key_ : rules::run_id(shown), d_.get<app::LogsOps>().state().models_copied,
                look);
    note_->setVisible(!head.note.empty());
    note_->setText(qs(head.note));
    st::apply(note_, st::NOTE);
    spec_->setObjectName(qs("spec-" + scope + "-" + acts.id));
    spec_->set_text(qs(rules::spec_line(acts)));
    ui::access::set_tip(spec_, qs(rules::spec_tip(acts)));
    st::apply(spec_, st::NOTE);
    const auto fit = rules::fit_exception(acts);
    fit_->setVisible(fit.has_value());
    if (fit) {
      fit_->setObjectName(qs(fit->id));
      fit_->setText(qs(fit->label));
      ui::access::set_tip(fit_, qs(fit->tip));
      st::apply(fit_, fit->bad ? st::FIT_BAD : st::FIT_WARN);
    }
    const bool has_card = head.card || head.license;
    const bool open = has_card && ms.open_model_card == key_;
    toggle_->setVisible(has_card);
    toggle_->setObjectName(qs("card-toggle-" + scope + "-" + key_));
    toggle_->setText(qtr("models.card.toggle") + ui::caret_room());
    st::apply(toggle_, st::COUNT_ROW);
    st::trail_caret(toggle_, st::COUNT_ROW, open);
    sync_details(open ? &head : nullptr, scope, look);

    cluster_->setVisible(!unfolded);
    if (!unfolded) {
      action_->show_action(rules::primary_action(scope, cap, acts, ctx.facts(cap, acts)), cap,
                           acts.id, look);
      sync_menu(d_, cluster_->menu(), ctx, scope, cap, acts, family);
    } else {
      cluster_->menu()->clear();
    }
    count_->setVisible(!single);
    count_clickable_ = needle.empty();
    QString count = qs(i18n::trf(
        "models.quants_n", {{"n", std::to_string(needle.empty() ? group.size() : listed.size())}}));
    if (count_clickable_) count += ui::caret_room();
    count_->setText(count);
    count_->setToolTip(count_clickable_ ? qtr("models.tip_expand") : QString());
    count_->setCursor(count_clickable_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    st::apply(count_, count_clickable_ ? st::COUNT_ROW : st::COUNT_ROW_STILL);
    st::trail_caret(count_, st::COUNT_ROW, unfolded)->setVisible(count_clickable_);

    std::vector<std::string> ids;
    if (unfolded)
      for (const CatalogModel* m : listed) ids.push_back(m->id);
    const auto rows = rows_->sync(ids);
    // Folded, the rows' box holds nothing and takes no room, not even the gap above it.
    rows_box_->parentWidget()->setVisible(!ids.empty());
    for (size_t i = 0; i < rows.size(); ++i)
      rows[i]->sync(*listed[i], listed[i]->id == shown.id, cap, ctx, family);
  }

 private:
  void sync_details(const CatalogModel* m, const std::string& scope, uint64_t look) {
    const std::string state = m ? key_ + scope + m->id + std::to_string(look) : std::string();
    if (state == details_state_) return;
    details_state_ = state;
    drop_children(details_);
    if (!m) return;
    // The details stand under a line of their own: 8 px above it, 8 px below.
    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setAttribute(Qt::WA_StyledBackground);
    rule->setObjectName(qs("card-rule-" + scope + "-" + key_));
    st::apply(rule, st::RULE);
    details_->addSpacing(5);  // with the card's 3 px between its parts
    details_->addWidget(rule);
    details_->addSpacing(2);  // with the details' own 6 px
    auto line = [&](std::string_view label_key, QWidget* content) {
      auto* row = new QHBoxLayout;
      row->setSpacing(12);
      auto* label = plain_label(qtr(label_key));
      label->setFixedWidth(72);
      st::apply(label, st::BODY_MUTED);
      row->addWidget(label, 0, Qt::AlignTop);
      row->addWidget(content, 1);
      details_->addLayout(row);
    };
    auto link = [&](const std::string& id, const QString& label, const std::string& url) {
      return clickable(qs(id), label + QStringLiteral(" ↗"), st::CARD_LINK,
                       [url] { app::open_web_address(url); });
    };
    auto text_col = [](const std::vector<QString>& lines, const st::Text& look_of) {
      auto* w = new QWidget;
      auto* v = new QVBoxLayout(w);
      v->setContentsMargins(0, 0, 0, 0);
      v->setSpacing(2);
      for (const QString& t : lines) v->addWidget(text_label(t, look_of));
      return w;
    };
    if (m->card) {
      std::vector<QString> strengths;
      for (const auto& s : m->card->strengths) strengths.push_back(QStringLiteral("· ") + qs(s));
      line("models.card.strengths", text_col(strengths, st::BODY_MUTED));
      if (m->card->homepage)
        line("models.card.homepage", link("card-home-" + scope + "-" + key_,
                                          homepage_label(*m->card->homepage), *m->card->homepage));
    }
    const std::string license_id = "card-license-" + scope + "-" + key_;
    if (m->license) {
      const auto& l = *m->license;
      auto* cell = new QWidget;
      auto* v = new QVBoxLayout(cell);
      v->setContentsMargins(0, 0, 0, 0);
      v->setSpacing(2);
      const std::string name = l.name.empty() ? "" : dessaro_core::text::isolate(l.name);
      std::string summary = name;
      if (l.tier_label) {
        const std::string& label = i18n::EN ? l.tier_label->second : l.tier_label->first;
        summary = name.empty() ? label : name + " · " + label;
      } else if (l.non_commercial) {
        const std::string nc(i18n::tr("models.license.nc_bare"));
        summary = name.empty() ? nc : name + " · " + nc;
      }
      auto* head = text_label(qs(summary), l.non_commercial ? st::WARN_STATUS : st::BODY);
      head->setObjectName(qs("card-license-summary-" + scope + "-" + key_));
      v->addWidget(head);
      for (const auto& p : i18n::EN ? l.points_en : l.points)
        v->addWidget(text_label(QStringLiteral("· ") + qs(p), st::BODY_MUTED));
      if (m->card && m->card->license_url)
        v->addWidget(link(license_id, qtr("models.card.license_link"), *m->card->license_url));
      line("models.card.license", cell);
    } else if (m->card && m->card->license_url) {
      line("models.card.license",
           link(license_id, qtr("models.card.license_link"), *m->card->license_url));
    }
  }

  app::Desktop& d_;
  std::string key_;
  ActionCluster* cluster_;
  QFrame* card_;
  fit_text::FitText* name_;
  QHBoxLayout* tags_;
  std::string tags_state_;
  IdCopy* copy_;
  QLabel* note_;
  fit_text::FitText* spec_;
  QLabel* fit_;
  QPushButton* toggle_;
  ActionSlot* action_;
  QPushButton* count_;
  bool count_clickable_ = false;
  QVBoxLayout* details_;
  std::string details_state_;
  QVBoxLayout* rows_box_;
  std::unique_ptr<ui::KeyedRows<VariantRow>> rows_;
};

// An open dropdown panel hangs 4 px under its trigger: the installed one from the trigger's
// left edge, the sort one from its right edge. It lies on the window's click-away layer, above
// every card of the list, so a click anywhere else closes it.
void DiscoverList::place_panels() {
  const auto hang = [](QWidget* panel, QWidget* trigger, bool right) {
    QWidget* host = panel->parentWidget();
    if (!host || !panel->isVisibleTo(host)) return;
    panel->adjustSize();
    const QRect anchor(
        host->mapFrom(trigger->window(), trigger->mapTo(trigger->window(), QPoint(0, 0))),
        trigger->size());
    const int x = right ? anchor.right() + 1 - panel->width() : anchor.x();
    // Under the trigger where the window has room, else above it or moved to lie inside.
    const QRect r = ui::popup_place::place(anchor, x, panel->size(), host->size(),
                                           ui::popup_place::Side::Below, 4);
    panel->move(r.topLeft());
    panel->raise();
  };
  hang(installed_panel_, installed_, false);
  hang(sort_panel_, sort_, true);
}

// While a dropdown is open its panel moves onto the click-away layer; closed, it waits hidden
// in the list.
void DiscoverList::show_panel(QWidget* panel, bool open) {
  QWidget* layer = window()->findChild<QWidget*>(QStringLiteral("models-popup-dismiss"));
  QWidget* host = open && layer ? layer : this;
  if (panel->parentWidget() != host) {
    panel->setParent(host);
    // It follows its trigger as the chips wrap, the page scrolls or the window changes size.
    QPointer<DiscoverList> self(this);
    ui::popup_place::follow(panel, panel == sort_panel_ ? sort_ : installed_, [self] {
      if (self) self->place_panels();
    });
  }
  panel->setVisible(open);
}

DiscoverList::DiscoverList(app::Desktop& d, QWidget* parent) : QWidget(parent), d_(d) {
  setObjectName("models-discover");
  // The facet bar's two rows, then the body: the error line, the cards and the pager (or the
  // empty line), 0.5 rem apart.
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(16);
  auto* facets = new QVBoxLayout;
  facets->setSpacing(12);
  col->addLayout(facets);
  auto* body = new QVBoxLayout;
  body->setSpacing(8);
  col->addLayout(body);
  auto* row1 = new QHBoxLayout;
  row1->setSpacing(12);
  // The chips wrap onto further lines when the page is narrow; the search box keeps its width.
  auto* chips_host = new QWidget;
  chips_host->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  chips_ = new ui::FlowLayout(chips_host, 8);
  chips_->setContentsMargins(0, 0, 0, 0);
  row1->addWidget(chips_host, 1, Qt::AlignTop);
  search_host_ = new QWidget;
  search_host_->setFixedWidth(220);
  auto* sh = new QHBoxLayout(search_host_);
  sh->setContentsMargins(0, 0, 0, 0);
  if (app::TextInput* in = d.input("input-models-search")) sh->addWidget(in);
  row1->addWidget(search_host_, 0, Qt::AlignTop);
  facets->addLayout(row1);

  // The filters on the left, the sort on the right, on a line of its own where the page is too
  // narrow for both.
  auto* row2 = new ui::WrapRow(12);
  ladder_ = new QWidget;
  auto* ll = new QHBoxLayout(ladder_);
  ll->setContentsMargins(3, 3, 3, 3);
  ll->setSpacing(2);
  for (size_t i = 0; i < LADDER.size(); ++i) {
    const std::string value(LADDER[i].first);
    ladder_segs_[i] = clickable(qs("tier-seg-" + (value.empty() ? std::string("all") : value)), {},
                                st::LADDER_SEG, [this, value] {
                                  auto q = d_.get<app::CatalogOps>().state().discover.query;
                                  q.memory = value_or_none(value);
                                  d_.get<app::CatalogOps>().set_discover_query(q);
                                });
    ll->addWidget(ladder_segs_[i]);
    // Added once the segment sits in the track: the shadow is its sibling there.
    ladder_shadows_[i] =
        new ui::CastShadow(ladder_segs_[i], 1, 2, 0, st::TRANSPARENT, st::LADDER_SEG_ON.radius);
  }
  row2->add_start(ladder_);
  installed_ = clickable("discover-installed", {}, st::FACET_TRIGGER, [this] {
    d_.get<app::ModelsOps>().toggle_model_popup("discover-installed");
  });
  row2->add_start(installed_);
  runnable_ = clickable("discover-runnable", {}, st::FACET_TOGGLE, [this] {
    auto q = d_.get<app::CatalogOps>().state().discover.query;
    q.runnable = !q.runnable;
    d_.get<app::CatalogOps>().set_discover_query(q);
  });
  row2->add_start(runnable_);
  sort_ = clickable("discover-sort", {}, st::FACET_TRIGGER,
                    [this] { d_.get<app::ModelsOps>().toggle_model_popup("discover-sort"); });
  row2->add_end(sort_);
  facets->addWidget(row2);

  // The open dropdown's items float over the list under their trigger (place_panels), so
  // opening one moves nothing.
  installed_panel_ = new QWidget(this);
  installed_panel_->setObjectName("discover-installed-panel");
  // A click on the panel's own padding must not reach the layer beneath and close it.
  installed_panel_->setAttribute(Qt::WA_NoMousePropagation);
  installed_panel_->setFixedWidth(170);
  // The panel's shadow follows it onto the click-away layer and back.
  new ui::CastShadow(installed_panel_, 8, 28, 0, st::POPUP_SHADOW, st::FACET_PANEL.radius);
  auto* ip = new QVBoxLayout(installed_panel_);
  ip->setContentsMargins(8, 8, 8, 8);
  for (size_t i = 0; i < INSTALLED.size(); ++i) {
    const std::string value(INSTALLED[i].first);
    installed_items_[i] = clickable(qs("inst-opt-" + (value.empty() ? std::string("all") : value)),
                                    {}, st::FACET_ITEM, [this, value] {
                                      d_.get<app::ModelsOps>().dismiss_model_popup();
                                      auto q = d_.get<app::CatalogOps>().state().discover.query;
                                      q.installed = value_or_none(value);
                                      d_.get<app::CatalogOps>().set_discover_query(q);
                                    });
    ip->addWidget(installed_items_[i]);
  }
  installed_panel_->hide();
  sort_panel_ = new QWidget(this);
  sort_panel_->setObjectName("discover-sort-panel");
  sort_panel_->setAttribute(Qt::WA_NoMousePropagation);
  sort_panel_->setFixedWidth(170);
  new ui::CastShadow(sort_panel_, 8, 28, 0, st::POPUP_SHADOW, st::FACET_PANEL.radius);
  auto* sp = new QVBoxLayout(sort_panel_);
  sp->setContentsMargins(8, 8, 8, 8);
  for (size_t i = 0; i < SORTS.size(); ++i) {
    const std::string key(SORTS[i].key);
    sort_items_[i] = clickable(qs("sort-opt-" + key), {}, st::FACET_ITEM,
                               [this, key] { d_.get<app::ModelsOps>().choose_sort(key); });
    sp->addWidget(sort_items_[i]);
  }
  sort_panel_->hide();
  // With one dropdown open, a click on either trigger still reaches it: the open one closes, the
  // other opens in its place.
  click_away::reach_through(installed_);
  click_away::reach_through(sort_);

  error_ = plain_label();
  error_->setObjectName("discover-error");
  error_->setWordWrap(true);
  body->addWidget(error_);
  auto* cards_host = new QWidget;
  cards_box_ = new QVBoxLayout(cards_host);
  cards_box_->setContentsMargins(0, 0, 0, 0);
  cards_box_->setSpacing(8);
  body->addWidget(cards_host);
  // A keystroke in the search box or a page turn swaps the families shown: the cards that
  // leave take the new families in place, as building and tearing down cards is most of the cost.
  cards_ = std::make_unique<ui::KeyedRows<FamilyCard>>(
      cards_box_,
      [this](const std::string& k) {
        ++cards_made_;
        return new FamilyCard(d_, k.substr(0, k.find('\x1f')));
      },
      0, [](FamilyCard* card, const std::string& k) { card->rekey(k.substr(0, k.find('\x1f'))); });
  empty_ = plain_label();
  empty_->setObjectName("discover-empty");
  empty_->setContentsMargins(0, 32, 0, 32);
  body->addWidget(empty_);
  pager_ =
      new Pager("discover", [this](uint64_t p) { d_.get<app::CatalogOps>().set_discover_page(p); });
  body->addWidget(pager_);
}

DiscoverList::~DiscoverList() {
  // A panel left on the window's layer is not one of this list's children.
  for (QWidget* panel : {installed_panel_.data(), sort_panel_.data()})
    if (panel && panel->parentWidget() != this) delete panel;
}

void DiscoverList::sync_facets() {
  const auto& catalog = d_.get<app::CatalogOps>().state();
  const auto& ds = catalog.discover;
  const auto& q = ds.query;
  const auto& popup = d_.get<app::ModelsOps>().state().model_popup;

  std::vector<std::string> keys = rules::discover_chip_keys(catalog.models);
  const std::string chip_state = q.task.value_or("\x01") + "|" + std::to_string(d_.look_revision());
  if (keys != chip_keys_ || chip_state != chip_state_) {
    chip_keys_ = keys;
    chip_state_ = chip_state;
    drop_children(chips_);
    auto add = [&](const std::string& id_key, const QString& label, std::optional<std::string> task,
                   bool selected) {
      chips_->addWidget(clickable(qs("discover-chip-" + id_key), label,
                                  selected ? st::FACET_CHIP_ON : st::FACET_CHIP, [this, task] {
                                    auto nq = d_.get<app::CatalogOps>().state().discover.query;
                                    nq.task = task;
                                    d_.get<app::CatalogOps>().set_discover_query(nq);
                                  }));
    };
    add("task-all", qtr("discover.facet.all"), std::nullopt, !q.task);
    for (const std::string& cls : keys)
      add("task-" + cls, qs(rules::chip_label(cls)), cls, q.task == cls);
  }

  st::apply(ladder_, st::SEGMENT_TRACK);
  for (size_t i = 0; i < LADDER.size(); ++i) {
    ladder_segs_[i]->setText(qtr(LADDER[i].second));
    const bool on = q.memory.value_or("") == LADDER[i].first;
    st::apply(ladder_segs_[i], on ? st::LADDER_SEG_ON : st::LADDER_SEG);
    ladder_shadows_[i]->set_color(on ? st::SEGMENT_SHADOW : st::TRANSPARENT);
  }

  const bool inst_open = popup == "discover-installed";
  std::string_view inst_key = q.installed == "yes"  ? "discover.installed.yes"
                              : q.installed == "no" ? "discover.installed.no"
                                                    : "discover.installed.any";
  installed_->setText(qtr(inst_key) + ui::caret_room());
  const st::Box& inst_box = q.installed ? st::FACET_TRIGGER_ON : st::FACET_TRIGGER;
  st::apply(installed_, inst_box);
  // The caret stays muted when the trigger takes the accent.
  st::trail_caret(installed_, st::FACET_TRIGGER, inst_open);
  show_panel(installed_panel_, inst_open);
  st::apply(installed_panel_, st::FACET_PANEL);
  for (size_t i = 0; i < INSTALLED.size(); ++i) {
    installed_items_[i]->setText(qtr(INSTALLED[i].second));
    const bool on = q.installed.value_or("") == INSTALLED[i].first;
    st::apply(installed_items_[i], on ? st::FACET_ITEM_ON : st::FACET_ITEM);
  }

  runnable_->setText((q.runnable ? QStringLiteral("☑  ") : QStringLiteral("☐  ")) +
                     qtr("discover.runnable"));
  st::apply(runnable_, q.runnable ? st::FACET_TOGGLE_ON : st::FACET_TOGGLE);

  const bool sort_open = popup == "discover-sort";
  const std::string arrow(rules::discover_sort_arrow(q.sort, ds.reversed));
  const std::string current = std::string(sort_label(q.sort)) + " " + arrow;
  sort_->setText(qs(i18n::trf("discover.sort.prefix", {{"s", current}})) + ui::caret_room());
  const st::Box& sort_box =
      q.sort != "added" || ds.reversed ? st::FACET_TRIGGER_ON : st::FACET_TRIGGER;
  st::apply(sort_, sort_box);
  st::trail_caret(sort_, st::FACET_TRIGGER, sort_open);
  show_panel(sort_panel_, sort_open);
  st::apply(sort_panel_, st::FACET_PANEL);
  for (size_t i = 0; i < SORTS.size(); ++i) {
    const bool on = SORTS[i].key == q.sort;
    sort_items_[i]->setText(on ? qs(current) : qtr(SORTS[i].label));
    st::apply(sort_items_[i], on ? st::FACET_ITEM_ON : st::FACET_ITEM);
  }
  place_panels();
}

void DiscoverList::sync(const ModelsContext& ctx) {
  sync_facets();
  const auto& ds = d_.get<app::CatalogOps>().state().discover;
  const app::TextInput* in = d_.input("input-models-search");
  const std::string needle = rules::search_needle(in ? in->text().toStdString() : std::string());
  auto groups = rules::filter_groups(rules::group_families(ds.models), needle);
  if (ds.reversed) rules::flip_groups(groups);

  error_->setVisible(ds.error.has_value());
  if (ds.error) error_->setText(qs(i18n::trf("discover.query_err", {{"e", ds.error->to_text()}})));
  st::apply(error_, st::QUERY_ERROR);

  const auto w = rules::page_window(groups.size(), ds.page);
  const std::optional<Domain> task =
      ds.query.task ? data::domain::for_category(*ds.query.task) : std::nullopt;
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (size_t i = w.from; i < w.to; ++i) {
    std::string k = rules::run_id(rules::group_default(groups[i].models));
    // Two groups with one default id would share a card; the second gets a distinct key.
    while (!seen.insert(k).second) k += '\x1f';
    keys.push_back(k);
  }
  const auto cards = cards_->sync(keys);
  for (size_t i = 0; i < cards.size(); ++i) {
    const auto& g = groups[w.from + i];
    cards[i]->sync(g.models, rules::card_domain(task, g.models.front()->category), needle, ctx);
  }
  cards_box_->parentWidget()->setVisible(!groups.empty());
  empty_->setVisible(groups.empty());
  empty_->setText(qtr(ds.loaded ? "discover.empty" : "discover.loading"));
  st::apply(empty_, st::BODY_MUTED);
  pager_->setVisible(w.pages > 1);
  if (w.pages > 1) pager_->sync(w.page, w.pages, d_.look_revision());
}

}  // namespace vestral_desktop::views::models
