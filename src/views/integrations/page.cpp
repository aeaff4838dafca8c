// The integrations page: the two base addresses of the local API, the key outside clients send
// (masked unless revealed, copied in full) with its generate or restore action, the endpoint list
// by ability and the local-only footnote.
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/open_url.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/integrations/ops.h"
#include "app/integrations/rules.h"
#include "app/logs/ops.h"
#include "app/settings/ops.h"
#include "common/config.h"
#include "ui/banner.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/keyed_rows.h"
#include "views/integrations/widgets.h"
#include "views/page_table.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

namespace st = ui::style;
namespace rules = app::integrations;
using integrations::ApiRow;
using integrations::EndpointRow;

// The constructor builds each widget once, mostly without text, and sync() then fills in text,
// styles and visibility from the ops objects. The click handlers change no widget themselves.
// Apart from the docs button, which opens a web address, they call an ops object, and the result
// appears at a later sync() once a revision has moved.
class IntegrationsPage : public FramePage {
 public:
  explicit IntegrationsPage(app::Desktop& d)
      : FramePage(nav::Page::Integrations, "connect.title", "connect.subtitle", 1264), d_(d) {
    // The handlers hold a guarded pointer instead of d_, so a click that arrives after the desktop
    // is gone does nothing. The helper turns an action on the desktop into the argument-free slot
    // that clicked needs.
    QPointer<app::Desktop> weak(&d_);
    auto on = [weak](auto act) {
      return [weak, act] {
        if (weak) act(*weak);
      };
    };

    // The page's rows stack under the heading, before the frame's closing stretch.
    auto* body = new QVBoxLayout;
    body->setSpacing(24);
    column()->insertLayout(1, body);

    auto* card = ui::card();
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(20, 16, 20, 16);
    col->setSpacing(4);
    openai_ = integrations::endpoint_row(d_, QStringLiteral("ep-openai"));
    anthropic_ = integrations::endpoint_row(d_, QStringLiteral("ep-anthropic"));
    col->addWidget(openai_);
    col->addWidget(anthropic_);

    auto* key_row = new QWidget;
    key_row->setObjectName("apikey-row");
    auto* kh = new QHBoxLayout(key_row);
    kh->setContentsMargins(0, 4, 0, 4);
    kh->setSpacing(12);
    key_label_ = plain_label();
    key_label_->setFixedWidth(150);
    kh->addWidget(key_label_);
    key_text_ = ui::trunc_cell({});
    key_text_->setObjectName("apikey-text");
    kh->addWidget(key_text_, 1);
    reveal_ = new QPushButton;
    reveal_->setObjectName("ak-reveal");
    reveal_->setFlat(true);
    reveal_->setCursor(Qt::PointingHandCursor);
    kh->addWidget(reveal_);
    key_pill_ = integrations::copy_pill(d_, QStringLiteral("ep-apikey"));
    kh->addWidget(key_pill_);
    // Both buttons start without a label because sync() sets it. Together with working_ they share
    // one place in the row: each is visible for a different KeyAction, so at most one shows at a
    // time.
    generate_ = integrations::action_btn(QStringLiteral("ak-generate"), {}, st::PILL_BUTTON_ACCENT);
    restore_ = integrations::action_btn(QStringLiteral("ak-restore"), {}, st::PILL_BUTTON_WARN);
    working_ = plain_label();
    working_->setObjectName("ak-working");
    kh->addWidget(generate_);
    kh->addWidget(restore_);
    kh->addWidget(working_);
    col->addWidget(key_row);
    // Empty until there is a message. It reserves the place under the key row where sync_banner()
    // puts the banner.
    banner_host_ = new QVBoxLayout;
    col->addLayout(banner_host_);
    body->addWidget(card);

    auto* toggle_row = new QHBoxLayout;
    toggle_ = new QPushButton;
    toggle_->setObjectName("connect-apis-toggle");
    toggle_->setFlat(true);
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_row->addWidget(toggle_);
    toggle_row->addStretch(1);
    docs_ = new QPushButton;
    docs_->setObjectName("connect-api-docs");
    docs_->setFlat(true);
    docs_->setCursor(Qt::PointingHandCursor);
    toggle_row->addWidget(docs_);
    body->addLayout(toggle_row);
    auto* apis = new QVBoxLayout;
    apis->setSpacing(0);
    body->addLayout(apis);
    // Each row is created from its endpoint's id, which also becomes the id of its copy pill.
    // sync() asks for the copy state under that same id, so the two must stay equal for the pill
    // to show its outcome.
    api_rows_ = std::make_unique<ui::KeyedRows<ApiRow>>(
        apis, [this](const std::string& id) { return integrations::api_row(d_, qs(id)); });
    foot_ = plain_label();
    foot_->setObjectName("connect-local-only");
    body->addWidget(foot_);

    QObject::connect(reveal_, &QPushButton::clicked, this,
                     on([](app::Desktop& x) { x.get<app::IntegrationsOps>().toggle_reveal(); }));
    // Generate and restore go through the same call and differ only in the word passed, "generate"
    // here and "none" below.
    QObject::connect(generate_, &QPushButton::clicked, this, on([](app::Desktop& x) {
                       x.get<app::SettingsOps>().set_api_key("generate");
                     }));
    QObject::connect(restore_, &QPushButton::clicked, this,
                     on([](app::Desktop& x) { x.get<app::SettingsOps>().set_api_key("none"); }));
    QObject::connect(toggle_, &QPushButton::clicked, this,
                     on([](app::Desktop& x) { x.get<app::IntegrationsOps>().toggle_apis(); }));
    QObject::connect(docs_, &QPushButton::clicked, this,
                     [] { app::open_web_address(ORVALIS_API_DOCS_URL); });
  }

