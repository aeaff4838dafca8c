/*
 * Draws the body of the image page: a prompt form and an SVG input block, one shown at a time,
 * above a status line, progress bar and result that both modes share. ImageBody builds its widgets
 * once in the constructor, mostly without text, and sync() fills, shows and hides them from the
 * state of ImageOps. Clicks and drops go the other way, as calls into ImageOps, and their effect
 * comes back through a later sync(). Picture files are decoded on the work pool and handed back to
 * the GUI thread, so a large file does not hold up the window.
 */
#include "views/image/body.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QSvgRenderer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app/gen/runner.h"
#include "app/gen_defaults/ops.h"
#include "app/image/ops.h"
#include "app/selection/ops.h"
#include "support/text.h"
#include "ui/access.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/styles/gen.h"
#include "ui/widgets.h"
#include "views/capability/widgets.h"
#include "views/image/texts.h"
#include "views/text.h"

namespace vestral_desktop::views::image {

namespace style = ui::style;
using app::ImageOps;
using app::ImageState;
using app::image::ReferenceSupport;

// Returns a null image when the file can't be read. An SVG is drawn across the whole box, so the
// box must already have the drawing's proportions; any other picture keeps its own and may come
// out smaller than the box on one side.
QImage decode_fitted(const QString& path, QSize box) {
  if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
    QSvgRenderer svg(path);
    if (!svg.isValid()) return {};
    QImage img(box, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it is cleared before a drawing that may leave
    // parts of it bare.
    img.fill(Qt::transparent);
    QPainter p(&img);
    svg.render(&p);
    return img;
  }
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  // Asking the reader for the final size lets decoders that support it skip the full-size image.
  // The size is known before the pixels are read only for some formats; for the others the scaling
  // is left to the check below.
  if (full.isValid()) reader.setScaledSize(full.scaled(box, Qt::KeepAspectRatio));
  QImage img = reader.read();
  if (img.isNull()) return {};
  // The reader scales before it applies the orientation stored in the file, so a turned picture
  // can miss the box. Stored as 4000x3000 and turned by 90 degrees, for a 300x400 box it is read
  // at 300x225, turned to 225x300, and brought to 300x400 here.
  if (img.size() != img.size().scaled(box, Qt::KeepAspectRatio))
    img = img.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return img;
}

// Scales until the box is covered, then cuts the overhang equally from both ends. A 200x100
// picture for a 32x32 box becomes 64x32 and is copied from x = 16. An unreadable file or an empty
// box gives a null image.
QImage decode_covering(const QString& path, QSize box) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  QImage img = reader.read();
  if (img.isNull() || box.isEmpty()) return {};
  img = img.scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return img.copy(
      QRect(QPoint((img.width() - box.width()) / 2, (img.height() - box.height()) / 2), box));
}

namespace {

// Plain text keeps names and messages that look like markup from being rendered as such. Without
// an id the label gets no object name.
QLabel* muted(const style::Text& look, const QString& id = {}) {
  auto* l = plain_label();
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  if (!id.isEmpty()) l->setObjectName(id);
  style::apply(l, look);
  return l;
}

// Changes the look only: the widget stays enabled and still takes clicks, so refusing them is left
// to the code the click calls. The effect is made on the first call, owned by the widget, and
// reused afterwards.
void dim(QWidget* w, bool dimmed) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(w);
    w->setGraphicsEffect(effect);
  }
  effect->setOpacity(dimmed ? 0.5 : 1.0);
}

// Comes without text or link look; the sync code sets both, so that they follow the language and
// the theme.
QPushButton* link_button(const QString& id) {
  auto* b = new QPushButton;
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  b->setFlat(true);
  return b;
}

// The font is read after the style is applied, so the underline is added to the font the style
// left on the button. In the other order the style could undo it.
void style_link(QPushButton* b) {
  style::apply(b, style::GEN_LINK);
  QFont f = b->font();
  f.setUnderline(true);
  b->setFont(f);
}

