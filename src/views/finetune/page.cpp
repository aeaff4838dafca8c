// The fine-tuning page: the hub (start card, step cards, the tuned models) and the wizard's steps
// (recipe list, recipe detail with data files, validation, consent and submission, progress, done
// with the download), picked by the wizard step. Reads the fine-tuning state; clicks call
// FinetuneOps. Lists keep their rows by key.
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string_view>

#include "app/core/desktop.h"
#include "app/finetune/ops.h"
#include "app/finetune/rules.h"
#include "serve/finetune_samples.h"
#include "texts/warning.h"
#include "ui/access.h"
#include "ui/assets.h"
#include "ui/banner.h"
#include "ui/cards.h"
#include "ui/flow_layout.h"
#include "ui/keyed_rows.h"
#include "ui/styles.h"
#include "ui/styles/finetune.h"
#include "ui/widgets.h"
#include "views/models/actions.h"
#include "views/page_table.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

namespace rules = app::finetune;
using app::FinetuneOps;
using app::FinetuneState;
using app::FtStep;

QPushButton* button(const QString& id) {
  auto* b = new QPushButton;
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// The call-to-action look (the aqua gradient, white label, soft shadow); the page's sheet still
// gives its padding.
QPushButton* as_cta(QPushButton* b, int radius) {
  b->setProperty("radius", radius);
  ui::cta(b);
  return b;
}

QLabel* text_label(const char* id = nullptr) {
  auto* l = plain_label();
  l->setWordWrap(true);
  if (id) l->setObjectName(id);
  return l;
}

// A box of a step with its own column.
QWidget* column_box(QVBoxLayout** col, int spacing = 12) {
  auto* w = new QWidget;
  *col = new QVBoxLayout(w);
  (*col)->setContentsMargins(0, 0, 0, 0);
  (*col)->setSpacing(spacing);
  return w;
}

// A raised card with a 20 px margin around its column.
ui::Card* padded_card(const char* id, int spacing) {
  auto* card = ui::card();
  card->setObjectName(id);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(20, 20, 20, 20);
  col->setSpacing(spacing);
  return card;
}

// The page's one error line, with its dismiss control.
class ErrorSlot : public QWidget {
 public:
  explicit ErrorSlot(app::Desktop& d) : d_(d) {
    lay_ = new QVBoxLayout(this);
    lay_->setContentsMargins(0, 0, 0, 0);
  }
  void sync(const FinetuneState& s, uint64_t look) {
    const std::string text = s.ft_error ? s.ft_error->to_text() : std::string();
    if (s.ft_error.has_value() == shown_ && text == text_ && look == look_) return;
    shown_ = s.ft_error.has_value();
    text_ = text;
    look_ = look;
    if (banner_) {
      banner_->hide();
      banner_->deleteLater();
      banner_ = nullptr;
    }
    setVisible(shown_);
    if (!shown_) return;
    banner_ = ui::Banner(qtr("finetune.err"), ui::BannerTone::Warn)
                  .detail(breakable(qs(text)))
                  .dismiss("ft-err-dismiss", [this] { d_.get<FinetuneOps>().dismiss_error(); })
                  .build();
    lay_->addWidget(banner_);
  }

 private:
  app::Desktop& d_;
  QVBoxLayout* lay_;
  QWidget* banner_ = nullptr;
  bool shown_ = false;
  std::string text_;
  uint64_t look_ = ~uint64_t(0);
};

// One tuned model of the hub.
class ModelRow : public ui::Card {
 public:
  ModelRow(app::Desktop& d, const std::string& id) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    // One line cut with "…"; the whole name shows as the tooltip.
    name_ = ui::trunc_block({});
    ui::full_tip(name_, qs("ft-name-" + id), {});
    meta_ = text_label();
    names->addWidget(name_);
    names->addWidget(meta_);
    row->addLayout(names, 1);
    run_ = as_cta(button(qs("ft-run-" + id)), ui::style::FT_RUN_CTA.radius);
    del_ = button(qs("ft-del-" + id));
    row->addWidget(run_);
    row->addWidget(del_);
    QObject::connect(run_, &QPushButton::clicked,
                     [&d, this] { d.get<FinetuneOps>().ft_run_model(path_, category_); });
    QObject::connect(del_, &QPushButton::clicked,
                     [&d, id] { d.get<FinetuneOps>().ft_delete_model(id); });
  }
  // A row whose model and look are as it last drew them has nothing to bring in line: a resync
  // of the list touches only the rows that changed.
  void sync(const app::FtModel& m, uint64_t look) {
    if (synced_ && look == look_ && m == shown_) return;
    synced_ = true;
    look_ = look;
    shown_ = m;
    path_ = m.path;
    category_ = m.category;
    name_->set_text(fit_text::one_line(qs_name(m.name)));
    ui::access::set_tip(name_, qs_name(m.name));
    meta_->setVisible(!m.base_id.empty());
    meta_->setText(qs(i18n::trf("finetune.model_meta", {{"base", m.base_id}})));
    run_->setVisible(m.installed);
    run_->setText(qtr("finetune.run"));
    del_->setText(qtr("finetune.delete"));
    ui::style::apply(name_, ui::style::FT_MODEL_NAME);
    ui::style::apply(meta_, ui::style::NOTE);
    ui::style::apply(run_, ui::style::FT_RUN_CTA);
    ui::style::apply(del_, ui::style::FT_SECONDARY);
  }

 private:
  fit_text::FitText* name_;
  QLabel* meta_;
  QPushButton* run_;
  QPushButton* del_;
  std::string path_;
  std::string category_;
  bool synced_ = false;
  uint64_t look_ = 0;
  app::FtModel shown_;
};

// A wrapping label on a card (a button).
QLabel* card_text(const char* id = nullptr) {
  QLabel* l = label_on_button();
  l->setWordWrap(true);
  if (id) l->setObjectName(id);
  return l;
}

