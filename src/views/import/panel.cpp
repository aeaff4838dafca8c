#include "views/import/panel.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/core/desktop.h"
#include "app/import/ops.h"
#include "app/import/rules.h"
#include "app/models/rules.h"
#include "texts/i18n.h"
#include "ui/banner.h"
#include "ui/cards.h"
#include "ui/styles/models.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "views/models/bits.h"

namespace vestral_desktop::views::import {

using models::clickable;
using models::RebuiltCard;
using models::text_label;

namespace {

// A fold's open (pointing down) or closed (pointing right) triangle, painted: the text glyph is
// drawn so small in the title's font that it reads as a dot.
class FoldMarker : public QWidget {
 public:
  explicit FoldMarker(bool open) : open_(open) {
    setFixedSize(10, 10);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tri;
    if (open_) {
      tri.moveTo(1, 2.5);
      tri.lineTo(9, 2.5);
      tri.lineTo(5, 7.5);
    } else {
      tri.moveTo(2.5, 1);
      tri.lineTo(7.5, 5);
      tri.lineTo(2.5, 9);
    }
    tri.closeSubpath();
    p.fillPath(tri, ui::style::SMALL_LINK.ink.pick());
  }

 private:
  bool open_;
};

// Widens a button's padding on one side, so that a widget laid over the button there leaves its
// label uncovered.
void pad_side(QPushButton* b, const char* side, int px) {
  b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton#%1{padding-%2:%3px;}")
                                         .arg(b->objectName(), QLatin1String(side))
                                         .arg(px));
}

using serve::finetune::ImportCandidate;
namespace rules = app::import;

QString t(std::string_view key) { return qs(i18n::tr(key)); }

// A control whose face is a symbol, named for screen readers.
QWidget* named(QWidget* control, const QString& name) {
  control->setAccessibleName(name);
  return control;
}

QPushButton* gradient(const QString& id, const QString& text, std::function<void()> on_click) {
  auto* b = ui::cta_button(id, ui::style::ROW_CTA, std::move(on_click));
  // A button reads "&" as a shortcut marker; an English label holds one.
  b->setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
  return b;
}

QWidget* off(const QString& text) {
  auto* l = plain_label(text);
  ui::style::apply(l, ui::style::BUTTON_OFF);
  return l;
}

QWidget* muted_pill(const QString& text) {
  auto* l = plain_label(text);
  ui::style::apply(l, ui::style::PILL_MUTED);
  return l;
}

// A small fully rounded pill on the pill background: muted text for a row's state, foreground
// text for its source.
QWidget* pill(const QString& text, const ui::style::Box& look) {
  auto* l = plain_label(text);
  ui::style::apply(l, look);
  return l;
}

// The tool a file came from, cut at its end beyond 160 px (whole in the tooltip): the name
// beside it keeps its room.
QWidget* source_pill(const std::string& source) {
  auto* l = static_cast<QLabel*>(pill(qs(source), ui::style::IMPORT_SOURCE_PILL));
  l->ensurePolished();
  const QString whole = l->text();
  const QString shown = l->fontMetrics().elidedText(whole, Qt::ElideRight, 160);
  if (shown != whole) {
    l->setText(shown);
    ui::access::set_tip(l, whole);
  }
  return l;
}

QWidget* name_spec(const ImportCandidate& c) {
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  // One line, cut with "…": a long file name must not push the row's links out of the dialog.
  auto* name = ui::trunc_block(qs_name(c.displayName));
  name->setObjectName(QStringLiteral("import-name-") + qs(c.ggufPath));
  ui::style::apply(name, ui::style::BODY);
  col->addWidget(name);
  std::string spec = c.quant;
  if (c.sizeBytes) spec += (spec.empty() ? "" : " \u00b7 ") + app::models::human_size(c.sizeBytes);
  if (!spec.empty()) {
    // One line like the name: a quantisation as long as the row is cut, not widening it.
    auto* line = ui::trunc_block(qs(spec));
    ui::style::apply(line, ui::style::NOTE);
    col->addWidget(line);
  }
  if (!c.importable && c.rejectReason)
    col->addWidget(text_label(qs(*c.rejectReason), ui::style::ERROR_NOTE));
  return box;
}

// Rows that cannot be acted on now (work runs, the file cannot be imported, or it was set aside)
// stand back.
void dim(QWidget* row, qreal opacity) {
  auto* effect = new QGraphicsOpacityEffect(row);
  effect->setOpacity(opacity);
  row->setGraphicsEffect(effect);
}

class ImportPanel : public RebuiltCard<app::ImportOps> {
 public:
  explicit ImportPanel(app::Desktop& d) : RebuiltCard("modal-import", 560, 20, 12), d_(d) {}