// A label of fixed size whose file is decoded on a worker thread. It is blank from the request
// until the image arrives, and stays blank when decoding fails.
class Picture : public QLabel {
 public:
  // Seen whole inside the box, or (a thumbnail) filling it, cut at the longer sides.
  enum class Fit { Whole, Cover };
  explicit Picture(const QString& id, Fit fit = Fit::Whole) : fit_(fit) {
    setObjectName(id);
    setAlignment(Qt::AlignCenter);
  }
  // Shows `path` fitted into `box`; a repeat of the same request costs nothing.
  void show_file(const QString& path, QSize box) {
    // Only the path and the box are compared, so a new picture is noticed by its new path. Without
    // this check each sync would blank the label and decode again.
    if (path == path_ && box == box_) return;
    path_ = path;
    box_ = box;
    setFixedSize(box);
    setPixmap({});
    // Numbers the requests so that a slow old one can't overwrite a newer one. If file A is asked
    // for as 1 and file B as 2, A finishing last still carries 1, finds seq_ at 2, and is dropped.
    const quint64 seq = ++seq_;
    QPointer<Picture> self(this);
    // The worker gets copies of the path, box and fit and touches no member of the widget, which
    // may change or be destroyed while it decodes.
    app::work_pool().start([self, path, box, seq, cover = fit_ == Fit::Cover] {
      QImage img = cover ? decode_covering(path, box) : decode_fitted(path, box);
      // Queued to the application object, which lives on the GUI thread and outlasts this widget:
      // a QPixmap must be made there, and the pointer is tested on the same thread that destroys
      // the widget.
      QMetaObject::invokeMethod(
          qApp,
          [self, img = std::move(img), seq] {
            if (self && self->seq_ == seq) self->setPixmap(QPixmap::fromImage(img));
          },
          Qt::QueuedConnection);
    });
  }

 private:
  Fit fit_;
  QString path_;
  QSize box_;
  quint64 seq_ = 0;
};

// The framed box of the SVG input: a click picks, a drop of files offers them. Tab stops at it
// with the kit's ring, and Space or Enter picks as the click does.
class DropZone : public QFrame, public ui::access::Control {
 public:
  DropZone(std::function<void()> on_click,
           std::function<void(std::vector<std::filesystem::path>)> on_drop)
      : on_click_(std::move(on_click)), on_drop_(std::move(on_drop)) {
    setObjectName(QStringLiteral("svg-drop"));
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    ui::focus_ring(this, style::GEN_DROP.radius);
    ui::access::install();
    auto* col = new QVBoxLayout(this);
    col->setAlignment(Qt::AlignCenter);
    col->setSpacing(4);
    line_ = muted(style::GEN_DROP_LINE);
    line_->setAlignment(Qt::AlignCenter);
    hint_ = muted(style::GEN_MUTED_XS);
    hint_->setAlignment(Qt::AlignCenter);
    col->addWidget(line_);
    col->addWidget(hint_);
    setMinimumHeight(120);
  }
  // Sets the texts on each pass so that they follow the language. While a job runs the zone only
  // looks inactive; clicks, keys and drops still reach the callbacks.
  void sync(bool running) {
    line_->setText(qtr("cap.svg.drop"));
    hint_->setText(qtr("cap.svg.drop_hint"));
    style::apply(this, style::GEN_DROP);
    dim(this, running);
    setCursor(running ? Qt::ArrowCursor : Qt::PointingHandCursor);
  }
  ui::access::Facts access_facts() const override { return {.role = QAccessible::Button}; }
  // The spoken name is the visible first line, so it is empty until the first sync() has set that
  // text.
  QString access_name() const override { return line_->text(); }
  void access_press() override { on_click_(); }

 protected:
  // Acts on release, and only inside the zone, so a press can be taken back by dragging the
  // pointer out before letting go.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) on_click_();
  }
  // Other keys go to the base class, which passes them on, so that Tab and the window's own keys
  // keep working. The accepted ones stop here and don't reach the parent as well.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() != Qt::Key_Space && e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)
      return QFrame::keyPressEvent(e);
    e->accept();
    on_click_();
  }
  // Takes any drag with URLs, also remote ones; which of them are local files is sorted out at the
  // drop.
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  // Keeps the local files in the order they were dropped. The callback is called even when none is
  // left, so it must cope with an empty list as well as with several paths.
  void dropEvent(QDropEvent* e) override {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : e->mimeData()->urls())
      if (url.isLocalFile()) paths.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
    e->acceptProposedAction();
    on_drop_(std::move(paths));
  }

 private:
  std::function<void()> on_click_;
  std::function<void(std::vector<std::filesystem::path>)> on_drop_;
  QLabel* line_;
  QLabel* hint_;
};