  void sync(const app::Desktop& d) override {
    FramePage::sync(d);
    const auto& page = d.get<app::IntegrationsOps>();
    const auto& settings = d.get<app::SettingsOps>();
    const auto& defaults = d.get<app::DefaultsOps>();
    const auto& logs = d.get<app::LogsOps>();
    const uint16_t port = d.get<app::EngineOps>().state().port;
    // This is the page's list of inputs. State read further down from another ops object has to be
    // added here as well, or its changes will not reach the screen. The engine counts only through
    // its port, compared by value, so its other changes cause no redraw.
    const Seen seen{page.revision(), settings.revision(), defaults.revision(),
                    logs.revision(), d.look_revision(),   port};
    if (seen == seen_) return;
    // Stored before the widgets are updated because sync_banner() reads the look revision from
    // seen_. Moved to the end, it would compare against the previous look.
    seen_ = seen;

    const app::IntegrationsState& s = page.state();
    const app::SettingsState& set = settings.state();
    // The engine's own port is known once it was asked; until then the engine's default.
    const uint16_t shown_port = port ? port : 11520;
    const std::string openai = rules::openai_base(shown_port);
    const std::string anthropic = rules::anthropic_base(shown_port);
    // The ids asked for here repeat those given to endpoint_row() in the constructor. Each pill
    // reports its copies under its own id, so a mismatch would leave it without feedback.
    openai_->sync(qtr("connect.for_openai"), qs(openai), {}, logs.copy_state("ep-openai"), openai);
    anthropic_->sync(qtr("connect.for_claude"), qs(anthropic), {}, logs.copy_state("ep-anthropic"),
                     anthropic);

    // Without a key of its own the page shows and copies the fallback key, and this flag also
    // helps to choose between the generate and restore buttons.
    const bool configured = set.api_key_state.key.has_value();
    const std::string& key =
        configured ? *set.api_key_state.key : kelvarn_common::config::fallback_api_key();
    key_label_->setText(qtr("connect.apikey"));
    st::apply(key_label_, st::BODY_MUTED);
    key_text_->set_text(qs(s.revealed ? key : rules::masked_key(key)));
    st::apply(key_text_, st::CODE);
    reveal_->setText(qtr(s.revealed ? "connect.apikey.hide" : "connect.apikey.reveal"));
    st::apply(reveal_, st::LINK_BUTTON);
    // The pill gets the key itself, not the text on display, so copying gives the same result
    // whether or not the key is masked.
    key_pill_->set_copy_text(key);
    key_pill_->sync_state(logs.copy_state("ep-apikey"));
    const rules::KeyAction action = rules::key_action(set.api_key_state.busy, configured);
    generate_->setVisible(action == rules::KeyAction::Generate);
    generate_->setText(qtr("connect.apikey.generate"));
    st::apply(generate_, st::PILL_BUTTON_ACCENT);
    restore_->setVisible(action == rules::KeyAction::Restore);
    restore_->setText(qtr("connect.apikey.restore"));
    st::apply(restore_, st::PILL_BUTTON_WARN);
    working_->setVisible(action == rules::KeyAction::Working);
    working_->setText(qtr("connect.apikey.working"));
    st::apply(working_, st::NOTE);
    sync_banner(set.api_key_state.message);

    toggle_->setText(QString(s.apis_open ? u'\u25be' : u'\u25b8') + QLatin1Char(' ') +
                     qtr("connect.apis"));
    st::apply(toggle_, st::TOGGLE_BUTTON);
    docs_->setText(qtr("connect.docs"));
    st::apply(docs_, st::LINK);

    std::vector<std::string> ids;
    // The loop below pairs rows[i] with listed[i], so the ids must be added in the order of listed
    // with none left out. While the list is folded, ids stays empty and no row is kept.
    const auto listed = rules::listed_endpoints(defaults.state().table.components);
    if (s.apis_open)
      for (const auto& e : listed) ids.emplace_back(e.id);
    const auto rows = api_rows_->sync(ids);
    for (size_t i = 0; i < rows.size(); ++i) {
      const rules::Endpoint& e = listed[i];
      // The row displays only the path, while its pill copies the base address followed by that
      // path.
      rows[i]->sync(qtr(e.label_key), qs(e.path), anthropic + e.path, logs.copy_state(e.id));
    }
    foot_->setText(qtr("connect.local_only"));
    st::apply(foot_, st::NOTE);
  }