// The number of a step in a 28 px circle of the aqua gradient.
class StepBadge : public QWidget {
 public:
  explicit StepBadge(int number) : number_(number) {
    setFixedSize(28, 28);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::aqua_grad().brush(QRectF(rect())));
    p.drawEllipse(QRectF(rect()));
    p.setPen(QColor(Qt::white));
    p.setFont(theme::ui_font(14, 700));
    p.drawText(rect(), Qt::AlignCenter, QString::number(number_));
  }

 private:
  int number_;
};

// One stage of the workflow: badge, title and description in a card that takes an equal share
// of the row however long its texts are (they wrap), so the row never outgrows the page.
class StepCard : public QPushButton {
 public:
  explicit StepCard(int number) {
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(8);
    col->addWidget(new StepBadge(number));
    title_ = card_text("ft-step-title");
    desc_ = card_text("ft-step-desc");
    col->addWidget(title_);
    col->addWidget(desc_);
    col->addStretch(1);
    // A stage the job has not reached is drawn at half strength, badge and border included.
    dim_ = new QGraphicsOpacityEffect(this);
    dim_->setOpacity(0.5);
    setGraphicsEffect(dim_);
  }
  void sync(const QString& title, const QString& desc, bool enabled, bool current) {
    // Off while the card is whole: the effect would draw it through a pixmap of its own.
    dim_->setEnabled(!enabled);
    title_->setText(title);
    desc_->setText(desc);
    setAccessibleName(title);
    setAccessibleDescription(desc);
    ui::style::apply(this, current   ? ui::style::FT_STEP_CARD_CURRENT
                           : enabled ? ui::style::FT_STEP_CARD
                                     : ui::style::LAID_OUT_CARD);
    ui::style::apply(title_, enabled ? ui::style::FT_STEP_TITLE : ui::style::FT_STEP_TITLE_OFF);
    ui::style::apply(desc_, ui::style::FT_SMALL_MUTED);
    updateGeometry();
  }

  // A button measures its text; this one is as tall as its rows at the width it is given.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }
  QSize sizeHint() const override {
    const int w = width() > 0 ? width() : 240;
    return {0, heightForWidth(w)};
  }
  QSize minimumSizeHint() const override { return {0, layout()->totalMinimumSize().height()}; }

 private:
  QLabel* title_;
  QLabel* desc_;
  QGraphicsOpacityEffect* dim_;
};

// What the models section shows while there is no tuned model: the bot in a circle of the soft
// accent over a short line on what to do.
class NoModels : public ui::Card {
 public:
  NoModels() {
    setObjectName("ft-no-models-card");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32 + 24, 32, 32 + 24);
    outer->setSpacing(12);
    disc_ = new QWidget;
    disc_->setObjectName("ft-no-models-icon");
    disc_->setFixedSize(56, 56);
    auto* disc_col = new QVBoxLayout(disc_);
    disc_col->setContentsMargins(15, 15, 15, 15);
    icon_ = new assets::Icon("icons/bot.svg", 26);
    disc_col->addWidget(icon_);
    outer->addWidget(disc_, 0, Qt::AlignHCenter);
    // Centred between stretches rather than by alignment, so the wrapped lines get their height.
    text_ = text_label("ft-no-models");
    text_->setAlignment(Qt::AlignHCenter);
    text_->setMaximumWidth(420);
    auto* text_row = new QHBoxLayout;
    text_row->addStretch(1);
    text_row->addWidget(text_, 100);
    text_row->addStretch(1);
    outer->addLayout(text_row);
  }
  void sync() {
    text_->setText(qtr("finetune.no_models"));
    ui::style::apply(text_, ui::style::BODY_MUTED);
    icon_->set_color(theme::PRIMARY_HOVER.pick());
    ui::style::apply(disc_, ui::style::FT_NO_MODELS_DISC);
  }

 private:
  QWidget* disc_;
  assets::Icon* icon_;
  QLabel* text_;
};

class Hub : public QWidget {
 public:
  explicit Hub(app::Desktop& d) : d_(d) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(20);
    cta_card_ = new QFrame;
    cta_card_->setObjectName("ft-start-card");
    auto* cta = cta_card_;
    auto* cta_row = new QHBoxLayout(cta);
    cta_row->setContentsMargins(24, 24, 24, 24);
    cta_row->setSpacing(16);
    auto* cta_text = new QVBoxLayout;
    cta_text->setSpacing(4);
    cta_title_ = text_label("ft-cta-title");
    cta_desc_ = text_label("ft-cta-desc");
    cta_text->addWidget(cta_title_);
    cta_text->addWidget(cta_desc_);
    cta_row->addLayout(cta_text, 1);
    start_ = as_cta(button("ft-start"), ui::style::FT_CTA.radius);
    cta_row->addWidget(start_);
    QObject::connect(start_, &QPushButton::clicked,
                     [this] { d_.get<FinetuneOps>().ft_goto(FtStep::Recipes); });
    col->addWidget(cta);