// Gives the last part of the path for display, or an empty string when its bytes are not valid
// UTF-8, since file names on disk may hold any bytes.
QString name_of(const std::filesystem::path& p) {
  const std::string name = p.filename().native();
  return dessaro_core::text::valid_utf8(name) ? qs(name) : QString();
}

}  // namespace

// The caller must also run sync_report_link(), which gives the button its text and look. The click
// is tied to the button itself and ends with it.
QPushButton* report_link(const QString& id) {
  QPushButton* b = link_button(id);
  QObject::connect(b, &QPushButton::clicked, b, [] {
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:" ORVALIS_SUPPORT_EMAIL)));
  });
  return b;
}

void sync_report_link(QPushButton* link) {
  link->setText(qtr("cap.report"));
  style_link(link);
}

// The click handler reads shown_ when it runs, so one connection serves whichever path was synced
// last. The path cell takes all the width the button leaves.
RevealRow::RevealRow(const QString& button_id, const QString& path_id) : path_id_(path_id) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  button_ = capability::outline_btn(button_id, false);
  row->addWidget(button_);
  path_ = ui::trunc_cell({});
  row->addWidget(ui::full_tip(path_, path_id, {}), 1);
  QObject::connect(button_, &QPushButton::clicked, this,
                   [this] { app::gen_job::reveal_result(shown_); });
}

// The cell shows the short form from qs_name(), while the tip gets the whole path.
void RevealRow::sync(const std::string& path) {
  shown_ = path;
  button_->setText(qtr("cap.image.reveal"));
  path_->set_text(qs_name(path));
  style::apply(path_, style::GEN_MUTED_XS);
  ui::full_tip(path_, path_id_, qs(path));
}

