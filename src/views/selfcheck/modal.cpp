#include "views/selfcheck/modal.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/core/desktop.h"
#include "app/selfcheck/ops.h"
#include "app/selfcheck/rules.h"
#include "texts/i18n.h"
#include "ui/widgets.h"
#include "views/models/bits.h"
#include "views/settings/rows.h"

namespace vestral_desktop::views::selfcheck {

using models::clickable;
using models::RebuiltCard;
using models::text_label;

namespace {

namespace rules = app::selfcheck;
using serve::jobs::VolumeChoice;

QString t(std::string_view key) { return qs(i18n::tr(key)); }

QLabel* muted_pill(const QString& text) {
  auto* l = plain_label(text);
  ui::style::apply(l, ui::style::ROW_PILL_MUTED);
  return l;
}

QPushButton* cta(const QString& id, const QString& text, std::function<void()> on_click) {
  auto* b = ui::cta_button(id, ui::style::ROW_CTA, std::move(on_click));
  b->setText(text);
  return b;
}

QLabel* marker(const QString& glyph, const ui::style::Text& look) {
  auto* l = plain_label(glyph);
  ui::style::apply(l, look);
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  return l;
}

QLabel* marker_of(rules::Marker m) {
  switch (m) {
    case rules::Marker::Pending:
      return marker(QStringLiteral("\u25cb"), ui::style::CHECK_MARK_PENDING);
    case rules::Marker::Passed:
      return marker(QStringLiteral("\u2713"), ui::style::CHECK_MARK_OK);
    case rules::Marker::Failed:
      break;
  }
  return marker(QStringLiteral("\u2717"), ui::style::CHECK_MARK_FAIL);
}

// A check: an optional marker, then the label over the engine's message (when it has one).
QHBoxLayout* check_row(QLabel* mark, const QString& label, const std::string& message) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  if (mark) row->addWidget(mark, 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  col->addWidget(text_label(label, ui::style::CHECK_LABEL));
  if (!message.empty()) col->addWidget(text_label(qs(message), ui::style::NOTE));
  row->addLayout(col, 1);
  return row;
}

// A row that runs its action on a left click released inside it.
class ClickRow : public QWidget {
 public:
  explicit ClickRow(std::function<void()> on_click) : on_click_(std::move(on_click)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) on_click_();
  }

 private:
  std::function<void()> on_click_;
};

const app::SelfCheckItem* find_check(const app::SelfCheckState& s, std::string_view id) {
  for (const auto& c : s.checks)
    if (c.id == id) return &c;
  return nullptr;
}

class SelfCheckModal : public RebuiltCard<app::SelfCheckOps> {
 public:
  explicit SelfCheckModal(app::Desktop& d) : RebuiltCard("modal-selfcheck", 440, 20, 16), d_(d) {}

 private:
  void fill(const app::SelfCheckState& s) override {
    if (s.model) build(s);
  }

  app::SelfCheckOps& ops() { return d_.get<app::SelfCheckOps>(); }

  QWidget* volume_row(const app::SelfCheckState& s, const VolumeChoice& v) {
    const bool online = v.status == "online";
    const bool selected = s.selected == v.id;
    const bool internal = v.id == "internal";
    // Only another usable drive takes a click.
    QWidget* row = nullptr;
    if (online && !selected) {
      auto* click = new ClickRow([this, id = v.id] { ops().select_frontier_volume(id); });
      click->setObjectName(QStringLiteral("vol-") + qs(v.id));
      click->setCursor(Qt::PointingHandCursor);
      row = click;
    } else {
      row = new QWidget;
    }
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    if (selected)
      line->addWidget(marker(QStringLiteral("\u25c9"), ui::style::CHECK_MARK_OK));
    else
      line->addWidget(marker(QStringLiteral("\u25cb"),
                             online ? ui::style::CHECK_MARK_PENDING : ui::style::CHECK_MARK_OFF));
    auto* label = text_label(internal ? t("models.selfcheck.vol_internal") : qs(v.label),
                             online ? ui::style::CHECK_LABEL : ui::style::CHECK_LABEL_OFF);
    label->setWordWrap(false);
    line->addWidget(label);
    QString detail;
    if (!internal)
      detail = qs(v.mount_point);
    else if (s.builtin_free_bytes)
      detail = qs(i18n::trf("models.selfcheck.vol_free",
                            {{"gb", rules::gigabytes(*s.builtin_free_bytes)}}));
    auto* detail_label = text_label(detail, ui::style::NOTE);
    detail_label->setWordWrap(false);
    detail_label->setMinimumWidth(0);
    detail_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(detail_label, 1);
    if (!online) {
      auto* tag = plain_label(t(rules::volume_status_key(v.status)));
      ui::style::apply(tag, ui::style::ERROR_NOTE);
      line->addWidget(tag);
    }
    return row;
  }