    auto* steps = new QHBoxLayout;
    steps->setSpacing(16);
    for (int i = 0; i < 3; ++i) {
      auto* b = new StepCard(i + 1);
      steps_[i] = b;
      steps->addWidget(b, 1);
      static constexpr FtStep TARGET[3] = {FtStep::Recipes, FtStep::Progress, FtStep::Done};
      QObject::connect(b, &QPushButton::clicked, [this, i] {
        if (clickable_[i]) d_.get<FinetuneOps>().ft_goto(TARGET[i]);
      });
    }
    col->addLayout(steps);
    error_ = new ErrorSlot(d);
    col->addWidget(error_);
    models_title_ = text_label("ft-models-title");
    col->addWidget(models_title_);
    list_ = column_box(&list_col_);
    col->addWidget(list_);
    // Until the list has answered, or when reading it failed, the section says so rather
    // than "no tuned models".
    loading_ = text_label("ft-models-loading");
    col->addWidget(loading_);
    failed_ = text_label("ft-models-failed");
    failed_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(failed_);
    empty_ = new NoModels;
    col->addWidget(empty_);
    rows_ = std::make_unique<ui::KeyedRows<ModelRow>>(
        list_col_, [this](const std::string& id) { return new ModelRow(d_, id); });
    pager_ = new models::Pager("ft-models", [this](uint64_t p) {
      page_ = p;
      sync(d_, d_.get<FinetuneOps>().state());
      Q_EMIT d_.content_to_top();
    });
    col->addWidget(pager_);
    col->addStretch(1);
  }

  void sync(const app::Desktop& d, const FinetuneState& s) {
    cta_title_->setText(qtr("finetune.cta_title"));
    cta_desc_->setText(qtr("finetune.cta_desc"));
    start_->setText(qtr("finetune.new_button"));
    ui::style::apply(cta_card_, ui::style::FT_START_CARD);
    ui::style::apply(cta_title_, ui::style::FT_LARGE_TITLE);
    ui::style::apply(cta_desc_, ui::style::BODY_MUTED);
    ui::style::apply(start_, ui::style::FT_CTA);
    const bool training = s.ft_job && s.ft_job->running();
    const bool finished = s.ft_dl_job || (s.ft_job && s.ft_job->status == "done");
    const bool enabled[3] = {true, training || finished, finished};
    const bool current[3] = {!training && !finished, training, finished};
    static constexpr const char* KEYS[3][2] = {{"finetune.step1_title", "finetune.step1_desc"},
                                               {"finetune.step2_title", "finetune.step2_desc"},
                                               {"finetune.step3_title", "finetune.step3_desc"}};
    for (int i = 0; i < 3; ++i) {
      clickable_[i] = enabled[i];
      StepCard* b = steps_[i];
      b->setObjectName(enabled[i] ? QString("ft-step-%1").arg(i + 1) : QString());
      b->setEnabled(enabled[i]);
      b->setCursor(enabled[i] ? Qt::PointingHandCursor : Qt::ArrowCursor);
      b->setProperty("current", current[i]);
      b->sync(qtr(KEYS[i][0]), qtr(KEYS[i][1]), enabled[i], current[i]);
    }
    error_->sync(s, d.look_revision());
    models_title_->setText(qtr("finetune.your_models"));
    ui::style::apply(models_title_, ui::style::SECTION_TITLE);
    // The engine may list an id twice; the second is not drawn rather than confusing the rows.
    std::vector<std::string> keys;
    std::vector<const app::FtModel*> models;
    std::set<std::string_view> seen;
    for (const auto& m : s.ft_models)
      if (seen.insert(m.id).second) {
        keys.push_back(m.id);
        models.push_back(&m);
      }
    // A long list is drawn a page of rows at a time: one row per model at once would hold the
    // window up for minutes, and its memory, when the engine lists thousands.
    const size_t pages = std::max<size_t>(1, (keys.size() + MODELS_PER_PAGE - 1) / MODELS_PER_PAGE);
    page_ = std::min<uint64_t>(page_, pages - 1);
    const size_t first = page_ * MODELS_PER_PAGE;
    const size_t last = std::min(keys.size(), first + MODELS_PER_PAGE);
    const std::span<const std::string> shown(keys.data() + first, last - first);
    const auto rows = rows_->sync(shown);
    for (size_t i = 0; i < rows.size(); ++i) rows[i]->sync(*models[first + i], d.look_revision());
    pager_->setVisible(pages >= 2);
    if (pages >= 2) pager_->sync(page_, pages, d.look_revision());
    list_->setVisible(!s.ft_models.empty());
    const bool unknown = s.ft_models.empty() && !s.ft_models_read;
    loading_->setVisible(unknown && !s.ft_models_error);
    loading_->setText(qtr("cap.bar.loading"));
    ui::style::apply(loading_, ui::style::BODY_MUTED);
    failed_->setVisible(s.ft_models_error.has_value());
    if (s.ft_models_error)
      failed_->setText(
          qs(i18n::Message::tr("finetune.err").with_detail(*s.ft_models_error).to_text()));
    ui::style::apply(failed_, ui::style::BODY_MUTED);
    empty_->setVisible(s.ft_models.empty() && s.ft_models_read && !s.ft_models_error);
    empty_->sync();
  }

 private:
  app::Desktop& d_;
  QLabel* cta_title_;
  QLabel* cta_desc_;
  QFrame* cta_card_;
  QPushButton* start_;
  StepCard* steps_[3];
  bool clickable_[3] = {};
  ErrorSlot* error_;
  QLabel* models_title_;
  QWidget* list_;
  QVBoxLayout* list_col_;
  QLabel* loading_;
  QLabel* failed_;
  NoModels* empty_;
  std::unique_ptr<ui::KeyedRows<ModelRow>> rows_;
  static constexpr size_t MODELS_PER_PAGE = 50;
  models::Pager* pager_;
  uint64_t page_ = 0;
};

// Back link and title of a wizard page.
class BackBar : public QWidget {
 public:
  BackBar(app::Desktop& d, const char* back_key, FtStep target) : back_key_(back_key) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    back_ = button("ft-back");
    title_ = text_label();
    row->addWidget(back_);
    row->addWidget(title_, 1);
    QObject::connect(back_, &QPushButton::clicked,
                     [&d, target] { d.get<FinetuneOps>().ft_goto(target); });
  }
  void sync(const QString& title) {
    back_->setText("‹ " + qtr(back_key_));
    title_->setText(title);
    ui::style::apply(back_, ui::style::FT_LINK);
    ui::style::apply(title_, ui::style::FT_LARGE_TITLE);
  }

 private:
  const char* back_key_;
  QPushButton* back_;
  QLabel* title_;
};

// The capability label on the soft accent fill, in the deep accent.
void sync_capability_pill(ui::Pill* pill, const std::string& capability) {
  pill->set_text(qs(rules::capability_label(capability)));
  pill->set_colors(theme::ACCENT_TINT.pick(), theme::PRIMARY_HOVER.pick());
}