 private:
  void fill(const app::ImportState& s) override {
    if (!s.open) list_offset_ = 0;
    build(s);
  }

  // The card is drawn anew at every change (a file ticked, a step of the batch): the new list
  // takes the reader's offset over, as its range grows through the layout's passes, until the
  // reader scrolls it.
  void keep_offset(QScrollArea* scroll) {
    QScrollBar* bar = scroll->verticalScrollBar();
    auto adjusting = std::make_shared<bool>(false);
    QObject::connect(bar, &QScrollBar::valueChanged, scroll, [this, adjusting](int value) {
      if (!*adjusting) list_offset_ = value;
    });
    QObject::connect(bar, &QScrollBar::rangeChanged, scroll, [this, bar, adjusting](int, int max) {
      *adjusting = true;
      bar->setValue(std::min(list_offset_, max));
      *adjusting = false;
    });
  }

  app::ImportOps& ops() { return d_.get<app::ImportOps>(); }

  int list_offset_ = 0;  // the reader's place in the candidates' list

  QWidget* candidate_row(const app::ImportState& s, const ImportCandidate& c) {
    const QString path = qs(c.ggufPath);
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    if (c.alreadyImported) {
      line->addWidget(pill(t("models.import.imported"), ui::style::IMPORT_STATE_PILL), 0,
                      Qt::AlignVCenter);
    } else if (c.importable) {
      auto* box =
          ui::checkbox_box(QStringLiteral("import-cb-") + path, s.selected.contains(c.ggufPath));
      box->clicked = [this, p = c.ggufPath] { ops().toggle_select(p); };
      box->setAccessibleName(qs(c.displayName));
      line->addWidget(box);
    } else {
      line->addWidget(pill(t("models.import.skip"), ui::style::IMPORT_STATE_PILL), 0,
                      Qt::AlignVCenter);
    }
    line->addWidget(source_pill(c.source), 0, Qt::AlignVCenter);
    line->addWidget(name_spec(c), 1);
    if (!c.alreadyImported && c.importable && !c.ignored)
      line->addWidget(clickable(QStringLiteral("import-later-") + path, t("models.import.later"),
                                ui::style::SMALL_LINK,
                                [this, p = c.ggufPath] { ops().set_ignored({p}, true); }));
    if (s.busy || !c.importable) dim(row, 0.6);
    return row;
  }

  QWidget* ignored_row(const app::ImportState& s, const ImportCandidate& c) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(name_spec(c), 1);
    line->addWidget(clickable(QStringLiteral("import-restore-") + qs(c.ggufPath),
                              t("models.import.restore"), ui::style::RESTORE_LINK,
                              [this, p = c.ggufPath] { ops().set_ignored({p}, false); }));
    dim(row, s.busy ? 0.6 : 0.7);
    return row;
  }

  // The marker stands on the button before the title, 0.5 rem from it.
  QWidget* fold(const char* id, const std::string& title, bool open, std::function<void()> flip) {
    auto* b = clickable(id, qs(title), ui::style::SMALL_LINK, std::move(flip));
    auto* marker = new FoldMarker(open);
    marker->setObjectName(QString::fromLatin1(id) + QStringLiteral("-marker"));
    auto* row = new QHBoxLayout(b);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(marker, 0, Qt::AlignVCenter);
    row->addStretch(1);
    pad_side(b, "left", marker->width() + 8);
    return b;
  }