  void build(const app::SelfCheckState& s) {
    const rules::ModalView view = rules::modal_view(s);
    col_->addWidget(text_label(qs(i18n::trf("models.selfcheck.title", {{"m", *s.model}})),
                               ui::style::MODAL_TITLE));
    if (const auto* mem = find_check(s, "memory"))
      col_->addLayout(check_row(
          marker_of(rules::marker_of(*mem)),
          t(s.discrete_gpu ? "models.selfcheck.check_vram_mem" : "models.selfcheck.check_memory"),
          mem->message));

    auto* storage = new QVBoxLayout;
    storage->setSpacing(8);
    storage->addWidget(text_label(t("models.selfcheck.preview_title"), ui::style::CHECK_HEADING));
    if (s.volumes.empty())
      storage->addWidget(text_label(t("models.selfcheck.vol_empty"), ui::style::BODY_MUTED));
    for (const auto& v : s.volumes) storage->addWidget(volume_row(s, v));
    if (s.selected == "internal")
      storage->addWidget(text_label(qs(i18n::trf("models.selfcheck.internal_note",
                                                 {{"gb", rules::gigabytes(s.model_size_bytes)}})),
                                    ui::style::NOTE));
    if (s.checking)
      storage->addWidget(muted_pill(t("models.selfcheck.vol_checking")), 0, Qt::AlignLeft);
    else
      storage->addWidget(cta("selfcheck-pick-volume", t("models.selfcheck.vol_register"),
                             [this] { ops().pick_frontier_volume(); }),
                         0, Qt::AlignLeft);
    if (view.volume_result) {
      if (view.volume_result->empty())
        storage->addLayout(
            check_row(marker_of(rules::Marker::Passed), t("models.selfcheck.vol_ok"), {}));
      else
        storage->addLayout(check_row(marker_of(rules::Marker::Failed),
                                     t("models.selfcheck.vol_bad"),
                                     rules::failure_text(*view.volume_result)));
    }
    if (s.probing)
      storage->addWidget(muted_pill(t("models.selfcheck.probing_speed")), 0, Qt::AlignLeft);
    else if (s.volume_ok)
      storage->addWidget(cta("selfcheck-speed-probe", t("models.selfcheck.probe_speed"),
                             [this] { ops().probe_disk_speed(); }),
                         0, Qt::AlignLeft);
    else
      storage->addWidget(muted_pill(t("models.selfcheck.probe_speed")), 0, Qt::AlignLeft);
    if (!s.checking && s.speed_probed) {
      if (const auto* w = find_check(s, "download_eligible"))
        storage->addLayout(
            check_row(nullptr, t("models.selfcheck.check_download_eligible"), w->message));
      if (const auto* r = find_check(s, "runtime_profile"))
        storage->addLayout(
            check_row(nullptr, t("models.selfcheck.check_runtime_profile"), r->message));
    }
    storage->addWidget(text_label(t("models.selfcheck.preview_note"), ui::style::NOTE));
    col_->addLayout(storage);

    if (s.error) col_->addWidget(text_label(qs(s.error->to_text()), ui::style::ERROR_NOTE));

    auto* risk = new QHBoxLayout;
    risk->setSpacing(8);
    risk->addWidget(text_label(t(s.experimental_model ? "models.selfcheck.risk_desc"
                                                      : "models.selfcheck.risk_desc_stable"),
                               ui::style::BODY),
                    1);
    // The switch flips the acknowledgement whatever it shows.
    auto* ack = new settings::Switch("selfcheck-risk-ack", [this] {
      const auto& st = ops().state();
      if (st.model) ops().set_risk_ack(!st.risk_ack);
    });
    ack->set_on(s.risk_ack);
    risk->addWidget(ack, 0, Qt::AlignVCenter);
    col_->addLayout(risk);

    auto* footer = new QVBoxLayout;
    footer->setSpacing(8);
    if (view.hint) footer->addWidget(text_label(t(*view.hint), ui::style::ERROR_NOTE));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    if (view.download_enabled)
      buttons->addWidget(cta("selfcheck-download", t("models.selfcheck.btn_download"),
                             [this] { ops().confirm_selfcheck_download(); }));
    else
      buttons->addWidget(muted_pill(t("models.selfcheck.btn_download")));
    buttons->addWidget(clickable("selfcheck-cancel", t("models.selfcheck.btn_cancel"),
                                 ui::style::PILL_CANCEL, [this] { ops().close(); }));
    buttons->addStretch(1);
    footer->addLayout(buttons);
    col_->addLayout(footer);
  }

  app::Desktop& d_;
};

}  // namespace

DialogBody* make_selfcheck_modal(app::Desktop& d) { return new SelfCheckModal(d); }

}  // namespace vestral_desktop::views::selfcheck