class RecipeCard : public QPushButton {
 public:
  RecipeCard(app::Desktop& d, const std::string& id) {
    setObjectName(qs("ft-recipe-" + id));
    setCursor(Qt::PointingHandCursor);
    setFixedWidth(300);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    title_ = card_text("ft-recipe-title");
    head->addWidget(title_, 1, Qt::AlignTop);
    pill_ = ui::pill({}, {}, {});
    pill_->setObjectName("ft-recipe-pill");
    pill_->setAttribute(Qt::WA_TransparentForMouseEvents);
    head->addWidget(pill_, 0, Qt::AlignTop);
    col->addLayout(head);
    desc_ = card_text("ft-recipe-desc");
    col->addWidget(desc_);
    needs_ = card_text("ft-recipe-needs");
    col->addWidget(needs_);
    facts_ = card_text("ft-recipe-facts");
    col->addWidget(facts_);
    QObject::connect(this, &QPushButton::clicked,
                     [&d, id] { d.get<FinetuneOps>().ft_select_recipe(id); });
  }
  void sync(const app::FtRecipe& r) {
    title_->setText(qs(r.example.empty() ? r.title : r.title + "（" + r.example + "）"));
    ui::style::apply(title_, ui::style::FT_RECIPE_TITLE);
    sync_capability_pill(pill_, r.capability);
    desc_->setText(qs(r.outcome.empty() ? r.input_hint : r.outcome));
    ui::style::apply(desc_, ui::style::BODY);
    needs_->setText(qs(i18n::trf("finetune.recipe_needs", {{"hint", r.input_hint}})));
    ui::style::apply(needs_, ui::style::FT_SMALL_MUTED);
    facts_->setText(qs(rules::facts_line(r)));
    ui::style::apply(facts_, ui::style::FT_SMALL_MUTED);
    ui::style::apply(this, ui::style::FT_RECIPE_CARD);
    updateGeometry();
  }

  // A button measures its text; this one is as tall as its rows at its fixed width.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }
  QSize sizeHint() const override { return {300, heightForWidth(300)}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  QLabel* title_;
  ui::Pill* pill_;
  QLabel* desc_;
  QLabel* needs_;
  QLabel* facts_;
};

// One capability's recipes: its title over its cards, which wrap to further lines as the window
// narrows. The section keeps its own cards, so a section that goes takes them with it.
class SectionBox : public QWidget {
 public:
  explicit SectionBox(app::Desktop& d) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(20);
    title_ = text_label("ft-section-title");
    title_->setContentsMargins(0, 8, 0, 0);
    col->addWidget(title_);
    auto* grid = new QWidget;
    grid->setObjectName("ft-recipe-grid");
    col->addWidget(grid);
    cards_ = std::make_unique<ui::KeyedRows<RecipeCard, ui::FlowLayout>>(
        new ui::FlowLayout(grid, 16),
        [&d](const std::string& id) { return new RecipeCard(d, id); });
  }
  void sync(const rules::RecipeSection& sec) {
    title_->setText(sec.capability.empty()
                        ? qtr("finetune.more_recipes")
                        : qs(i18n::trf("finetune.cap_section",
                                       {{"cap", rules::capability_label(sec.capability)}})));
    ui::style::apply(title_, ui::style::FT_SECTION_TITLE);
    std::vector<std::string> ids;
    for (const auto* r : sec.recipes)
      if (std::find(ids.begin(), ids.end(), r->id) == ids.end()) ids.push_back(r->id);
    const auto cards = cards_->sync(ids);
    for (size_t i = 0; i < cards.size(); ++i)
      for (const auto* r : sec.recipes)
        if (r->id == ids[i]) {
          cards[i]->sync(*r);
          break;
        }
  }

 private:
  QLabel* title_;
  std::unique_ptr<ui::KeyedRows<RecipeCard, ui::FlowLayout>> cards_;
};

class RecipeList : public QWidget {
 public:
  explicit RecipeList(app::Desktop& d) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(20);
    bar_ = new BackBar(d, "finetune.back", FtStep::Hub);
    col->addWidget(bar_);
    error_ = new ErrorSlot(d);
    col->addWidget(error_);
    // Section titles and their grids stand 20 px apart like the page's other parts; a title
    // keeps 8 px of its own above it.
    auto* body = column_box(&body_col_, 20);
    col->addWidget(body);
    soon_ = text_label("ft-coming-soon");
    soon_->setContentsMargins(0, 8, 0, 0);
    col->addWidget(soon_);
    auto* soon_pills = new QWidget;
    soon_pills->setObjectName("ft-coming-soon-pills");
    soon_pills_ = new ui::FlowLayout(soon_pills, 8);
    col->addWidget(soon_pills);
    rows_ = std::make_unique<ui::KeyedRows<SectionBox>>(
        body_col_, [&d](const std::string&) { return new SectionBox(d); });
  }
  void sync(const app::Desktop& d, const FinetuneState& s) {
    bar_->sync(qtr("finetune.pick_recipe_title"));
    error_->sync(s, d.look_revision());
    const auto sections = rules::recipe_sections(s.ft_recipes);
    std::vector<std::string> keys;
    for (const auto& sec : sections.sections) keys.push_back("sec-" + sec.capability);
    const auto boxes = rows_->sync(keys);
    for (size_t i = 0; i < boxes.size(); ++i) boxes[i]->sync(sections.sections[i]);
    // The capabilities no recipe names yet: a section title over a row of pills.
    const bool soon = !sections.coming_soon.empty();
    soon_->setVisible(soon);
    soon_pills_->parentWidget()->setVisible(soon);
    soon_->setText(qtr("finetune.cap_soon_title"));
    ui::style::apply(soon_, ui::style::FT_SECTION_TITLE);
    while (QLayoutItem* item = soon_pills_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (size_t i = 0; i < sections.coming_soon.size(); ++i) {
      auto* pill = ui::pill(qs(rules::capability_label(sections.coming_soon[i])),
                            theme::MUTED_FILL.pick(), theme::MUTED_INK.pick());
      pill->setObjectName(qs("ft-soon-" + sections.coming_soon[i]));
      soon_pills_->addWidget(pill);
    }
  }

 private:
  BackBar* bar_;
  ErrorSlot* error_;
  QVBoxLayout* body_col_;
  QLabel* soon_;
  ui::FlowLayout* soon_pills_;
  std::unique_ptr<ui::KeyedRows<SectionBox>> rows_;
};