namespace {

// Keeps pointers to its widgets for sync(); the widgets themselves belong to the Qt parent tree,
// through the layouts they are added to. The Desktop is held by reference and must outlive the
// body.
class ImageBody : public capability::Body {
 public:
  explicit ImageBody(app::Desktop& d) : d_(d) {
    setObjectName(QStringLiteral("body-image"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(16);
    col->addWidget(build_text_controls());
    col->addWidget(build_svg_block());
    status_ = muted(style::GEN_MUTED, QStringLiteral("img-status"));
    col->addWidget(status_);
    bar_ = ui::progress_bar(0, 4);
    bar_->setMaximumWidth(360);
    col->addWidget(bar_);
    col->addWidget(build_result());
    empty_ = muted(style::GEN_MUTED, QStringLiteral("img-empty"));
    col->addWidget(empty_);
    col->addStretch(1);
    // The elapsed seconds move on while nothing else changes.
    clock_ = new QTimer(this);
    clock_->setInterval(1000);
    // Updates the status line alone, not through sync(), which would return early because no
    // revision has changed.
    QObject::connect(clock_, &QTimer::timeout, this, [this] { sync_status(d_.get<ImageOps>()); });
  }

  // Works in two steps: leave if nothing relevant moved, otherwise bring all visible parts in
  // line. The hidden mode's controls are not updated, and catch up on the pass that shows them
  // again.
  void sync(const app::Desktop& d) override {
    const auto& ops = d.get<ImageOps>();
    const uint64_t cat = d.get<app::CatalogOps>().revision();
    const uint64_t sel = d.get<app::SelectionOps>().revision();
    const uint64_t defs = d.get<app::GenDefaultsOps>().revision();
    // The catalog, selection and defaults revisions are compared because a change there forces a
    // full pass even when the revision of ImageOps stands still. Whatever else this body comes to
    // depend on needs a comparison here too, or its changes won't show.
    if (d.look_revision() == look_ && ops.revision() == revision_ && cat == cat_ && sel == sel_ &&
        defs == defs_)
      return;
    look_ = d.look_revision();
    revision_ = ops.revision();
    cat_ = cat;
    sel_ = sel;
    defs_ = defs;
    const ImageState& s = ops.state();
    const bool running = s.job.running;
    const bool svg = ops.image_svg_mode();
    text_controls_->setVisible(!svg);
    svg_block_->setVisible(svg);
    if (svg) {
      sync_svg(s, running);
    } else {
      sync_text_controls(ops, s, running);
    }
    sync_status(ops);
    const auto& part = s.job.view.part;
    // The bar appears for this one stage only. The test for a total above 0 also guards the
    // division below: 3 done of 12 gives 0.25.
    const bool bar = running && part && part->stage == "vae_encode" && part->total > 0;
    bar_->setVisible(bar);
    if (bar) bar_->set_fraction(float(part->done) / float(part->total));
    // The state keeps one result, and last_svg tells which mode it belongs to. A picture made from
    // a prompt is hidden while the SVG mode is on and shows again on return. sync_result() reads
    // s.done unchecked, so it must run only under this condition.
    const bool show_result = s.done && s.last_svg == svg;
    result_->setVisible(show_result);
    if (show_result) sync_result(s);
    // The hint stands where this mode has nothing to tell: the last run was the other mode's, or
    // there is neither a result nor an outcome. A run that ended with an outcome but no picture
    // therefore hides it.
    const bool empty = !running && (s.last_svg != svg || (!s.done && !s.job.outcome));
    empty_->setVisible(empty);
    empty_->setText(qtr(svg ? "cap.svg.empty" : "cap.image.empty"));
    // Starting an active timer would begin its second anew, so frequent syncs during a run could
    // keep the tick from ever coming.
    if (running && !clock_->isActive()) clock_->start();
    if (!running) clock_->stop();
  }

 private:
  QWidget* build_text_controls() {
    text_controls_ = new QWidget;
    auto* col = new QVBoxLayout(text_controls_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    intro_ = muted(style::GEN_MUTED);
    col->addWidget(intro_);
    // The prompt field comes from the Desktop and may be missing; prompt_ then stays null and
    // sync_text_controls() skips it.
    if (app::TextInput* in = d_.input("input-image-prompt")) {
      prompt_ = in;
      col->addWidget(in);
    }
    auto* tools = new QHBoxLayout;
    tools->setSpacing(8);
    fill_ = new capability::FillExampleButton(QStringLiteral("img-fill-example"),
                                              [this] { d_.get<ImageOps>().fill_image_example(); });
    fill_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    tools->addWidget(fill_);
    ref_pick_ = capability::outline_btn(QStringLiteral("img-ref-pick"), false);
    QObject::connect(ref_pick_, &QPushButton::clicked, this,
                     [this] { d_.get<ImageOps>().pick_image_reference(); });
    tools->addWidget(ref_pick_);
    thumb_ = new Picture(QStringLiteral("img-ref-thumb"), Picture::Fit::Cover);
    tools->addWidget(thumb_);
    ref_name_ = ui::trunc_fit({});
    ref_name_->setObjectName(QStringLiteral("img-ref-name"));
    tools->addWidget(ref_name_);
    ref_remove_ = link_button(QStringLiteral("img-ref-remove"));
    QObject::connect(ref_remove_, &QPushButton::clicked, this, [this] {
      ImageOps& ops = d_.get<ImageOps>();
      // The link is only dimmed during a run and still clickable, so the refusal has to happen
      // here.
      if (!ops.state().job.running) ops.set_reference(std::nullopt);
    });
    tools->addWidget(ref_remove_);
    ref_note_ = muted(style::GEN_MUTED_XS, QStringLiteral("img-ref-note"));
    tools->addWidget(ref_note_);
    tools->addStretch(1);
    col->addLayout(tools);

    auto* run = new QHBoxLayout;
    run->setSpacing(8);
    static constexpr const char* CHIP_IDS[] = {"img-size-square", "img-size-landscape",
                                               "img-size-portrait"};
    // The index ties four things together: the object name here, the argument of pick_size(), the
    // label in SIZE_CHIPS and the comparison with lit(). Reordering one list without the others
    // would make a chip pick a size other than the one it names.
    for (uint8_t i = 0; i < 3; ++i) {
      chips_[i] = capability::outline_btn(QString::fromLatin1(CHIP_IDS[i]), false);
      QObject::connect(chips_[i], &QPushButton::clicked, this,
                       [this, i] { d_.get<ImageOps>().pick_size(i); });
      run->addWidget(chips_[i]);
    }
    run->addStretch(1);
    // Go and Stop share a place in the row: both are built, and sync shows just one of them,
    // depending on whether a job runs.
    go_ = capability::primary_btn(QStringLiteral("img-go"),
                                  [this] { d_.get<ImageOps>().start_image(); });
    stop_ = capability::primary_btn(QStringLiteral("img-stop"),
                                    [this] { d_.get<ImageOps>().cancel_image(); });
    run->addWidget(go_);
    run->addWidget(stop_);
    col->addLayout(run);
    return text_controls_;
  }

  QWidget* build_svg_block() {
    svg_block_ = new QWidget;
    auto* col = new QVBoxLayout(svg_block_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(16);
    svg_intro_ = muted(style::GEN_MUTED);
    col->addWidget(svg_intro_);
    // A click here and the change button below both lead to pick_svg_input(); dropped paths go to
    // drop_svg_input() instead.
    drop_ = new DropZone([this] { d_.get<ImageOps>().pick_svg_input(); },
                         [this](std::vector<std::filesystem::path> paths) {
                           d_.get<ImageOps>().drop_svg_input(paths);
                         });
    col->addWidget(drop_);
    auto* chosen = new QHBoxLayout;
    chosen->setSpacing(8);
    svg_change_ = capability::outline_btn(QStringLiteral("svg-change"), false);
    QObject::connect(svg_change_, &QPushButton::clicked, this,
                     [this] { d_.get<ImageOps>().pick_svg_input(); });
    chosen->addWidget(svg_change_);
    svg_name_ = ui::trunc_cell({});
    chosen->addWidget(svg_name_, 1);
    col->addLayout(chosen);
    svg_err_ = muted(style::GEN_MUTED_XS, QStringLiteral("svg-err"));
    col->addWidget(svg_err_);
    auto* act = new QHBoxLayout;
    act->addStretch(1);
    svg_go_ = capability::primary_btn(QStringLiteral("svg-go"),
                                      [this] { d_.get<ImageOps>().start_svg(); });
    // Uses the same cancel call as the prompt form, as both modes run through the one job in
    // ImageState.
    svg_stop_ = capability::primary_btn(QStringLiteral("svg-stop"),
                                        [this] { d_.get<ImageOps>().cancel_image(); });
    act->addWidget(svg_go_);
    act->addWidget(svg_stop_);
    col->addLayout(act);
    return svg_block_;
  }

  QWidget* build_result() {
    result_ = new QWidget;
    auto* col = new QVBoxLayout(result_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    frame_ = new QFrame;
    frame_->setObjectName(QStringLiteral("img-preview"));
    auto* inner = new QVBoxLayout(frame_);
    // Leaves one pixel free on each side of the picture for the frame, which sync_result() adds to
    // the frame's size.
    inner->setContentsMargins(1, 1, 1, 1);
    preview_ = new Picture(QStringLiteral("img-preview-picture"));
    inner->addWidget(preview_);
    col->addWidget(frame_, 0, Qt::AlignLeft);
    caption_ = muted(style::GEN_MUTED, QStringLiteral("img-caption"));
    col->addWidget(caption_);
    attribution_ = muted(style::GEN_ATTRIBUTION, QStringLiteral("img-attribution"));
    col->addWidget(attribution_);
    reveal_ = new RevealRow(QStringLiteral("img-reveal"), QStringLiteral("img-path"));
    col->addWidget(reveal_);
    publish_ = muted(style::GEN_MUTED_XS);
    col->addWidget(publish_);
    report_ = report_link(QStringLiteral("img-report"));
    col->addWidget(report_, 0, Qt::AlignLeft);
    return result_;
  }

  void sync_text_controls(const ImageOps& ops, const ImageState& s, bool running) {
    intro_->setText(qtr("cap.image.intro"));
    if (prompt_) {
      // Named by what it is for: the placeholder is an example that changes from run to run.
      prompt_->named(qtr("app.input.image_prompt"));
      prompt_->setEnabled(!running);
    }
    fill_->sync(running);
    const ReferenceSupport support = ops.image_reference_support();
    ref_pick_->setText(
        qtr(s.reference ? "cap.image.reference.change" : "cap.image.reference.pick"));
    // Covers both reasons for an inactive look, missing support and a running job. The button is
    // not disabled, so a click still reaches pick_image_reference().
    const bool pick_off = support != ReferenceSupport::Supported || running;
    dim(ref_pick_, pick_off);
    ref_pick_->setCursor(pick_off ? Qt::ArrowCursor : Qt::PointingHandCursor);
    thumb_->setVisible(s.reference.has_value());
    ref_name_->setVisible(s.reference.has_value());
    ref_remove_->setVisible(s.reference.has_value());
    if (s.reference) {
      style::apply(thumb_, style::GEN_THUMB);
      // The path is decoded with Qt's file name rules because the file has to be opened again,
      // while the name beside it is text for display and may be empty.
      thumb_->show_file(QFile::decodeName(s.reference->c_str()), QSize(32, 32));
      ref_name_->set_text(name_of(*s.reference));
      style::apply(ref_name_, style::GEN_MUTED);
      ref_remove_->setText(qtr("cap.image.reference.remove"));
      style_link(ref_remove_);
      dim(ref_remove_, running);
    }
    // One note at most, chosen by rank: a lack of support comes before an error of the reference
    // itself. With a reference set and support Unsupported, the note says it is unused, even if
    // reference_err is set as well. The pointer may refer to text inside s, so it must not be kept
    // past this call.
    const char* note = nullptr;
    if (support == ReferenceSupport::Unsupported)
      note = s.reference ? "cap.image.reference.unused" : "cap.image.reference.unsupported";
    else if (support == ReferenceSupport::Undeclared)
      note = "cli_err.engine_upgrade_required";
    else if (s.reference_err)
      note = s.reference_err->c_str();
    ref_note_->setVisible(note != nullptr);
    if (note) ref_note_->setText(qtr(note));
    const auto lit = ops.lit();
    for (uint8_t i = 0; i < 3; ++i) {
      chips_[i]->setText(qtr(app::image::SIZE_CHIPS[i].label_key));
      capability::set_outline_active(chips_[i], lit == i);
    }
    go_->setText(qtr("cap.image.btn"));
    stop_->setText(qtr("cap.btn.stop"));
    go_->setVisible(!running);
    stop_->setVisible(running);
  }

  void sync_svg(const ImageState& s, bool running) {
    svg_intro_->setText(qtr("cap.svg.intro"));
    drop_->sync(running);
    svg_change_->setVisible(s.svg_input.has_value());
    svg_name_->setVisible(s.svg_input.has_value());
    if (s.svg_input) {
      svg_change_->setText(qtr("cap.svg.change"));
      dim(svg_change_, running);
      svg_change_->setCursor(running ? Qt::ArrowCursor : Qt::PointingHandCursor);
      // A long name is cut to the row; hovering it gives the whole name.
      const QString name = name_of(*s.svg_input);
      svg_name_->set_text(name);
      ui::full_tip(svg_name_, QStringLiteral("svg-name"), name);
      style::apply(svg_name_, style::GEN_ATTRIBUTION);
    }
    // svg_err holds a text key, not a finished message, so the error follows a change of language.
    svg_err_->setVisible(s.svg_err.has_value());
    if (s.svg_err) svg_err_->setText(qtr(*s.svg_err));
    svg_go_->setText(qtr("cap.svg.btn"));
    svg_stop_->setText(qtr("cap.btn.stop"));
    svg_go_->setVisible(!running);
    svg_stop_->setVisible(running);
  }

  // Called by sync() and by the clock each second, so it reads everything afresh and touches only
  // the status label.
  void sync_status(const ImageOps& ops) {
    const ImageState& s = ops.state();
    uint64_t elapsed = 0;
    // Counts whole seconds on the steady clock, which a change of the system time doesn't move:
    // 12.9 seconds gives 12. A job without a start leaves 0, and the flag passed on below tells
    // that apart from a job that has just begun.
    if (s.job.started)
      elapsed = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - *s.job.started)
                             .count());
    const auto text =
        page_status(s.job, s.last_svg, ops.image_svg_mode(), s.job.started.has_value(), elapsed);
    status_->setVisible(text.has_value());
    if (text) status_->setText(breakable(qs(*text)));
  }

  // Needs s.done to be set; sync() checks that before the call.
  void sync_result(const ImageState& s) {
    const auto [w, h] = preview_box(s.done_dims);
    // The fractions are cut off, and a side that comes out as 0 is raised to 1, so that a very
    // long, thin picture still has a box to be drawn in.
    const QSize box(std::max(1, int(w)), std::max(1, int(h)));
    style::apply(frame_, style::GEN_PREVIEW);
    // Two pixels more each way for the inner margins: a 400x300 box gives a 402x302 frame.
    frame_->setFixedSize(box + QSize(2, 2));
    // The preview prefers the PNG when the result carries one. The reveal row below uses the
    // result's own path in either case, so the two may point to different files.
    const std::string& source = s.done->png ? *s.done->png : s.done->path;
    preview_->show_file(QString::fromStdString(source), box);
    caption_->setText(qs(breakable(done_caption(*s.done))));
    attribution_->setVisible(s.done->attribution.has_value());
    if (s.done->attribution) attribution_->setText(qs(breakable(*s.done->attribution)));
    reveal_->sync(s.done->path);
    publish_->setText(qtr("cap.image.publish_note"));
    sync_report_link(report_);
  }

  app::Desktop& d_;
  QWidget* text_controls_ = nullptr;
  QLabel* intro_ = nullptr;
  // Null when the Desktop has no such input; check it before use.
  app::TextInput* prompt_ = nullptr;
  capability::FillExampleButton* fill_ = nullptr;
  QPushButton* ref_pick_ = nullptr;
  Picture* thumb_ = nullptr;
  fit_text::FitText* ref_name_ = nullptr;
  QPushButton* ref_remove_ = nullptr;
  QLabel* ref_note_ = nullptr;
  std::array<QPushButton*, 3> chips_{};
  QPushButton* go_ = nullptr;
  QPushButton* stop_ = nullptr;
  QWidget* svg_block_ = nullptr;
  QLabel* svg_intro_ = nullptr;
  DropZone* drop_ = nullptr;
  QPushButton* svg_change_ = nullptr;
  fit_text::FitText* svg_name_ = nullptr;
  QLabel* svg_err_ = nullptr;
  QPushButton* svg_go_ = nullptr;
  QPushButton* svg_stop_ = nullptr;
  QLabel* status_ = nullptr;
  ui::ProgressBar* bar_ = nullptr;
  QWidget* result_ = nullptr;
  QFrame* frame_ = nullptr;
  Picture* preview_ = nullptr;
  QLabel* caption_ = nullptr;
  QLabel* attribution_ = nullptr;
  RevealRow* reveal_ = nullptr;
  QLabel* publish_ = nullptr;
  QPushButton* report_ = nullptr;
  QLabel* empty_ = nullptr;
  QTimer* clock_ = nullptr;
  // These five hold the revisions of the last full pass. They start at the highest value, which a
  // counter rising from zero won't have reached, so the first sync() does a full pass.
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
  uint64_t cat_ = ~uint64_t(0);
  uint64_t sel_ = ~uint64_t(0);
  uint64_t defs_ = ~uint64_t(0);
};

}  // namespace

// The body is returned without a parent, so the caller must place it in a widget tree or delete
// it.
capability::Body* make_image_body(app::Desktop& d) { return new ImageBody(d); }

}  // namespace vestral_desktop::views::image
