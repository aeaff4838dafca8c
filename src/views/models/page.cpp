/*
 * Builds the models page once, then brings it up to date from the desktop's state each time sync
 * runs. The constructor lays out the fixed widgets, and both lists stay alive for the life of the
 * page, one shown and the other hidden. Sync compares a stamp and the search text first and
 * returns when neither has moved. Past that gate the import button and the banners keep keys of
 * their own, so they are rebuilt only when their data or the look changes. Click handlers call the
 * desktop's ops and touch no widget; the page shows the result at a later sync.
 */
#include "views/models/page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/import/ops.h"
#include "app/models/ops.h"
#include "app/selection/ops.h"
#include "ui/access.h"
#include "ui/banner.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/paint.h"
#include "ui/styles.h"
#include "ui/styles/models.h"
#include "ui/widgets.h"
#include "views/import/panel.h"
#include "views/models/actions.h"
#include "views/models/context.h"
#include "views/models/discover.h"
#include "views/models/my_models.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

namespace st = ui::style;
using models::drop_children;

class ModelsPage : public Page {
 public:
  explicit ModelsPage(app::Desktop& d) : d_(d) {
    setObjectName(qs(nav::row(nav::Page::Models).element_id));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(32, 28, 32, 28);
    // The content sits in a widget of its own so that its width can stop at 1264 while the page
    // around it goes on growing with the window.
    auto* inner = new QWidget;
    inner->setMaximumWidth(1264);
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(20);

    auto* head = new QHBoxLayout;
    head->setSpacing(16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    title_ = plain_label();
    // Host and processor names are the machine's: the line shortens to its row.
    machine_ = ui::trunc_block({});
    machine_->setObjectName("models-machine");
    titles->addWidget(title_);
    titles->addWidget(machine_);
    head->addLayout(titles, 1);
    import_box_ = new QHBoxLayout;
    head->addLayout(import_box_);
    col->addLayout(head);

    banners_ = new QVBoxLayout;
    banners_->setSpacing(8);
    col->addLayout(banners_);

    auto* track = new QWidget;
    track->setObjectName("models-view-toggle");
    // The two sides switch what the page lists: screen readers hear tabs, the current selected.
    ui::access::set_tab_list(track);
    auto* tl = new QHBoxLayout(track);
    tl->setContentsMargins(3, 3, 3, 3);
    tl->setSpacing(2);
    track_ = track;
    // False comes first, so the "mine" button stands on the left. Each click handler keeps its own
    // copy of the flag, and the same flag picks the members to fill, which are null until this
    // loop has run.
    for (bool discover : {false, true}) {
      auto* b = new QPushButton;
      b->setObjectName(discover ? "models-view-discover" : "models-view-mine");
      b->setCursor(Qt::PointingHandCursor);
      QObject::connect(b, &QPushButton::clicked, this,
                       [this, discover] { d_.get<app::ModelsOps>().choose_side(discover); });
      tl->addWidget(b);
      (discover ? discover_btn_ : mine_btn_) = b;
      // Added once the segment sits in the track: the shadow is its sibling there.
      (discover ? discover_shadow_ : mine_shadow_) =
          new ui::CastShadow(b, 1, 2, 0, st::TRANSPARENT, st::MODELS_SIDE_ON.radius);
    }
    col->addWidget(track, 0, Qt::AlignLeft);

    mine_ = new models::MyModels(d);
    discover_ = new models::DiscoverList(d);
    col->addWidget(mine_);
    col->addWidget(discover_);
    col->addStretch(1);
    outer->addWidget(inner);
  }

  void sync(const app::Desktop& d) override {
    // The page's gate: with an equal stamp and equal search text nothing below runs. A search
    // input that does not exist yet fails the test, so the page then syncs in full each time.
    // State that the page shows must move the stamp or the search text, or its change stays
    // unseen.
    const auto stamp = models::models_stamp(d);
    if (stamp == stamp_ && d.input("input-models-search") &&
        search_ == d.input("input-models-search")->text())
      return;
    stamp_ = stamp;
    if (auto* in = d.input("input-models-search")) search_ = in->text();
    const uint64_t look = d.look_revision();
    title_->setText(qtr("models.title"));
    st::apply(title_, st::PAGE_TITLE);
    const auto& hw = d.get<app::EngineOps>().state().machine_profile;
    machine_->set_text(
        qs((hw ? hw->host_name : std::string()) + " · " + (hw ? hw->summary : std::string())));
    st::apply(machine_, st::BODY_MUTED);

    const uint64_t imp = d.get<app::ImportOps>().revision();
    // The button is made anew when the import state moves or the look changes. This test needs the
    // look of the last sync, so look_ may be updated only after it.
    if (imp != import_rev_ || look != look_) {
      drop_children(import_box_);
      // The header's items stand at its top: the button beside the title, not beside the
      // middle of the title and the machine line.
      import_box_->addWidget(import::import_button(d_), 0, Qt::AlignTop);
      import_rev_ = imp;
    }
    sync_banners(d);
    look_ = look;

    // As long as no side has been chosen the value is empty, and the page opens on the user's own
    // models.
    const bool discover = d.get<app::ModelsOps>().state().models_discover.value_or(false);
    st::apply(track_, st::SEGMENT_TRACK);
    mine_btn_->setText(qtr("models.view.mine"));
    discover_btn_->setText(qtr("models.view.discover"));
    st::apply(mine_btn_, discover ? st::MODELS_SIDE : st::MODELS_SIDE_ON);
    st::apply(discover_btn_, discover ? st::MODELS_SIDE_ON : st::MODELS_SIDE);
    ui::access::set_tab(mine_btn_, !discover);
    ui::access::set_tab(discover_btn_, discover);
    // Both shadows exist all the time; the one of the side not chosen is painted transparent
    // instead of being removed.
    mine_shadow_->set_color(discover ? st::TRANSPARENT : st::SEGMENT_SHADOW);
    discover_shadow_->set_color(discover ? st::SEGMENT_SHADOW : st::TRANSPARENT);
    mine_->setVisible(!discover);
    discover_->setVisible(discover);
    // Only the side on show is synced. The hidden list keeps its old content until the pass that
    // makes it visible, which syncs it as well.
    const models::ModelsContext ctx(d);
    if (discover)
      discover_->sync(ctx);
    else
      mine_->sync(ctx);
  }

 private:
  void sync_banners(const app::Desktop& d) {
    const auto& dl = d.get<app::DownloadsOps>().state();
    const auto& sel = d.get<app::SelectionOps>().state();
    const std::optional<std::string>& switch_text = sel.switch_error;
    // The \x01 string stands for "no message", so an error with an empty text still differs from
    // no error and gets its banner. The first halves of the download error and warning pairs stay
    // out of the key, because the banners show only the second halves and their buttons pass no
    // argument. The look revision is included so that a new look rebuilds the banners.
    auto key = std::make_tuple(dl.remove_error ? dl.remove_error->to_text() : std::string("\x01"),
                               dl.error ? dl.error->second.to_text() : std::string("\x01"),
                               dl.warning ? dl.warning->second : std::string("\x01"),
                               switch_text.value_or("\x01"), d.look_revision());
    if (key == banner_key_) return;
    banner_key_ = key;
    drop_children(banners_);
    // The handlers hold the desktop and not the page, so the desktop must outlive the banners.
    app::Desktop* desk = &d_;
    if (dl.remove_error)
      banners_->addWidget(
          ui::Banner(qtr("models.rm_err"), ui::BannerTone::Error)
              .detail(qs(dl.remove_error->to_text()))
              .dismiss("lib-rm-err-dismiss",
                       [desk] { desk->get<app::DownloadsOps>().dismiss_remove_error(); })
              .build());
    if (dl.error)
      banners_->addWidget(ui::Banner(qtr("models.dl_err"), ui::BannerTone::Error)
                              .detail(qs(dl.error->second.to_text()))
                              .dismiss("lib-dl-err-dismiss",
                                       [desk] { desk->get<app::DownloadsOps>().dismiss_error(); })
                              .build());
    // A warning has no dismiss mark: it asks for a decision, and its two buttons either go on with
    // the download or drop it.
    if (dl.warning) {
      auto* force = ui::cta_button("dl-warn-force", ui::style::ROW_CTA,
                                   [desk] { desk->get<app::DownloadsOps>().download_anyway(); });
      force->setText(qtr("models.dl_warn_force"));
      auto* cancel = ui::cta_button("dl-warn-cancel", ui::style::ROW_CTA,
                                    [desk] { desk->get<app::DownloadsOps>().dismiss_warning(); });
      cancel->setText(qtr("models.dl_warn_cancel"));
      banners_->addWidget(ui::Banner(qs(dl.warning->second), ui::BannerTone::Warn)
                              .action(force)
                              .action(cancel)
                              .build());
    }
    if (switch_text)
      banners_->addWidget(
          ui::Banner(qtr("models.switch_err"), ui::BannerTone::Error)
              .detail(qs(*switch_text))
              .dismiss("lib-switch-err-dismiss",
                       [desk] { desk->get<app::SelectionOps>().dismiss_switch_error(); })
              .build());
  }

  // Kept as a mutable reference because sync receives a const desktop, while the import button and
  // the click handlers need one they can change.
  app::Desktop& d_;
  QLabel* title_;
  fit_text::FitText* machine_;
  QHBoxLayout* import_box_;
  QVBoxLayout* banners_;
  QWidget* track_;
  QPushButton* mine_btn_ = nullptr;
  QPushButton* discover_btn_ = nullptr;
  ui::CastShadow* mine_shadow_ = nullptr;
  ui::CastShadow* discover_shadow_ = nullptr;
  models::MyModels* mine_;
  models::DiscoverList* discover_;
  std::vector<uint64_t> stamp_;
  QString search_;
  // This and look_ start at the largest value, so that the first sync finds a difference from a
  // normal revision and builds the import button.
  uint64_t import_rev_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
  std::tuple<std::string, std::string, std::string, std::string, uint64_t> banner_key_;
};

}  // namespace

std::unique_ptr<Page> make_models(app::Desktop& d) { return std::make_unique<ModelsPage>(d); }

}  // namespace vestral_desktop::views