// The data area while no file is chosen: a file badge over what to click and which format, the
// whole area one button.
class DropZone : public QPushButton {
 public:
  DropZone() {
    setObjectName("ft-dropzone");
    setCursor(Qt::PointingHandCursor);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 32, 16, 32);
    col->setSpacing(8);
    badge_ = new QWidget;
    badge_->setObjectName("ft-dropzone-badge");
    badge_->setFixedSize(40, 40);
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* badge_col = new QVBoxLayout(badge_);
    badge_col->setContentsMargins(10, 10, 10, 10);
    icon_ = new assets::Icon("icons/file.svg", 20);
    badge_col->addWidget(icon_);
    col->addWidget(badge_, 0, Qt::AlignHCenter);
    title_ = card_text("ft-dropzone-title");
    title_->setAlignment(Qt::AlignHCenter);
    format_ = card_text("ft-dropzone-format");
    format_->setAlignment(Qt::AlignHCenter);
    col->addWidget(title_);
    col->addWidget(format_);
  }
  void sync() {
    title_->setText(qtr("finetune.dropzone"));
    format_->setText(qtr("finetune.dropzone_fmt"));
    ui::style::apply(this, ui::style::FT_DROPZONE);
    ui::style::apply(badge_, ui::style::FT_DROPZONE_BADGE);
    icon_->set_color(theme::PRIMARY_HOVER.pick());
    ui::style::apply(title_, ui::style::FT_DROPZONE_TEXT);
    ui::style::apply(format_, ui::style::FT_SMALL_MUTED);
    updateGeometry();
  }

  // A button measures its text; this one is as tall as its rows at the width it is given.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }
  QSize sizeHint() const override {
    const int w = width() > 0 ? width() : 400;
    return {0, heightForWidth(w)};
  }
  QSize minimumSizeHint() const override { return {0, layout()->totalMinimumSize().height()}; }

 private:
  QWidget* badge_;
  assets::Icon* icon_;
  QLabel* title_;
  QLabel* format_;
};