 private:
  // The page revision starts at the largest value, so the first sync() finds a difference and
  // fills the widgets even when the real revisions are still 0.
  struct Seen {
    uint64_t page = ~uint64_t(0), settings = 0, defaults = 0, copies = 0, look = 0;
    uint16_t port = 0;
    bool operator==(const Seen&) const = default;
  };

  // A banner is not updated in place. It is replaced when the message or the look changes and
  // otherwise left alone, so unrelated redraws of the page do not recreate it.
  void sync_banner(const std::optional<std::string>& message) {
    const bool changed = message != banner_for_ || seen_.look != banner_look_;
    if (!changed) return;
    banner_for_ = message;
    banner_look_ = seen_.look;
    // deleteLater() leaves the deletion to the event loop, so a banner can be dropped while its
    // own dismiss click is still being handled. The pointer is cleared at once so that the next
    // call does not delete it again.
    if (banner_) {
      banner_->deleteLater();
      banner_ = nullptr;
    }
    if (!message) return;
    QPointer<app::Desktop> weak(&d_);
    // The message is a text key, translated here, not the wording itself.
    banner_ = ui::Banner(qtr(*message), ui::BannerTone::Warn)
                  .dismiss(QStringLiteral("apikey-msg-dismiss"),
                           [weak] {
                             if (weak) weak->get<app::SettingsOps>().dismiss_api_key_message();
                           })
                  .build();
    banner_host_->addWidget(banner_);
  }

  app::Desktop& d_;
  EndpointRow* openai_;
  EndpointRow* anthropic_;
  QLabel* key_label_;
  fit_text::FitText* key_text_;
  QPushButton* reveal_;
  integrations::CopyPill* key_pill_;
  QPushButton* generate_;
  QPushButton* restore_;
  QLabel* working_;
  QVBoxLayout* banner_host_;
  QWidget* banner_ = nullptr;
  std::optional<std::string> banner_for_;
  uint64_t banner_look_ = ~uint64_t(0);
  QPushButton* toggle_;
  QPushButton* docs_;
  std::unique_ptr<ui::KeyedRows<ApiRow>> api_rows_;
  QLabel* foot_;
  Seen seen_;
};

}  // namespace

std::unique_ptr<Page> make_integrations(app::Desktop& d) {
  return std::make_unique<IntegrationsPage>(d);
}

}  // namespace vestral_desktop::views