  void build(const app::ImportState& s) {
    auto* head = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(text_label(t("models.import.title"), ui::style::MODAL_TITLE));
    titles->addWidget(text_label(t("models.import.modal_hint"), ui::style::NOTE));
    head->addLayout(titles, 1);
    head->addWidget(
        named(clickable("import-modal-close", QStringLiteral("\u2715"), ui::style::MODAL_CLOSE,
                        [this] {
                          if (ops().state().open) ops().toggle_panel();
                        }),
              t("ui.close")),
        0, Qt::AlignTop);
    col_->addLayout(head);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    const bool seen = s.scanned || !s.candidates.empty();
    if (!s.busy && seen) {
      actions->addWidget(clickable("import-rescan", t("models.import.rescan"),
                                   ui::style::IMPORT_OUTLINE, [this] { ops().scan_by(true); }));
    } else if (!s.busy) {
      actions->addWidget(
          gradient("import-scan", t("models.import.scan"), [this] { ops().scan_by(true); }));
    } else {
      actions->addWidget(off(t(s.scanning ? "models.import.scanning"
                               : seen     ? "models.import.rescan"
                                          : "models.import.scan")));
    }
    if (s.busy) {
      actions->addWidget(off(t("models.import.browse")));
    } else {
      actions->addWidget(clickable("import-browse", t("models.import.browse"),
                                   ui::style::IMPORT_OUTLINE, [this] { ops().pick_files(); }));
    }
    actions->addStretch(1);
    col_->addLayout(actions);

    if (s.error)
      col_->addWidget(ui::Banner(t("models.import.err"), ui::BannerTone::Error)
                          .detail(qs(s.error->to_text()))
                          .dismiss("import-err-dismiss", [this] { ops().dismiss_error(); })
                          .build());
    if (s.done)
      col_->addWidget(
          text_label(qs(i18n::trf("models.import.done", {{"n", std::to_string(*s.done)}})),
                     ui::style::DONE_NOTE));

    const auto g = rules::groups(s.candidates);
    if (!s.candidates.empty()) {
      auto* list = new QWidget;
      auto* rows = new QVBoxLayout(list);
      rows->setContentsMargins(0, 0, 0, 0);
      rows->setSpacing(8);
      for (const auto* c : g.main) rows->addWidget(candidate_row(s, *c));
      if (!g.ignored.empty()) {
        rows->addWidget(
            fold("import-fold-ignored",
                 i18n::trf("models.import.ignored_n", {{"n", std::to_string(g.ignored.size())}}),
                 s.fold_ignored, [this] { ops().toggle_fold_ignored(); }));
        if (s.fold_ignored)
          for (const auto* c : g.ignored) rows->addWidget(ignored_row(s, *c));
      }
      if (!g.rejected.empty()) {
        rows->addWidget(
            fold("import-fold-rejected",
                 i18n::trf("models.import.rejected_n", {{"n", std::to_string(g.rejected.size())}}),
                 s.fold_rejected, [this] { ops().toggle_fold_rejected(); }));
        if (s.fold_rejected)
          for (const auto* c : g.rejected) rows->addWidget(candidate_row(s, *c));
      }
      rows->addStretch(1);
      auto* scroll = new QScrollArea;
      scroll->setObjectName("import-candidates-scroll");
      // Tab goes to the rows' controls; the area brings each into view.
      scroll->setFocusPolicy(Qt::NoFocus);
      scroll->setWidgetResizable(true);
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll->setMaximumHeight(360);
      scroll->setWidget(list);
      keep_offset(scroll);
      // The rows stand on the card itself: setWidget turns the list's own fill on.
      list->setAutoFillBackground(false);
      scroll->viewport()->setAutoFillBackground(false);
      ui::style::apply(scroll, ui::style::CLEAR);
      col_->addWidget(scroll);
    } else if (s.scanned && !s.busy && !s.done) {
      col_->addWidget(text_label(t("models.import.none"), ui::style::BODY_MUTED));
    }

    const auto valid = rules::selected_valid(s);
    if (s.move_confirm && !valid.empty()) {
      const uint64_t total = rules::move_total(s.candidates, valid);
      col_->addWidget(text_label(
          qs(i18n::trf("models.import.move_confirm",
                       {{"n", std::to_string(valid.size())},
                        {"size", total ? app::models::human_size(total) : std::string()}})),
          ui::style::WARN_BODY));
      auto* confirm = new QHBoxLayout;
      confirm->setSpacing(12);
      confirm->addWidget(
          gradient("import-move-go", t("models.import.move_go"), [this] { ops().confirm_move(); }));
      confirm->addWidget(clickable("import-move-no", t("models.cancel"),
                                   ui::style::IMPORT_QUIET_LINK,
                                   [this] { ops().cancel_move_confirm(); }));
      confirm->addStretch(1);
      col_->addLayout(confirm);
    }

    const size_t pending = rules::pending_count(s.candidates);
    if (pending == 0 && !s.step) return;
    auto* footer = new QHBoxLayout;
    footer->setSpacing(12);
    // The option keeps its label on one line: the progress text beside it is short.
    auto* option = new QHBoxLayout;
    option->setSpacing(8);
    auto* del = ui::checkbox_box(QStringLiteral("import-del-src"), s.delete_source);
    del->clicked = [this] { ops().toggle_delete_source(); };
    del->setAccessibleName(t("models.import.delete_source_opt"));
    option->addWidget(del);
    auto* del_label = plain_label(t("models.import.delete_source_opt"));
    del_label->setObjectName("import-del-src-label");
    ui::style::apply(del_label, ui::style::NOTE);
    option->addWidget(del_label);
    footer->addLayout(option);
    footer->addStretch(1);
    if (pending > 0 && !s.busy)
      footer->addWidget(clickable("import-ignore-all", t("models.import.ignore_all"),
                                  ui::style::IMPORT_QUIET_BUTTON,
                                  [this] { ops().ignore_all_pending(); }));
    if (s.step) {
      auto* progress = new QHBoxLayout;
      progress->setSpacing(8);
      auto* progress_text = plain_label(qs(rules::progress_text(s)));
      progress_text->setObjectName("import-progress");
      ui::style::apply(progress_text, ui::style::BODY_MUTED);
      progress->addWidget(progress_text);
      progress->addWidget(clickable("import-cancel", t("models.cancel"),
                                    ui::style::IMPORT_QUIET_BUTTON,
                                    [this] { ops().cancel_import(); }));
      footer->addLayout(progress);
    } else if (s.busy) {
      footer->addWidget(
          muted_pill(t(s.scanning ? "models.import.scanning" : "models.import.importing")));
    } else {
      const QString label =
          qs(i18n::trf("models.import.do", {{"n", std::to_string(valid.size())}}));
      if (valid.empty()) {
        footer->addWidget(muted_pill(label));
      } else {
        footer->addWidget(gradient("import-do", label, [this] { ops().selected_now(); }));
      }
    }
    col_->addLayout(footer);
  }