class FileRow : public QFrame {
 public:
  FileRow(app::Desktop& d, size_t index) {
    setObjectName(ui::indexed_id("ft-file", static_cast<unsigned>(index)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    // One line cut at its end, so the remove control always stays in the row.
    name_ = ui::trunc_cell({});
    name_->setObjectName(ui::indexed_id("ft-file-name", static_cast<unsigned>(index)));
    row->addWidget(name_, 1);
    rm_ = button(QString("ft-rm-file-%1").arg(index));
    rm_->setText("✕");
    row->addWidget(rm_);
    QObject::connect(rm_, &QPushButton::clicked,
                     [&d, index] { d.get<FinetuneOps>().ft_remove_terms_file(index); });
  }
  void sync(const std::string& display) {
    name_->set_text(fit_text::one_line(qs("📄  " + dessaro_core::text::isolate(display))));
    ui::style::apply(this, ui::style::FT_FILE_ROW);
    ui::style::apply(name_, ui::style::BODY);
    ui::style::apply(rm_, ui::style::FT_FILE_REMOVE);
  }

 private:
  fit_text::FitText* name_;
  QPushButton* rm_;
};

class Detail : public QWidget {
 public:
  explicit Detail(app::Desktop& d) : d_(d) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(20);
    bar_ = new BackBar(d, "finetune.back_to_list", FtStep::Recipes);
    col->addWidget(bar_);
    error_ = new ErrorSlot(d);
    col->addWidget(error_);
    // The recipe card: what the template is, what it takes, how long, and its caveat.
    auto* recipe = padded_card("ft-recipe-card", 8);
    about_ = text_label("ft-about");
    input_hint_ = text_label("ft-input-hint");
    facts_ = text_label("ft-facts");
    caveat_ = text_label("ft-caveat");
    for (QWidget* w : std::initializer_list<QWidget*>{about_, input_hint_, facts_, caveat_})
      recipe->layout()->addWidget(w);
    col->addWidget(recipe);
    // The data card: its title, the picker or the chosen files, and the format sample.
    auto* data_card = padded_card("ft-data-card", 12);
    auto* data_col = static_cast<QVBoxLayout*>(data_card->layout());
    data_title_ = text_label("ft-your-data");
    data_col->addWidget(data_title_);
    dropzone_ = new DropZone;
    data_col->addWidget(dropzone_);
    QVBoxLayout* zone_col = nullptr;
    zone_ = column_box(&zone_col, 8);
    auto* files = column_box(&files_col_, 8);
    zone_col->addWidget(files);
    add_more_ = button("ft-add-more");
    zone_col->addWidget(add_more_, 0, Qt::AlignLeft);
    data_col->addWidget(zone_);
    data_col->addWidget(build_sample());
    col->addWidget(data_card);
    validate_ = as_cta(button("ft-validate"), ui::style::FT_CTA.radius);
    col->addWidget(validate_, 0, Qt::AlignLeft);
    // While the data cannot be checked, a plain look-alike with no action stands in its place.
    validate_off_ = new QPushButton;
    validate_off_->setObjectName("ft-validate-inert");
    validate_off_->setFocusPolicy(Qt::NoFocus);
    col->addWidget(validate_off_, 0, Qt::AlignLeft);
    hint_ = text_label("ft-need-data");
    col->addWidget(hint_);
    panel_ = new QFrame;
    panel_->setObjectName("ft-validation");
    panel_col_ = new QVBoxLayout(panel_);
    panel_col_->setContentsMargins(16, 16, 16, 16);
    panel_col_->setSpacing(8);
    head_ = text_label("ft-validation-head");
    errors_ = text_label("ft-validation-errors");
    warnings_ = text_label("ft-validation-warnings");
    cost_ = text_label("ft-cost");
    notice_ = text_label();
    xborder_ = ui::checkbox_box(QStringLiteral("ft-xborder"), false);
    confirm_ = as_cta(button("ft-confirm"), ui::style::FT_CTA.radius);
    revalidate_ = button("ft-revalidate");
    for (QWidget* w : std::initializer_list<QWidget*>{head_, errors_, warnings_, cost_, notice_})
      panel_col_->addWidget(w);
    // Only the box takes the click; the sentence beside it is plain text.
    auto* consent = new QHBoxLayout;
    consent->setSpacing(8);
    agree_ = text_label();
    consent->addWidget(xborder_);
    consent->addWidget(agree_, 1);
    panel_col_->addLayout(consent);
    // Passed: submit, then re-validate. Rejected: what to do, then re-validate, on one line.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    fix_ = text_label("ft-fix-hint");
    fix_->setWordWrap(false);
    actions->addWidget(fix_);
    actions->addWidget(confirm_);
    actions->addWidget(revalidate_);
    actions->addStretch(1);
    panel_col_->addLayout(actions);
    col->addWidget(panel_);
    QObject::connect(dropzone_, &QPushButton::clicked,
                     [this] { d_.get<FinetuneOps>().ft_pick_terms(); });
    QObject::connect(add_more_, &QPushButton::clicked,
                     [this] { d_.get<FinetuneOps>().ft_pick_terms(); });
    QObject::connect(validate_, &QPushButton::clicked,
                     [this] { d_.get<FinetuneOps>().ft_validate(); });
    QObject::connect(revalidate_, &QPushButton::clicked,
                     [this] { d_.get<FinetuneOps>().ft_validate(); });
    // The box shows the flag it is given; a click asks for the other value.
    xborder_->clicked = [this] {
      d_.get<FinetuneOps>().ft_set_xborder(!d_.get<FinetuneOps>().state().ft_xborder_ok);
    };
    QObject::connect(confirm_, &QPushButton::clicked,
                     [this] { d_.get<FinetuneOps>().ft_confirm_submit(); });
    rows_ = std::make_unique<ui::KeyedRows<FileRow>>(
        files_col_, [this](const std::string& k) { return new FileRow(d_, std::stoul(k)); });
  }

  void sync(const app::Desktop& d, const FinetuneState& s, const app::FtRecipe& r) {
    bar_->sync(qs(r.title));
    error_->sync(s, d.look_revision());
    about_->setText(qtr("finetune.about"));
    ui::style::apply(about_, ui::style::FT_SECTION_TITLE);
    input_hint_->setText(qs(r.input_hint));
    ui::style::apply(input_hint_, ui::style::BODY);
    facts_->setText(qs(rules::facts_line(r)));
    ui::style::apply(facts_, ui::style::FT_SMALL_MUTED);
    caveat_->setVisible(!r.caveat.empty());
    caveat_->setText(qs(i18n::warning_line(r.caveat)));
    ui::style::apply(caveat_, ui::style::FT_CAVEAT);
    data_title_->setText(qtr("finetune.your_data"));
    ui::style::apply(data_title_, ui::style::FT_SECTION_TITLE);
    const bool no_files = s.ft_files.empty();
    dropzone_->setVisible(no_files);
    zone_->setVisible(!no_files);
    dropzone_->sync();
    add_more_->setText(qtr("finetune.add_more"));
    ui::style::apply(add_more_, ui::style::FT_ADD_LINK);
    sample_title_->setText(qtr("finetune.sample_title"));
    ui::style::apply(sample_title_, ui::style::FT_SAMPLE_TITLE);
    sample_link_->setText(qtr("finetune.sample_download"));
    ui::style::apply(sample_link_, ui::style::FT_SAMPLE_LINK);
    for (QLabel* cell : sample_cells_) ui::style::apply(cell, ui::style::FT_SMALL_MUTED);
    sample_attribution_->setText(qtr("finetune.sample_attribution"));
    ui::style::apply(sample_attribution_, ui::style::FT_SMALL_MUTED);
    // Rows are keyed by position: the remove control names the position it removes.
    std::vector<std::string> keys;
    for (size_t i = 0; i < s.ft_files.size(); ++i) keys.push_back(std::to_string(i));
    const auto rows = rows_->sync(keys);
    for (size_t i = 0; i < rows.size(); ++i) rows[i]->sync(s.ft_files[i].first);

    const bool have = s.ft_validation.has_value();
    const bool enabled = s.ft_recipe && !no_files && !s.ft_submitting && !s.ft_validating;
    validate_->setVisible(!have && enabled);
    validate_->setText(qtr("finetune.start"));
    ui::style::apply(validate_, ui::style::FT_CTA);
    validate_off_->setVisible(!have && !enabled);
    validate_off_->setText(qtr(s.ft_validating ? "finetune.validating" : "finetune.start"));
    ui::style::apply(validate_off_, ui::style::FT_CTA_OFF);
    hint_->setVisible(!have && !enabled && !s.ft_validating);
    hint_->setText(qtr("finetune.need_data_hint"));
    ui::style::apply(hint_, ui::style::NOTE);
    panel_->setVisible(have);
    if (!have) return;
    const app::FtValidation& v = *s.ft_validation;
    head_->setText(qs(i18n::trf("finetune.validation_head", {{"count", std::to_string(v.count)}})));
    ui::style::apply(head_, ui::style::FT_SECTION_TITLE);
    ui::style::apply(panel_, v.ok ? ui::style::FT_VALIDATION_OK : ui::style::FT_VALIDATION_FAILED);
    // What blocks the data in the warm accent, then the remarks, smaller and muted, whatever
    // the verdict.
    const auto lines = [](const std::vector<std::string>& items, std::string_view mark) {
      std::string out;
      for (const auto& item : items) {
        if (!out.empty()) out += '\n';
        out.append(mark).append(item);
      }
      return out;
    };
    errors_->setText(qs(lines(v.errors, "✗  ")));
    errors_->setVisible(!v.errors.empty());
    ui::style::apply(errors_, ui::style::WARN_BODY);
    // A remark's sign stands two spaces off its text, as a blocking line's cross does.
    warnings_->setText(qs(lines(v.warnings, std::string(i18n::WARNING_PREFIX) + " ")));
    warnings_->setVisible(!v.warnings.empty());
    ui::style::apply(warnings_, ui::style::NOTE);
    cost_->setVisible(v.ok);
    notice_->setVisible(v.ok);
    xborder_->setVisible(v.ok);
    agree_->setVisible(v.ok);
    confirm_->setVisible(v.ok);
    fix_->setVisible(!v.ok);
    fix_->setText(qtr("finetune.fix_then_revalidate"));
    ui::style::apply(fix_, ui::style::BODY_MUTED);
    revalidate_->setText(qtr("finetune.revalidate"));
    ui::style::apply(revalidate_, ui::style::FT_LINK);
    if (!v.ok) return;
    // Only the validation's own estimate is sent as the cap; without one the line says usage.
    const std::string key = rules::cost_key(v.estimated_mc);
    cost_->setText(qs(v.estimated_mc == 0
                          ? std::string(i18n::tr(key))
                          : i18n::trf(key, {{"hours", rules::cost_hours(v.estimated_mc)}})));
    ui::style::apply(cost_, ui::style::FT_COST);
    notice_->setText(qtr("finetune.xborder_notice"));
    ui::style::apply(notice_, ui::style::NOTE);
    agree_->setText(qtr("finetune.xborder_agree"));
    ui::style::apply(agree_, ui::style::BODY);
    xborder_->set_checked(s.ft_xborder_ok);
    // A button reads "&" as a shortcut marker; the English label holds one.
    confirm_->setText(
        qtr("finetune.confirm_submit").replace(QLatin1Char('&'), QStringLiteral("&&")));
    confirm_->setEnabled(s.ft_xborder_ok);
    ui::style::apply(confirm_, ui::style::FT_CTA);
  }

 private:
  // The form's example: its title and the link to the sample file, three rows of the glossary
  // sample (Chinese, the tab sign, English), and where the sample comes from.
  QWidget* build_sample() {
    auto* box = new QWidget;
    box->setObjectName("ft-sample");
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 4, 0, 0);
    col->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    sample_title_ = text_label();
    head->addWidget(sample_title_, 1);
    sample_link_ = button("ft-sample-download");
    QObject::connect(sample_link_, &QPushButton::clicked,
                     [this] { d_.get<FinetuneOps>().ft_download_sample(); });
    head->addWidget(sample_link_, 0, Qt::AlignVCenter);
    col->addLayout(head);
    auto* table = new QVBoxLayout;
    table->setSpacing(4);
    for (const auto& [zh, en] : serve::finetune::glossary_terms().first(3)) {
      auto* row = new QHBoxLayout;
      row->setSpacing(8);
      QLabel* term = plain_label(qs(zh));
      term->setFixedWidth(110);
      QLabel* tab = plain_label(QStringLiteral("⇥"));
      QLabel* rendering = plain_label(qs(en));
      for (QLabel* cell : {term, tab, rendering}) {
        row->addWidget(cell);
        sample_cells_.push_back(cell);
      }
      row->addStretch(1);
      table->addLayout(row);
    }
    col->addLayout(table);
    sample_attribution_ = text_label("ft-sample-attribution");
    col->addWidget(sample_attribution_);
    return box;
  }

  app::Desktop& d_;
  BackBar* bar_;
  ErrorSlot* error_;
  QLabel* about_;
  QLabel* input_hint_;
  QLabel* facts_;
  QLabel* caveat_;
  QLabel* data_title_;
  QWidget* zone_;
  DropZone* dropzone_;
  QVBoxLayout* files_col_;
  QPushButton* add_more_;
  QLabel* sample_title_;
  QPushButton* sample_link_;
  std::vector<QLabel*> sample_cells_;
  QLabel* sample_attribution_;
  QPushButton* validate_;
  QPushButton* validate_off_;
  QLabel* hint_;
  QWidget* panel_;
  QVBoxLayout* panel_col_;
  QLabel* head_;
  QLabel* errors_;
  QLabel* warnings_;
  QLabel* cost_;
  QLabel* notice_;
  ui::CheckboxBox* xborder_;
  QLabel* agree_;
  QPushButton* confirm_;
  QLabel* fix_;
  QPushButton* revalidate_;
  std::unique_ptr<ui::KeyedRows<FileRow>> rows_;
};

// Steps 3 and 4: a centred title and one card holding a centred column of lines and buttons.
class JobStep : public QWidget {
 public:
  explicit JobStep(app::Desktop& d, bool done) : d_(d), done_(done) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(20);
    title_ = text_label(done ? "ft-done-title" : "ft-progress-title");
    title_->setAlignment(Qt::AlignHCenter);
    col->addWidget(title_);
    auto* card = ui::card();
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(32, 32, 32, 32);
    inner->setSpacing(16);
    line1_ = text_label();
    line1_->setObjectName(done ? "ft-done-line" : "ft-progress-line");
    line2_ = text_label();
    line2_->setObjectName(done ? "ft-done-detail" : "ft-progress-detail");
    line3_ = text_label();
    line3_->setObjectName(done ? "ft-done-downloading" : "ft-progress-hint");
    for (QLabel* line : {line1_, line2_, line3_}) line->setAlignment(Qt::AlignHCenter);
    error_ = new ErrorSlot(d);
    const auto centred = [inner](QWidget* w) { inner->addWidget(w, 0, Qt::AlignHCenter); };
    inner->addWidget(line1_);
    inner->addWidget(line2_);
    if (done) {
      // Download, or its percentage and cancel; the error under them; the way home last.
      primary_ = as_cta(button("ft-download"), 11);
      secondary_ = button("ft-done-back");
      cancel_ = button("ft-cancel-dl");
      centred(primary_);
      inner->addWidget(line3_);
      centred(cancel_);
      inner->addWidget(error_);
      centred(secondary_);
      QObject::connect(primary_, &QPushButton::clicked, [this] {
        const auto& s = d_.get<FinetuneOps>().state();
        d_.get<FinetuneOps>().ft_download(s.ft_job ? s.ft_job->id : std::string());
      });
      QObject::connect(secondary_, &QPushButton::clicked,
                       [this] { d_.get<FinetuneOps>().ft_to_hub(); });
      QObject::connect(cancel_, &QPushButton::clicked,
                       [this] { d_.get<FinetuneOps>().ft_cancel_download(); });
    } else {
      // Running: the stage, the hint and cancel. Ended: the reason and the way home.
      primary_ = as_cta(button("ft-back-hub"), 11);
      secondary_ = nullptr;
      cancel_ = button("ft-cancel-job");
      inner->addWidget(line3_);
      centred(cancel_);
      centred(primary_);
      // The running step has no error line of its own; held by the card, the unused one goes
      // with the page.
      error_->setParent(card);
      error_->setVisible(false);
      QObject::connect(primary_, &QPushButton::clicked,
                       [this] { d_.get<FinetuneOps>().ft_to_hub(); });
      QObject::connect(cancel_, &QPushButton::clicked,
                       [this] { d_.get<FinetuneOps>().ft_cancel_job(); });
    }
    col->addWidget(card);
  }

  void sync(const app::Desktop& d, const FinetuneState& s) {
    title_->setText(qtr(done_ ? "finetune.step3_title" : "finetune.step2_title"));
    ui::style::apply(title_, ui::style::FT_LARGE_TITLE);
    ui::style::apply(primary_, ui::style::FT_CTA);
    ui::style::apply(cancel_, ui::style::FT_SECONDARY);
    if (done_) {
      error_->sync(s, d.look_revision());
      const bool busy = s.ft_dl_job.has_value();
      line1_->setText(qtr("finetune.done_title"));
      ui::style::apply(line1_, ui::style::FT_JOB_TITLE_DONE);
      line2_->setText(qtr("finetune.done_desc"));
      ui::style::apply(line2_, ui::style::BODY_MUTED);
      line3_->setVisible(busy);
      line3_->setText(qs(
          i18n::trf("finetune.downloading", {{"pct", std::to_string(s.ft_dl_pct.value_or(0))}})));
      ui::style::apply(line3_, ui::style::FT_JOB_LINE);
      primary_->setVisible(!busy);
      primary_->setText(qtr("finetune.download_btn"));
      secondary_->setVisible(!busy);
      secondary_->setText(qtr("finetune.back_home"));
      ui::style::apply(secondary_, ui::style::FT_SECONDARY);
      cancel_->setVisible(busy);
      cancel_->setText(qtr("finetune.cancel"));
    } else {
      const std::string status = s.ft_job ? s.ft_job->status : std::string();
      const bool ended = status == "failed" || status == "canceled";
      const auto* recipe = rules::selected_recipe(s);
      line1_->setText(ended ? qtr("finetune.failed_title") : qs(recipe ? recipe->title : ""));
      ui::style::apply(line1_, ended ? ui::style::FT_JOB_TITLE_FAILED : ui::style::FT_LARGE_TITLE);
      line2_->setText(ended ? qs(s.ft_error ? s.ft_error->to_text() : "")
                            : qtr(rules::status_key(s.ft_job)));
      ui::style::apply(line2_, ended ? ui::style::BODY_MUTED : ui::style::FT_JOB_STATUS);
      line3_->setVisible(!ended);
      line3_->setText(qtr("finetune.progress_hint"));
      ui::style::apply(line3_, ui::style::FT_SMALL_MUTED);
      primary_->setVisible(ended);
      primary_->setText(qtr("finetune.back_home"));
      cancel_->setVisible(!ended);
      cancel_->setText(qtr("finetune.cancel"));
    }
  }

 private:
  app::Desktop& d_;
  bool done_;
  QLabel* title_;
  ErrorSlot* error_;
  QLabel* line1_;
  QLabel* line2_;
  QLabel* line3_;
  QPushButton* primary_;
  QPushButton* secondary_;
  QPushButton* cancel_;
};