  app::Desktop& d_;
};

}  // namespace

DialogBody* make_import_panel(app::Desktop& d) { return new ImportPanel(d); }

QWidget* import_button(app::Desktop& d) {
  app::Desktop* desk = &d;
  const auto& s = d.get<app::ImportOps>().state();
  const size_t pending = rules::pending_count(s.candidates);
  // While the open panel works (a scan, a dialog, a dismissal or a batch) the button says so.
  const char* label = s.busy && s.open ? "models.import.scanning" : "models.import.button";
  auto* b = clickable("import-open", QStringLiteral("+ ") + t(label), ui::style::IMPORT_OPEN,
                      [desk] { desk->get<app::ImportOps>().toggle_panel(); });
  if (pending == 0 || s.open) return b;
  // Candidates wait while the panel is closed: their count on an accent pill after the label,
  // inside the button (which keeps the click).
  auto* badge = ui::pill(QString::number(pending), theme::PRIMARY.pick(), Qt::white);
  badge->setObjectName("import-badge");
  badge->setAttribute(Qt::WA_TransparentForMouseEvents);
  const int side = ui::style::IMPORT_OPEN.pad_h;
  auto* row = new QHBoxLayout(b);
  row->setContentsMargins(0, 0, side, 0);
  row->addStretch(1);
  row->addWidget(badge, 0, Qt::AlignVCenter);
  pad_side(b, "right", side + 8 + badge->sizeHint().width());
  return b;
}

}  // namespace vestral_desktop::views::import