class FinetunePage : public FramePage {
 public:
  explicit FinetunePage(app::Desktop& d)
      : FramePage(nav::Page::Finetune, "finetune.title", "finetune.subtitle", 1264) {
    stack_ = new ui::FitStack;
    hub_ = new Hub(d);
    list_ = new RecipeList(d);
    detail_ = new Detail(d);
    progress_ = new JobStep(d, false);
    done_ = new JobStep(d, true);
    for (QWidget* w : std::initializer_list<QWidget*>{hub_, list_, detail_, progress_, done_})
      stack_->addWidget(w);
    column()->insertWidget(1, stack_);
  }

  void sync(const app::Desktop& d) override {
    FramePage::sync(d);
    const auto& ops = d.get<FinetuneOps>();
    if (ops.revision() == rev_ && d.look_revision() == look_) return;
    rev_ = ops.revision();
    look_ = d.look_revision();
    const FinetuneState& s = ops.state();
    QWidget* shown = hub_;
    switch (s.ft_step) {
      case FtStep::Recipes:
        shown = list_;
        break;
      case FtStep::Detail:
        shown = rules::selected_recipe(s) ? static_cast<QWidget*>(detail_) : list_;
        break;
      case FtStep::Progress:
        shown = progress_;
        break;
      case FtStep::Done:
        shown = done_;
        break;
      case FtStep::Hub:
        break;
    }
    if (shown == hub_) hub_->sync(d, s);
    if (shown == list_) list_->sync(d, s);
    if (shown == detail_) detail_->sync(d, s, *rules::selected_recipe(s));
    if (shown == progress_) progress_->sync(d, s);
    if (shown == done_) done_->sync(d, s);
    // The control the user just pressed goes with the step it was on. Left there, the focus
    // would pass to the next control of the new step as the old one hides, and the page would
    // scroll to that control instead of showing the step from its top. The new step takes it.
    QWidget* left = stack_->currentWidget();
    QWidget* focus = QApplication::focusWidget();
    const bool take_focus = left && left != shown && focus && left->isAncestorOf(focus);
    if (take_focus) focus->clearFocus();
    stack_->setCurrentWidget(shown);
    if (take_focus) shown->setFocus(Qt::OtherFocusReason);
    // The wizard's steps carry their own header (back link and title) in place of the page's.
    head()->setVisible(shown == hub_);
  }

 private:
  ui::FitStack* stack_;
  Hub* hub_;
  RecipeList* list_;
  Detail* detail_;
  JobStep* progress_;
  JobStep* done_;
  uint64_t rev_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
};

}  // namespace

std::unique_ptr<Page> make_finetune(app::Desktop& d) { return std::make_unique<FinetunePage>(d); }

}  // namespace vestral_desktop::views
