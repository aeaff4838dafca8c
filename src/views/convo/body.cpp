#include "views/convo/body.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "app/convo/cite.h"
#include "app/convo/markdown.h"
#include "app/convo/ops.h"
#include "app/convo/rules.h"
#include "app/convo/scroll.h"
#include "app/core/open_url.h"
#include "app/core/text_input.h"
#include "app/examples/ops.h"
#include "app/kb/rules.h"
#include "app/logs/ops.h"
#include "app/selection/ops.h"
#include "data/text.h"
#include "texts/timings.h"
#include "texts/warning.h"
#include "ui/access.h"
#include "ui/cards.h"
#include "ui/flow_layout.h"
#include "ui/hold_place.h"
#include "ui/keyed_rows.h"
#include "ui/markdown_look.h"
#include "ui/styles.h"
#include "ui/styles/convo.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "views/capability/widgets.h"
#include "views/click_away.h"
#include "views/convo/kb_picker.h"
#include "views/markdown_view.h"
#include "views/text.h"

namespace vestral_desktop::views::convo {

namespace style = ui::style;
using app::ConvoOps;
using nav::Pane;

namespace {

constexpr std::array<ConvoIds, nav::PANE_COUNT> CONVO_IDS{{
    {"chat-convo", "chat-scroll", "btn-send", "btn-convo-stop", "btn-convo-continue", "convo-new",
     "convo-clear", "convo-history", "convo-history-panel"},
    {"vision-convo", "vision-scroll", "vision-btn-send", "vision-btn-stop", "vision-btn-continue",
     "vision-convo-new", "vision-convo-clear", "vision-convo-history", "vision-history-panel"},
    {"science-convo", "science-scroll", "science-btn-send", "science-btn-stop",
     "science-btn-continue", "science-convo-new", "science-convo-clear", "science-convo-history",
     "science-history-panel"},
}};

// The empty-state text and the use-example button of each pane.
struct PaneExtras {
  const char* empty_key;
  const char* example_id;
};
constexpr std::array<PaneExtras, nav::PANE_COUNT> EXTRAS{{
    {"cap.chat.empty", "chat-fill-example"},
    {"cap.vision.empty", "vision-fill-example"},
    {"cap.chat.empty", "science-fill-example"},
}};

QString id_of(std::string_view a, size_t i) { return qs(a) + QString::number(i); }

// Opens a cited file only when it is an existing regular file, as a local-file address: the path
// comes from the engine or the database and must not start another program.
void open_cited_file(const std::string& path) {
  const auto openable = app::kb::openable_hit_path(path);
  if (!openable) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(*openable), ec)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*openable)));
}

// A citation link jumps to its entry; other links inside answers open only when they are web
// addresses.
void open_answer_link(app::Desktop& d, const QString& link) {
  const std::string url = link.toStdString();
  if (const auto cite = app::convo::parse_url(url)) {
    // After the click has been handled: the jump redraws the row that holds the link.
    QTimer::singleShot(0, &d, [&d, c = *cite] {
      d.get<ConvoOps>().jump_to_cite(c.epoch, std::size_t(c.index), c.n);
    });
    return;
  }
  app::open_web_address(url);
}

QLabel* text_label(const style::Text& look, bool wrap = true) {
  auto* l = plain_label();
  l->setWordWrap(wrap);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  style::apply(l, look);
  return l;
}

QPushButton* flat_button(const QString& id, const style::Box& box) {
  auto* b = new QPushButton;
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A box without padding has its text at its edge, where a ring inside would lie on the letters:
  // the kit rings it from outside (style::apply).
  if (box.pad_v || box.pad_h) ui::focus_ring(b, 6);
  style::apply(b, box);
  return b;
}

// A square picture of an attached medium: the image file itself scaled to cover the square, or
// a caption with the file name for a video and for a medium whose bytes are gone. Hovering shows
// the whole name.
QWidget* make_thumb(const app::VisionImage& m, const QString& id, int side) {
  auto* frame = new QFrame;
  frame->setObjectName(id);
  frame->setFixedSize(side, side);
  style::apply(frame, style::THUMB_FRAME);
  auto* col = new QVBoxLayout(frame);
  const bool shown = !m.is_video && m.path && m.data_url;
  if (shown) {
    col->setContentsMargins(0, 0, 0, 0);
    auto* pic = new QLabel;
    QPixmap px(QString::fromStdString(m.path->string()));
    if (!px.isNull()) {
      px = px.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      px = px.copy((px.width() - side) / 2, (px.height() - side) / 2, side, side);
      pic->setPixmap(px);
    }
    col->addWidget(pic);
    ui::access::set_tip(frame, qs(m.name));
    return frame;
  }
  col->setContentsMargins(4, 4, 4, 4);
  col->setAlignment(Qt::AlignCenter);
  const char* key = m.is_video ? (m.data_url ? "cap.vision.video" : "cap.vision.video_unsaved")
                               : "cap.vision.unsaved";
  auto* caption = text_label(m.is_video ? style::CONVO_NOTE : style::FAINT_NOTE, false);
  // The tile is small: the note is cut with "…" where it does not fit, whole in the tooltip.
  caption->setText(caption->fontMetrics().elidedText(qtr(key), Qt::ElideRight, side - 8));
  caption->setAlignment(Qt::AlignCenter);
  auto* name = text_label(m.is_video ? style::FAINT_NOTE : style::CONVO_NOTE, false);
  name->setText(name->fontMetrics().elidedText(qs(m.name), Qt::ElideRight, side - 8));
  name->setAlignment(Qt::AlignCenter);
  col->addWidget(caption);
  col->addWidget(name);
  ui::access::set_tip(frame, qtr(key) + QStringLiteral(" · ") + qs(m.name));
  return frame;
}

// Tells of every left press and wheel turn inside `area`, whichever widget in it takes the event:
// a message's text takes a press for its own selection, so the press never reaches the area.
class InputWatch : public QObject {
 public:
  InputWatch(QWidget* area, std::function<void()> seen) : area_(area), seen_(std::move(seen)) {
    qApp->installEventFilter(this);
  }
  ~InputWatch() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* e) override {
    const bool press = e->type() == QEvent::MouseButtonPress &&
                       static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
    if (!press && e->type() != QEvent::Wheel) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && (w == area_ || area_->isAncestorOf(w))) seen_();
    return false;
  }

 private:
  QWidget* area_;
  std::function<void()> seen_;
};

// The strip over the transcript's top edge in which the messages fade out under the toolbar;
// it leaves the scroll bar's column free and lets every click through.
class TopFade : public QWidget {
 public:
  static constexpr int HEIGHT = 16;
  static constexpr int RIGHT_GAP = 16;
  explicit TopFade(QWidget* over) : QWidget(over) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("convo-top-fade"));
  }
  void place() {
    setGeometry(0, 0, std::max(0, parentWidget()->width() - RIGHT_GAP), HEIGHT);
    raise();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QColor ground = theme::light() ? QColor(0xff, 0xff, 0xff) : QColor(0x20, 0x1f, 0x25);
    QColor clear = ground;
    clear.setAlpha(0);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, ground);
    g.setColorAt(1, clear);
    QPainter(this).fillRect(rect(), g);
  }
};

// ---- One message of the transcript: the bubble, its actions, citation list and notes ----

std::uint64_t g_row_renders = 0;

// A display shows about sixty frames a second: a streaming answer is not drawn more often.
constexpr std::chrono::milliseconds STREAM_FRAME{16};

// Right-clicking `w` offers one item, Copy, that copies what `text` returns at that moment.
void add_copy_menu(app::Desktop& d, QWidget* w, std::function<std::string()> text) {
  w->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(w, &QWidget::customContextMenuRequested, w,
                   [&d, w, text = std::move(text)](const QPoint& at) {
                     auto* menu = new QMenu(w);
                     menu->setObjectName(QStringLiteral("ctx-menu"));
                     menu->setAttribute(Qt::WA_DeleteOnClose);
                     QPointer<app::Desktop> weak(&d);
                     menu->addAction(qtr("cap.ctx.copy"), menu, [weak, text] {
                       if (weak) weak->get<app::LogsOps>().do_copy("ctx-copy", text());
                     });
                     menu->popup(w->mapToGlobal(at));
                   });
}

// A small action under a message: copy (with its copied / failed flash) or save as Markdown
// (with its failed flash). The text it acts on is read from its row when it is pressed: a long
// answer streaming in is not copied for every token.
class MsgAction : public QPushButton {
 public:
  enum class Kind { Copy, Save };
  MsgAction(app::Desktop& d, const QString& id, Kind kind, std::function<std::string()> text)
      : kind_(kind), text_(std::move(text)) {
    setObjectName(id);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (kind_ == Kind::Copy) setMinimumWidth(80);
    ui::focus_ring(this, 6);
    QPointer<app::Desktop> weak(&d);
    connect(this, &QPushButton::clicked, this, [this, weak] {
      if (!weak) return;
      const std::string key = objectName().toStdString();
      if (kind_ == Kind::Copy)
        weak->get<app::LogsOps>().do_copy(key, text_());
      else
        weak->get<app::LogsOps>().save_answer_md(key, text_());
    });
  }
  void sync(const app::Desktop& d, bool restyle) {
    const app::CopyState st = d.get<app::LogsOps>().copy_state(objectName().toStdString());
    const char* key =
        kind_ == Kind::Save
            ? (st == app::CopyState::Failed ? "cap.convo.save_md_failed" : "cap.convo.save_md")
        : st == app::CopyState::Copied ? "cap.btn.copied"
        : st == app::CopyState::Failed ? "copy.failed"
                                       : "cap.convo.copy_msg";
    const bool on = kind_ == Kind::Copy && st == app::CopyState::Copied;
    if (restyle || on != on_ || key != key_) {
      on_ = on;
      key_ = key;
      setText(qtr(key));
      style::apply(this, on ? style::MSG_ACTION_ON : style::MSG_ACTION);
    }
  }

 private:
  Kind kind_;
  std::function<std::string()> text_;
  bool on_ = false;
  const char* key_ = nullptr;
};

// A Markdown label that lays its text out once per width: the asker's bubble. The toolkit's label
// lays the whole document out again for every size question its layout asks (size hint, minimum
// size, height for a width), several times per frame. Answers, which come from the engine and may
// be of any length or shape, are shown by `MarkdownView` instead.
class MarkdownLabel : public QLabel {
  static constexpr int WRAP_HINT_WIDTH = 480;
  static constexpr int MIN_WRAP_WIDTH = 60;
  static constexpr double USER_RADIUS = 12;

 public:
  MarkdownLabel() {
    setTextFormat(Qt::MarkdownText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setOpenExternalLinks(false);
  }

  void set_text(const QString& text) {
    if (text == this->text()) return;
    forget_sizes();
    setText(text);
  }
  void set_wrap(bool wrap) {
    if (wrap == wordWrap()) return;
    forget_sizes();
    setWordWrap(wrap);
  }
  int heightForWidth(int width) const override {
    for (const auto& [w, h] : heights_)
      if (w == width) return h;
    const int h = QLabel::heightForWidth(width);
    if (heights_.size() >= 4) heights_.erase(heights_.begin());
    heights_.emplace_back(width, h);
    return h;
  }
  // A wrapping label takes the width its column gives it, so its hints are the height at its
  // present width; asking the toolkit would first lay the text out at its ideal width.
  QSize sizeHint() const override {
    if (!hint_) {
      if (wordWrap()) {
        const int w = width() > 0 ? width() : WRAP_HINT_WIDTH;
        hint_ = QSize(w, heightForWidth(w));
      } else {
        hint_ = QLabel::sizeHint();
      }
    }
    return *hint_;
  }
  QSize minimumSizeHint() const override {
    if (!min_hint_) {
      if (wordWrap()) {
        const QMargins m = contentsMargins();
        min_hint_ = QSize(MIN_WRAP_WIDTH, fontMetrics().height() + m.top() + m.bottom());
      } else {
        min_hint_ = QLabel::minimumSizeHint();
      }
    }
    return *min_hint_;
  }

 protected:
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange ||
        e->type() == QEvent::ContentsRectChange)
      forget_sizes();
    QLabel::changeEvent(e);
  }
  void resizeEvent(QResizeEvent* e) override {
    if (e->size().width() != e->oldSize().width()) hint_.reset();
    QLabel::resizeEvent(e);
  }
  // The call-to-action gradient under the text.
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::aqua_grad().brush(QRectF(rect())));
    p.drawRoundedRect(QRectF(rect()), USER_RADIUS, USER_RADIUS);
    p.end();
    QLabel::paintEvent(e);
  }

 private:
  void forget_sizes() {
    heights_.clear();
    hint_.reset();
    min_hint_.reset();
  }
  mutable std::vector<std::pair<int, int>> heights_;
  mutable std::optional<QSize> hint_, min_hint_;
};

// The reasoning's body: as tall as its lines at the width they get, up to its maximum height,
// then it scrolls. The toolkit's scroll area keeps the size its lines had when first set, and is
// never shorter than its scroll bar's arrows and handle.
class ThinkBody : public QScrollArea {
 public:
  QSize sizeHint() const override {
    const QWidget* lines = widget();
    if (!lines) return QScrollArea::sizeHint();
    const int w = viewport()->width();
    const int h =
        lines->hasHeightForWidth() && w > 0 ? lines->heightForWidth(w) : lines->sizeHint().height();
    return {QScrollArea::sizeHint().width(), h + height() - viewport()->height()};
  }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QScrollArea::resizeEvent(e);
    if (e->size().width() != e->oldSize().width()) updateGeometry();
  }
};

class MessageRow : public QWidget {
 public:
  MessageRow(app::Desktop& d, std::string prefix, size_t index, bool is_user)
      : d_(d), prefix_(std::move(prefix)), index_(index), is_user_(is_user) {
    // The message's own column (4 px apart: reasoning, answer, actions) over what the transcript
    // shows after it as items of their own, 12 px apart as its items are: media, citations, note.
    auto* items = new QVBoxLayout(this);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(12);
    col_ = new QVBoxLayout;
    col_->setContentsMargins(0, 0, 0, 0);
    col_->setSpacing(4);
    items->addLayout(col_);
    QVBoxLayout* col = col_;
    setMinimumWidth(0);
    copy_ = new MsgAction(d, id_of(prefix_ + "-msg-copy-", index_), MsgAction::Kind::Copy,
                          [this] { return is_user_ ? text_ : render_.exported(); });
    if (is_user_) {
      auto* row = new QHBoxLayout;
      row->setContentsMargins(0, 0, 0, 0);
      row->addStretch(1);
      user_col_ = new QWidget;
      auto* ucol = new QVBoxLayout(user_col_);
      ucol->setContentsMargins(0, 0, 0, 0);
      ucol->setSpacing(4);
      bubble_ = new MarkdownLabel;
      bubble_->setObjectName(id_of(prefix_ + "-umsg-", index_));
      ucol->addWidget(bubble_);
      ucol->addWidget(copy_, 0, Qt::AlignRight);
      row->addWidget(user_col_);
      col->addLayout(row);
      add_copy_menu(d, bubble_, [this] { return text_; });
      media_ = new QWidget;
      media_row_ = new ui::FlowLayout(media_, 8);
      media_row_->setContentsMargins(0, 0, 0, 0);
      media_row_->set_align_end(true);
      media_->setVisible(false);
      items->addWidget(media_);
    } else {
      const std::string key = prefix_ + "-think-" + std::to_string(index_);
      make_think_header(key);
      QObject::connect(think_hdr_, &QPushButton::clicked, think_hdr_,
                       [&d, key] { d.get<ConvoOps>().toggle_thinking(key); });
      col->addWidget(think_hdr_, 0, Qt::AlignLeft);
      answer_ = new MarkdownView;
      answer_->setObjectName(id_of(prefix_ + "-amsg-", index_));
      answer_->on_link([&d](const QString& link) { open_answer_link(d, link); });
      add_copy_menu(d, answer_, [this] { return render_.exported(); });
      col->addWidget(answer_);
      save_ = new MsgAction(d, id_of(prefix_ + "-msg-md-", index_), MsgAction::Kind::Save,
                            [this] { return render_.exported(); });
      actions_ = new QWidget;
      auto* actions = new QHBoxLayout(actions_);
      actions->setContentsMargins(0, 0, 0, 0);
      actions->setSpacing(4);
      actions->addWidget(copy_);
      actions->addWidget(save_);
      actions->addStretch(1);
      col->addWidget(actions_);
    }

    cites_ = new QWidget;
    cites_col_ = new QVBoxLayout(cites_);
    cites_col_->setContentsMargins(0, 0, 0, 0);
    cites_col_->setSpacing(8);
    cites_->setMaximumWidth(560);
    cites_->setVisible(false);
    items->addWidget(cites_);
    compressed_ = text_label(style::CONVO_NOTE);
    compressed_->setVisible(false);
    items->addWidget(compressed_);
  }

  // Brings the row in line; cheap when neither the text nor its decorations changed, so a
  // streaming answer never re-renders the messages before it. Returns how long new text of a
  // streaming answer waits for its frame, when it waits.
  std::optional<std::chrono::milliseconds> sync(const app::ConvoPane& pane, bool streaming,
                                                uint64_t look) {
    if (is_user_) sync_media(pane, look);
    const std::string& text = pane.messages[index_].text;
    const bool open = pane.think_open.contains(prefix_ + "-think-" + std::to_string(index_));
    const auto cit = pane.cites.find(index_);
    const data::kb_cite::KbCited* cited = cit == pane.cites.end() ? nullptr : &cit->second;
    const bool cites_open = pane.cites_open.contains(index_);
    const bool compressed = pane.compressed.contains(index_);
    Key key{text.size(),
            open,
            cited != nullptr,
            cited ? *cited : data::kb_cite::KbCited{},
            cited ? pane.epoch : 0,
            cites_open,
            compressed,
            streaming,
            look,
            lit_of(pane)};
    if (const auto wait = frame_wait(key)) {
      sync_actions(false);
      return wait;
    }
    // The text is compared with the one last seen once: a streaming answer's bytes before its
    // newest are not looked at again below.
    const bool grew = key_ && text.size() >= seen_.size() && text.starts_with(seen_);
    const bool same_text = grew && text.size() == seen_.size();
    if (key_ && *key_ == key && same_text) {
      sync_actions(false);
      return std::nullopt;
    }
    const bool text_changed = !key_ || !same_text || key_->look != look ||
                              key_->has_cited != key.has_cited || key_->cited != key.cited ||
                              key_->epoch != key.epoch;
    const std::size_t seen_before = seen_.size();
    const bool same_cites = key_ && key_->has_cited == key.has_cited && key_->cited == key.cited &&
                            key_->epoch == key.epoch;
    if (grew)
      seen_.append(std::string_view(text).substr(seen_.size()));
    else
      seen_ = text;
    const bool relook = !key_ || key_->look != look;
    if (relook) restyle();
    key_ = std::move(key);
    if (streaming) shown_at_ = std::chrono::steady_clock::now();
    ++renders_;
    ++g_row_renders;
    if (is_user_) {
      text_ = text;
      if (text_changed) {
        // The label would open the file an image in the question names, on this thread.
        bubble_->set_text(qs(app::convo::md::images_as_text(text)));
        width_ = app::convo::user_bubble_width(text);
        fit_user();
      }
    } else {
      // An answer with no reasoning is its text trimmed, which a growing text only lengthens.
      constexpr std::string_view THINK = "<think>";
      const std::size_t look_from =
          seen_before >= THINK.size() ? seen_before - THINK.size() + 1 : 0;
      const bool plain = grew && !has_think_ &&
                         std::string_view(seen_).find(THINK, look_from) == std::string_view::npos;
      ThinkSplit split;
      std::string_view answer;
      std::size_t same = 0;  // the leading bytes of the answer as they were
      if (plain) {
        answer = data::text::trim(std::string_view(seen_).substr(answer_at_));
        if (answer_size_ > 0) same = answer_size_;
      } else {
        split = split_think(seen_);
        has_think_ = seen_.find(THINK) != std::string::npos;
        answer = split.answer;
      }
      answer_at_ = plain ? std::size_t(answer.data() - seen_.data()) : 0;
      answer_size_ = plain ? answer.size() : 0;
      think_ = split.think;
      think_hdr_->setVisible(split.has_think);
      think_arrow_->setText(open ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"));
      think_label_->setText(qtr("cap.chat.reasoning"));
      sync_think(split, open, streaming);
      if (text_changed) {
        std::vector<app::convo::CiteEntry> entries;
        if (cited)
          for (const auto& hit : cited->hits)
            entries.push_back({hit.n, app::kb::kb_name(hit.file)});
        const std::size_t kept =
            render_.update(answer, same_cites ? same : 0, cited ? pane.epoch : 0, index_, entries,
                           i18n::tr("chat.kb.refs"));
        answer_->grow_markdown(kept, render_.display());
      }
      const bool answered = !answer.empty();
      answer_->setVisible(answered);
      actions_->setVisible(answered);
    }
    sync_actions(relook);
    sync_cites(pane, cited, cites_open);
    compressed_->setVisible(compressed);
    if (compressed) compressed_->setText(qtr("chat.context_compressed"));
    return std::nullopt;
  }

  uint64_t renders() const { return renders_; }

  std::optional<std::uint64_t> lit_of(const app::ConvoPane& pane) const {
    const auto& h = pane.cite_jump.highlight;
    if (h && h->first == index_) return h->second;
    return std::nullopt;
  }

  // Colours are picked when a style is applied: a theme change applies them again.
  void restyle() {
    if (is_user_) {
      style::apply(bubble_, style::USER_BUBBLE_TEXT);
      style::apply(static_cast<QWidget*>(bubble_), style::USER_BUBBLE);
    } else {
      style::apply(answer_, style::BODY);
      style::apply(static_cast<QWidget*>(answer_), style::ANSWER_BOX);
      answer_->restyle();
      style::apply(think_hdr_, style::THINK_HEADER);
      style::apply(think_arrow_, style::THINK_ARROW);
      style::apply(think_label_, style::THINK_LABEL);
      if (think_body_) style::apply(think_body_, style::THINK_BODY);
      for (int i = 0; think_lines_ && i < think_lines_->count(); ++i)
        style::apply(static_cast<QLabel*>(think_lines_->itemAt(i)->widget()), style::THINK_TEXT);
    }
    style::apply(compressed_, style::CONVO_NOTE);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (is_user_) fit_user();
  }

 private:
  // What a row shows besides its text.
  struct Key {
    std::size_t text_size;
    bool think_open;
    bool has_cited;
    data::kb_cite::KbCited cited;  // empty when it has none
    std::uint64_t epoch;           // the conversation's, when the answer has citations
    bool cites_open;
    bool compressed;
    bool streaming;
    uint64_t look;
    std::optional<std::uint64_t> lit;  // the highlighted citation of this answer
    bool operator==(const Key&) const = default;
  };

  // A streaming answer shows what has come at most once a frame: text arriving sooner waits for
  // the next frame, which shows it together with what comes meanwhile (the state has taken every
  // token already). Anything else that changes shows at once.
  std::optional<std::chrono::milliseconds> frame_wait(const Key& key) const {
    if (!key_ || !key.streaming || !key_->streaming) return std::nullopt;
    // Everything but the text the same (compared without copying a long answer).
    const auto rest = [](const Key& k) {
      return std::tie(k.think_open, k.has_cited, k.cited, k.epoch, k.cites_open, k.compressed,
                      k.streaming, k.look, k.lit);
    };
    if (rest(*key_) != rest(key)) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    const auto due = shown_at_ + STREAM_FRAME;
    if (now >= due) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(due - now);
  }

  // The copy buttons follow the one copy flash of the client, which is not part of the row's key.
  void sync_actions(bool restyle) {
    copy_->sync(d_, restyle);
    if (is_user_) return;
    save_->sync(d_, restyle);
    if (think_copy_) think_copy_->sync(d_, restyle);
  }

  // The column of a user message: at most three quarters of the row; a wide message gets its
  // estimated width (or the whole allowance), a short one shrinks to its text.
  void fit_user() {
    if (!user_col_ || width() <= 0) return;
    const int cap = int(width() * 0.75);
    // A short one-line message never wraps: the label's own guess would break it early.
    bubble_->set_wrap(width_.wide);
    if (!width_.wide) {
      user_col_->setMinimumWidth(0);
      user_col_->setMaximumWidth(cap);
      return;
    }
    const int w = width_.px ? std::min(int(std::lround(*width_.px)), cap) : cap;
    user_col_->setFixedWidth(w);
  }

  // The reasoning header: the arrow and the label in their own looks, 4 px apart, inside a button
  // padded as its box says.
  void make_think_header(const std::string& key) {
    think_hdr_ = new QPushButton;
    think_hdr_->setObjectName(qs("think-hdr-" + key));
    think_hdr_->setCursor(Qt::PointingHandCursor);
    think_hdr_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui::focus_ring(think_hdr_, style::THINK_HEADER.radius);
    style::apply(think_hdr_, style::THINK_HEADER);
    auto* row = new QHBoxLayout(think_hdr_);
    row->setSizeConstraint(QLayout::SetMinimumSize);
    row->setContentsMargins(style::THINK_HEADER.pad_h, style::THINK_HEADER.pad_v,
                            style::THINK_HEADER.pad_h, style::THINK_HEADER.pad_v);
    row->setSpacing(4);
    think_arrow_ = label_on_button();
    think_label_ = label_on_button();
    style::apply(think_arrow_, style::THINK_ARROW);
    style::apply(think_label_, style::THINK_LABEL);
    row->addWidget(think_arrow_);
    row->addWidget(think_label_);
  }

  // The body of the reasoning and its copy button, made the first time the block is opened: most
  // answers never show them.
  void ensure_think() {
    if (think_body_) return;
    const std::string key = prefix_ + "-think-" + std::to_string(index_);
    think_body_ = new ThinkBody;
    think_body_->setObjectName(qs("think-body-" + key));
    think_body_->setWidgetResizable(true);
    think_body_->setMaximumHeight(220);
    think_body_->setFrameShape(QFrame::NoFrame);
    think_body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    style::apply(think_body_, style::THINK_BODY);
    auto* lines = new QWidget;
    lines->setObjectName(qs("think-lines-" + key));
    think_lines_ = new QVBoxLayout(lines);
    think_lines_->setContentsMargins(12, 4, 8, 4);
    think_lines_->setSpacing(8);
    think_body_->setWidget(lines);
    // Its lines are laid out after the frame that gave them, so a body that keeps to its end
    // follows each growth there; the reader's own scroll in it lets go until the next frame finds
    // it at its end again.
    QScrollBar* bar = think_body_->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, think_body_, [this, bar](int, int max) {
      if (think_follow_) bar->setValue(max);
    });
    connect(bar, &QScrollBar::actionTriggered, think_body_, [this] { think_follow_ = false; });
    add_copy_menu(d_, think_body_, [this] { return think_; });
    think_copy_ = new MsgAction(d_, id_of(prefix_ + "-think-copy-", index_), MsgAction::Kind::Copy,
                                [this] { return think_; });
    think_copy_->sync(d_, true);
    col_->insertWidget(1, think_body_);
    col_->insertWidget(2, think_copy_, 0, Qt::AlignLeft);
  }

  // The reasoning: one line per non-blank line while open, and the body keeps to its end while
  // the answer streams unless the reader scrolled up in it.
  void sync_think(const ThinkSplit& split, bool open, bool streaming) {
    const bool shown = split.has_think && open;
    if (shown) ensure_think();
    if (!think_body_) return;
    think_body_->setVisible(shown);
    think_copy_->setVisible(shown);
    if (!shown) return;
    QScrollBar* bar = think_body_->verticalScrollBar();
    const bool at_end = bar->maximum() <= 0 || bar->value() >= bar->maximum() - 2;
    if (think_key_ != split.think) {
      think_key_ = split.think;
      std::vector<std::string_view> lines;
      std::string_view rest = split.think;
      while (true) {
        const auto lf = rest.find('\n');
        const std::string_view line = rest.substr(0, lf);
        if (!data::text::trim(line).empty()) lines.push_back(line);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
      }
      while (think_lines_->count() > int(lines.size())) {
        QLayoutItem* item = think_lines_->takeAt(think_lines_->count() - 1);
        delete item->widget();
        delete item;
      }
      for (size_t i = 0; i < lines.size(); ++i) {
        QLabel* l = nullptr;
        if (int(i) < think_lines_->count()) {
          l = static_cast<QLabel*>(think_lines_->itemAt(int(i))->widget());
        } else {
          l = text_label(style::THINK_TEXT);
          think_lines_->addWidget(l);
        }
        const QString t = qs(std::string(lines[i]));
        if (l->text() != t) l->setText(t);
      }
      think_body_->updateGeometry();
    }
    think_follow_ = streaming && at_end;
    if (think_follow_) QTimer::singleShot(0, think_body_, [bar] { bar->setValue(bar->maximum()); });
  }

  void sync_cites(const app::ConvoPane& pane, const data::kb_cite::KbCited* c, bool open) {
    while (QLayoutItem* item = cites_col_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    cites_->setVisible(c != nullptr);
    if (!c) return;
    const QString i = QString::number(index_);
    QString head;
    if (c->hits.empty() && c->digest_docs && *c->digest_docs != 0)
      head = qs(i18n::trf("chat.kb.digest_done", {{"n", std::to_string(*c->digest_docs)}}));
    else if (!c->hits.empty())
      head = qs(i18n::trf("chat.kb.cited", {{"n", std::to_string(c->hits.size())}})) +
             (open ? QStringLiteral(" \u25B4") : QStringLiteral(" \u25BE"));
    else
      head = qtr("chat.kb.none");
    auto* header = flat_button(QStringLiteral("chat-kb-cites-") + i,
                               c->hits.empty() ? style::CITE_HEADER_STILL : style::CITE_HEADER);
    header->setText(head);
    if (!c->hits.empty()) {
      const size_t index = index_;
      QObject::connect(header, &QPushButton::clicked, header,
                       [this, index] { d_.get<ConvoOps>().toggle_chat_kb_cites(index); });
    } else {
      header->setCursor(Qt::ArrowCursor);
    }
    cites_col_->addWidget(header, 0, Qt::AlignLeft);
    if (!open) return;
    for (const auto& hit : c->hits) {
      const bool lit = pane.cite_jump.highlight == app::CiteRef{index_, hit.n};
      auto* card = new QWidget;
      card->setObjectName(QStringLiteral("chat-kb-card-") + i + "-" + QString::number(hit.n));
      style::apply(card, lit ? style::CITE_CARD_LIT : style::CITE_CARD);
      auto* cc = new QVBoxLayout(card);
      cc->setContentsMargins(12, 4, 8, 4);
      cc->setSpacing(4);
      auto* first = new QHBoxLayout;
      first->setSpacing(12);
      const std::string name = app::kb::kb_name(hit.file);
      auto* link = flat_button(QStringLiteral("chat-kb-hit-") + i + "-" + QString::number(hit.n),
                               style::CITE_LINK);
      link->setText("[" + QString::number(hit.n) + "] " +
                    QString::fromUtf8(name.data(), qsizetype(name.size())));
      auto* open_btn = flat_button(
          QStringLiteral("chat-kb-open-") + i + "-" + QString::number(hit.n), style::CITE_OPEN);
      open_btn->setText(qtr("chat.kb.open_file"));
      for (QPushButton* b : {link, open_btn})
        QObject::connect(b, &QPushButton::clicked, b, [file = hit.file] { open_cited_file(file); });
      first->addWidget(link);
      first->addStretch(1);
      first->addWidget(open_btn);
      cc->addLayout(first);
      auto* snippet = text_label(style::CONVO_NOTE);
      snippet->setObjectName(QStringLiteral("chat-kb-snippet-") + i + "-" + QString::number(hit.n));
      snippet->setText(qs(app::kb::snippet_preview(hit.snippet)));
      cc->addWidget(snippet);
      cites_col_->addWidget(card);
    }
    if (c->dropped > 0) {
      auto* dropped = text_label(style::FAINT_NOTE);
      dropped->setText(qs(i18n::trf("chat.kb.dropped", {{"n", std::to_string(c->dropped)}})));
      cites_col_->addWidget(dropped);
    }
  }

  app::Desktop& d_;
  std::string prefix_;
  size_t index_;
  bool is_user_;
  MarkdownLabel* bubble_ = nullptr;  // a user message
  MarkdownView* answer_ = nullptr;   // an answer
  QWidget* media_ = nullptr;
  ui::FlowLayout* media_row_ = nullptr;
  std::optional<std::pair<std::vector<std::string>, uint64_t>> media_key_;

  // The media sent with a user message, right-aligned under its bubble.
  void sync_media(const app::ConvoPane& pane, uint64_t look) {
    const auto it = pane.msg_media.find(index_);
    std::pair<std::vector<std::string>, uint64_t> key{{}, look};
    if (it != pane.msg_media.end())
      for (const auto& m : it->second)
        key.first.push_back(m.sha256 + (m.data_url ? "+" : "-") + (m.is_video ? "v" : "i") +
                            m.name);
    if (media_key_ == key) return;
    media_key_ = key;
    while (media_row_->count() > 0) {
      QLayoutItem* item = media_row_->takeAt(0);
      delete item->widget();
      delete item;
    }
    media_->setVisible(!key.first.empty());
    if (it == pane.msg_media.end()) return;
    for (size_t i = 0; i < it->second.size(); ++i)
      media_row_->addWidget(make_thumb(
          it->second[i],
          qs(prefix_ + "-msg-img-" + std::to_string(index_) + "-" + std::to_string(i)), 96));
  }
  QVBoxLayout* col_ = nullptr;  // the message's own column
  QPushButton* think_hdr_ = nullptr;
  QLabel* think_arrow_ = nullptr;
  QLabel* think_label_ = nullptr;
  QScrollArea* think_body_ = nullptr;
  QVBoxLayout* think_lines_ = nullptr;
  std::optional<std::string> think_key_;  // the reasoning the lines show
  bool think_follow_ = false;             // the open reasoning keeps to its end as it streams
  MsgAction* think_copy_ = nullptr;
  MsgAction* copy_ = nullptr;
  MsgAction* save_ = nullptr;
  QWidget* actions_ = nullptr;
  QWidget* user_col_ = nullptr;
  app::convo::BubbleWidth width_;
  std::string text_;        // a user message as written
  std::string think_;       // the reasoning of an answer
  std::string seen_;        // the message's text as last shown
  bool has_think_ = false;  // `seen_` holds a reasoning tag
  // Where the answer (the text trimmed) starts in `seen_` and its length, while it has no
  // reasoning: a longer text's answer goes on from it.
  std::size_t answer_at_ = 0, answer_size_ = 0;
  app::convo::GrowingRender render_;
  QWidget* cites_ = nullptr;
  QVBoxLayout* cites_col_ = nullptr;
  QLabel* compressed_ = nullptr;
  std::optional<Key> key_;
  uint64_t renders_ = 0;
  std::chrono::steady_clock::time_point shown_at_;  // the last frame of a streaming answer
};

// The note beside the history list when new turns are not being saved.
std::string_view unsaved_key(history::SaveTrouble trouble) {
  switch (trouble) {
    case history::SaveTrouble::Damaged:
      return "cap.convo.unsaved_damaged";
    case history::SaveTrouble::Locked:
      return "cap.convo.unsaved_locked";
    case history::SaveTrouble::DiskFull:
      return "cap.convo.unsaved_full";
    case history::SaveTrouble::ReadOnly:
      return "cap.convo.unsaved_read_only";
    case history::SaveTrouble::TooManyFiles:
      return "cap.convo.unsaved_files";
    case history::SaveTrouble::IoError:
      return "cap.convo.unsaved_io";
    case history::SaveTrouble::Failed:
      break;
  }
  return "cap.convo.unsaved_failed";
}

// ---- One row of the history list ----

class SessionRow : public QPushButton {
 public:
  SessionRow(app::Desktop& d, const std::string& prefix, std::int64_t id) : id_(id) {
    const QString n = QString::number(id);
    setObjectName(qs(prefix) + "-hist-" + n);
    setCursor(Qt::PointingHandCursor);
    style::apply(this, style::HISTORY_ROW);
    auto* row = new QHBoxLayout(this);
    // A button sizes itself by its own text: the row is as tall as its two lines need.
    row->setSizeConstraint(QLayout::SetMinimumSize);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    auto* col = new QVBoxLayout;
    col->setSpacing(2);
    // One line cut with "…" to the row's free width: a wide title must not push the glyphs out.
    title_ = ui::trunc_block(QString());
    meta_ = label_on_button();
    style::apply(meta_, style::FAINT_NOTE);
    col->addWidget(title_);
    col->addWidget(meta_);
    row->addLayout(col, 1);
    tag_ = ui::pill(QString(), theme::MUTED_FILL.pick(), theme::MUTED_INK.pick());
    row->addWidget(tag_);
    export_ = flat_button(qs(prefix) + "-hist-export-" + n, style::HISTORY_EXPORT);
    export_->setText(QStringLiteral("\u2913"));
    del_ = flat_button(qs(prefix) + "-hist-del-" + n, style::HISTORY_DELETE);
    // A row's export and delete act inside the open list, which stays open for the next one.
    click_away::reach_through(export_);
    click_away::reach_through(del_);
    del_->setText(QStringLiteral("\u2715"));
    row->addWidget(export_);
    row->addWidget(del_);
    connect(this, &QPushButton::clicked, this, [&d, id] { d.get<ConvoOps>().restore_convo(id); });
    connect(export_, &QPushButton::clicked, export_, [&d, id, eid = export_->objectName()] {
      d.get<ConvoOps>().export_convo(id, convo_export::ExportFormat::Md, eid.toStdString());
    });
    connect(del_, &QPushButton::clicked, del_,
            [&d, id] { d.get<ConvoOps>().delete_convo_session(id); });
  }

  void sync(const kelvarn_history::SessionSummary& s, const app::ConvoPane& pane,
            const app::LogsOps& flash, std::int64_t now_ms, bool read_only) {
    const std::string title = s.title ? *s.title : std::string(i18n::tr("cap.chat.empty"));
    const auto chars = data::text::chars(title);
    std::string cut;
    for (size_t i = 0; i < chars.size() && i < 24; ++i) cut += chars[i];
    style::apply(this, style::HISTORY_ROW);
    style::apply(static_cast<QWidget*>(title_), style::BODY);
    style::apply(meta_, style::FAINT_NOTE);
    tag_->set_colors(theme::MUTED_FILL.pick(), theme::MUTED_INK.pick());
    style::apply(del_, style::HISTORY_DELETE);
    title_->set_text(qs(cut));
    meta_->setText(qs(app::convo::history_meta(s, now_ms)));
    tag_->setVisible(s.kind == "code");
    tag_->set_text(qtr("cap.convo.code_tag"));
    export_->setVisible(!(pane.pending && pane.session_id == id_));
    const bool export_failed =
        flash.copy_state(export_->objectName().toStdString()) == app::CopyState::Failed;
    style::apply(export_, export_failed ? style::HISTORY_EXPORT_FAILED : style::HISTORY_EXPORT);
    export_->setToolTip(qtr(export_failed ? "cap.convo.export_failed" : "cap.convo.tip_export"));
    del_->setToolTip(qtr("cap.convo.tip_delete"));
    // A store that cannot be written keeps its sessions: deleting one could not work.
    del_->setVisible(!read_only);
  }

 private:
  std::int64_t id_;
  fit_text::FitText* title_;
  QLabel* meta_;
  ui::Pill* tag_;
  QPushButton* export_;
  QPushButton* del_;
};

// ---- The body ----

class ConvoBody : public capability::Body {
 public:
  explicit ConvoBody(app::Desktop& d) : d_(d) {
    setObjectName(QStringLiteral("chat-convo"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);

    // Toolbar.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    new_ = toolbar_btn([this] { d_.get<ConvoOps>().new_convo(); });
    clear_ = toolbar_btn([this] { d_.get<ConvoOps>().clear_convo(); });
    history_ = toolbar_btn([this] { d_.get<ConvoOps>().toggle_convo_history(); });
    // It opens and closes the history panel: a click on it while the panel is open reaches it
    // through the click-away layer.
    click_away::reach_through(history_);
    export_md_ = toolbar_btn([this] { do_export(convo_export::ExportFormat::Md, export_md_); });
    export_jsonl_ =
        toolbar_btn([this] { do_export(convo_export::ExportFormat::Jsonl, export_jsonl_); });
    for (QPushButton* b : {new_, clear_, history_, export_md_, export_jsonl_}) bar->addWidget(b);
    bar->addStretch(1);
    outer->addLayout(bar);

    // Transcript.
    scroll_ = new QScrollArea;
    // No tab stop: Tab goes to the messages' controls, which the area brings into view.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    items_ = new QVBoxLayout(content);
    items_->setContentsMargins(0, 16, 16, 0);
    items_->setSpacing(12);
    above_ = new QWidget;
    above_->setFixedHeight(0);
    items_->addWidget(above_);
    empty_ = text_label(style::CONVO_EMPTY);
    items_->addWidget(empty_);
    waiting_ = text_label(style::BODY_MUTED);
    items_->addWidget(waiting_);
    readout_ = text_label(style::FAINT_NOTE);
    items_->addWidget(readout_);
    items_->addStretch(1);
    rows_ = std::make_unique<ui::KeyedRows<MessageRow>>(
        items_, [this](const std::string& key) { return make_row(key); }, 1);
    scroll_->setWidget(content);
    // Earlier messages brought in above, or a message above that changes height, leave the
    // reader's lines where they were; a transcript that keeps to its end follows the end instead.
    hold_ = new ui::HoldPlace(scroll_, content, [this] { return !scroll_now().follow_tail; });
    frame_ = new QTimer(this);
    frame_->setSingleShot(true);
    connect(frame_, &QTimer::timeout, this, [this] {
      frame_due_ = true;
      d_.notify();
    });
    // Reading back, selecting text or turning the wheel in the transcript stops keeping to its end;
    // so does taking hold of its scroll bar (a press or the wheel on it), which sits beside the
    // messages, not among them.
    watch_ = new InputWatch(scroll_, [this] {
      if (app::convo::let_go(scroll_now())) d_.notify();
    });
    watch_->setParent(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { maybe_grow(); });
    // Answers are laid out after their rows are made (on pool threads, a slice at a time), so the
    // transcript keeps growing after the frame that scrolled it to its end: while it keeps to its
    // end, each growth is followed there too. A reopened long chat thus lands on its last answer,
    // not in the blank place of the earlier messages.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
      const auto& follow = scroll_now();
      if (follow.follow_tail && !follow.jump) scroll_->verticalScrollBar()->setValue(max);
    });
    outer->addWidget(scroll_, 1);
    fade_ = new TopFade(scroll_);
    scroll_->installEventFilter(this);

    // Cut-off note.
    trunc_ = new QWidget;
    auto* tr_row = new QHBoxLayout(trunc_);
    tr_row->setContentsMargins(0, 0, 0, 0);
    tr_row->setSpacing(12);
    trunc_text_ = text_label(style::CONVO_WARN);
    tr_row->addWidget(trunc_text_, 1);
    continue_ = capability::primary_btn(QString(), [this] { d_.get<ConvoOps>().continue_convo(); });
    tr_row->addWidget(continue_);
    outer->addWidget(trunc_);

    // Media attached to the next vision question.
    attach_ = new QWidget;
    attach_row_ = new ui::FlowLayout(attach_, 12);
    attach_row_->setContentsMargins(0, 4, 0, 0);
    outer->addWidget(attach_);
    setAcceptDrops(true);

    // Note of a refused send.
    note_ = text_label(style::ERROR_NOTE);
    outer->addWidget(note_);

    // Input row: the vision pane's attach button first, the text input, the example button and
    // send or stop.
    auto* input_row = input_row_ = new QHBoxLayout;
    input_row->setSpacing(8);
    pick_ = flat_button(QStringLiteral("vision-pick"), style::VISION_PICK);
    connect(pick_, &QPushButton::clicked, this,
            [this] { d_.get<ConvoOps>().pick_vision_images(); });
    input_row->addWidget(pick_, 0, Qt::AlignTop);
    for (Pane p : {Pane::Chat, Pane::Vision, Pane::Science}) {
      app::TextInput* in = d_.input(ConvoOps::input_id(p));
      if (!in) continue;
      inputs_[size_t(p)] = in;
      input_row->addWidget(in, 1, Qt::AlignTop);
    }
    for (Pane p : {Pane::Chat, Pane::Vision, Pane::Science}) {
      const PaneExtras& ex = EXTRAS[size_t(p)];
      auto* b =
          new capability::FillExampleButton(qs(ex.example_id), [this, p] { fill_example(p); });
      examples_[size_t(p)] = b;
      input_row->addWidget(b, 0, Qt::AlignTop);
    }
    send_ = capability::primary_btn(QString(), [this] { d_.get<ConvoOps>().do_chat(); });
    stop_ = capability::primary_btn(QString(), [this] { d_.get<ConvoOps>().stop_convo(); });
    input_row->addWidget(send_, 0, Qt::AlignTop);
    input_row->addWidget(stop_, 0, Qt::AlignTop);
    outer->addLayout(input_row);

    // Knowledge bases for the chat and science panes, under the input row (made after it, so Tab
    // reaches them after the input and its buttons, as they read).
    kb_picker_ = new kb::Picker(d_);
    outer->addWidget(kb_picker_);

    // History list, floating over the transcript under the toolbar, with the shadow of every
    // floating list.
    panel_ = capability::picker_panel(QString());
    panel_->setParent(this);
    // It opens over the page like every popup's panel: the keys go round it while it is open.
    click_away::float_above(panel_);
    panel_->setFixedWidth(300);
    // A session saved or deleted while the list is read leaves the reader on the same rows.
    new ui::HoldPlace(panel_, panel_->widget());
    panel_col_ = static_cast<QVBoxLayout*>(panel_->widget()->layout());
    panel_col_->setContentsMargins(8, 8, 8, 8);
    panel_col_->setAlignment(Qt::Alignment());
    unsaved_ = text_label(style::FAINT_NOTE);
    unsaved_->setContentsMargins(12, 8, 12, 8);
    unsaved_->setWordWrap(true);
    panel_col_->addWidget(unsaved_);
    read_only_ = text_label(style::FAINT_NOTE);
    read_only_->setContentsMargins(12, 0, 12, 8);
    read_only_->setWordWrap(true);
    panel_col_->addWidget(read_only_);
    hist_empty_ = text_label(style::FAINT_NOTE);
    hist_empty_->setContentsMargins(12, 8, 12, 8);
    panel_col_->addWidget(hist_empty_);
    more_ = flat_button(QString(), style::HISTORY_MORE);
    connect(more_, &QPushButton::clicked, more_,
            [this] { d_.get<ConvoOps>().more_convo_history(); });
    // Older sessions join the open list: the click must not close it on the way.
    click_away::reach_through(more_);
    panel_col_->addWidget(more_);
    panel_col_->addStretch(1);
    panel_->hide();

    // The frame syncs its body only when the frame's own inputs change; the transcript follows
    // the panes on every render, so the body joins the views too. Not while the frame's sync runs
    // (the view list is being walked then): on the next turn of the event loop.
    QMetaObject::invokeMethod(
        this, [this] { d_.add_view(this); }, Qt::QueuedConnection);
  }
  ~ConvoBody() override {
    delete watch_;
    d_.remove_view(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == scroll_ && event->type() == QEvent::Resize) fade_->place();
    return capability::Body::eventFilter(watched, event);
  }

  void sync(const app::Desktop& d) override {
    if (!isVisible() && !nav::is_workspace(d.page())) return;
    const auto& ops = d.get<ConvoOps>();
    const Pane pane = ops.active_convo();
    const app::ConvoPane& s = ops.pane(pane);
    const ConvoIds& ids = CONVO_IDS[size_t(pane)];
    const uint64_t look = d.look_revision();
    const auto& flash = d.get<app::LogsOps>();

    // Follow the transcript's end before anything changes the layout.
    app::convo::TranscriptScroll& follow = scroll_now();
    QScrollBar* bar = scroll_->verticalScrollBar();
    const bool at_end = bar->maximum() <= 0 || bar->value() >= bar->maximum() - 2;
    const auto step = app::convo::follow_frame(follow, at_end);
    cite_jump_frame(follow);
    kb_picker_->sync(d, pane != Pane::Vision);
    // A pane's input box is one widget that every page showing the pane shares: the page in view
    // takes it back into its own row (after the attach button) when another page's body holds it.
    if (QWidget* in = inputs_[size_t(pane)]; in && isVisible() && in->parentWidget() != this) {
      input_row_->insertWidget(1, in, 1, Qt::AlignTop);
      in->show();
    }

    const Key key{ops.revision(), look, pane};
    const bool frame_due = std::exchange(frame_due_, false);
    if (key_ && *key_ == key && !step.scroll && !grow_ && !frame_due) return;
    key_ = key;

    if (look != styled_for_) {
      styled_for_ = look;
      restyle();
    }
    setObjectName(qs(ids.convo_id));
    scroll_->setObjectName(qs(ids.scroll_id));
    panel_->setObjectName(qs(ids.panel_id));

    // Toolbar.
    new_->setObjectName(qs(ids.new_id));
    new_->setText(qtr("cap.convo.new"));
    clear_->setObjectName(qs(ids.clear_id));
    clear_->setText(qtr("cap.convo.clear"));
    history_->setObjectName(qs(ids.history_id));
    history_->setText(qtr("cap.convo.history") + " (" + QString::number(s.sessions_total) + ")");
    const bool exports = s.session_id && !s.pending;
    for (auto [b, fmt, label] : {std::tuple{export_md_, "md", "cap.convo.export_md"},
                                 std::tuple{export_jsonl_, "jsonl", "cap.convo.export_jsonl"}}) {
      b->setVisible(exports);
      if (!exports) continue;
      const std::string id =
          std::string(s.prefix) + "-export-" + std::to_string(*s.session_id) + "-" + fmt;
      b->setObjectName(qs(id));
      b->setText(
          qtr(flash.copy_state(id) == app::CopyState::Failed ? "cap.convo.export_failed" : label));
      style::apply(b, style::CONVO_EXPORT_BTN);
    }
    export_jsonl_->setToolTip(qtr("cap.convo.export_jsonl_tip"));
    sync_history(ops, pane, s, flash);

    // Transcript: only the newest messages have rows at first; scrolling near the top brings
    // older ones in, a batch at a time, with a spacer standing in for the rest.
    const size_t n = s.messages.size();
    const std::pair<Pane, std::uint64_t> convo{pane, s.epoch};
    // Another conversation, or one that arrived all at once (a restore): from its newest on.
    if (convo != window_of_ || first_ > n || n > window_n_ + 2) {
      window_of_ = convo;
      first_ = n > WINDOW ? n - WINDOW : 0;
    }
    window_n_ = n;
    if (follow.jump && follow.jump->first < first_) first_ = follow.jump->first;
    QWidget* anchor = nullptr;
    if (grow_) {
      grow_ = false;
      if (first_ > 0 && spacer_in_view()) {
        const std::string k = row_key(s, first_);
        // The row that was at the top of the rows stays where it is on screen while the
        // earlier rows are laid out above it.
        anchor = rows_->find(k);
        hold_->keep(anchor);
        first_ = first_ > WINDOW ? first_ - WINDOW : 0;
      }
    }
    std::vector<std::string> keys;
    keys.reserve(n - first_);
    for (size_t i = first_; i < n; ++i) keys.push_back(row_key(s, i));
    const auto rows = rows_->sync(keys);
    int measured = 0;
    int laid = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const size_t at = first_ + i;
      const bool streaming = s.pending && !s.messages[at].is_user && at + 1 == n;
      if (const auto wait = rows[i]->sync(s, streaming, look); wait && !frame_->isActive())
        frame_->start(*wait);
      // Not the growing answer: the spacer would change with its every line and move the whole
      // transcript, which then has to be painted again.
      if (!streaming && rows[i]->height() > 0) {
        measured += rows[i]->height();
        ++laid;
      }
    }
    const int estimate = laid > 0 ? measured / laid : 120;
    above_->setFixedHeight(first_ == 0 ? 0 : int(first_) * (estimate + items_->spacing()));
    // If the spacer is still in view, the next batch follows.
    if (anchor) QTimer::singleShot(0, this, [this] { maybe_grow(); });
    empty_->setVisible(s.messages.empty() && !s.pending);
    empty_->setText(qtr(EXTRAS[size_t(pane)].empty_key));
    const bool waiting = s.pending && !s.messages.empty() && s.messages.back().is_user;
    waiting_->setVisible(waiting);
    waiting_->setObjectName(id_of(std::string(s.prefix) + "-amsg-", s.messages.size()));
    waiting_->setText(qtr("cap.chat.thinking"));
    std::optional<std::string> readout;
    if (!s.pending && s.readout) readout = timings::Timings::readout_line(*s.readout, false);
    readout_->setVisible(readout.has_value());
    if (readout) readout_->setText(qs(*readout));

    // Cut-off note.
    const bool cut = !s.pending && s.truncated && !s.messages.empty() && !s.messages.back().is_user;
    trunc_->setVisible(cut);
    if (cut) {
      const ThinkSplit split = split_think(s.messages.back().text);
      trunc_text_->setText(qtr(split.has_think && split.answer.empty()
                                   ? "cap.chat.thinking_ate_budget"
                                   : "cap.chat.truncated"));
      continue_->setObjectName(qs(ids.continue_id));
      continue_->setText(qtr("cap.chat.continue"));
    }
    note_->setVisible(s.note.has_value());
    if (s.note) note_->setText(qs(s.note->to_text()));

    // Input row.
    for (size_t p = 0; p < nav::PANE_COUNT; ++p) {
      // Named by what it is for: the placeholder is an example that changes from run to run.
      if (inputs_[p]) inputs_[p]->named(qtr("app.input.convo"));
      if (inputs_[p] && inputs_[p]->parentWidget() == this)
        inputs_[p]->setVisible(p == size_t(pane));
      examples_[p]->setVisible(p == size_t(pane));
    }
    examples_[size_t(pane)]->sync(s.pending);
    pick_->setVisible(pane == Pane::Vision);
    pick_->setText(qtr(ConvoOps::CAN_VIDEO ? "cap.vision.pick_video" : "cap.vision.pick"));
    sync_attachments(pane == Pane::Vision ? s.attachments : std::vector<app::VisionImage>{});
    send_->setVisible(!s.pending);
    stop_->setVisible(s.pending);
    send_->setObjectName(qs(ids.send_id));
    send_->setText(qtr("cap.btn.send"));
    stop_->setObjectName(qs(ids.stop_id));
    stop_->setText(qtr("cap.btn.stop"));
    // The transcript's rows (and their controls) are made after the input row below them: Tab
    // reads the toolbar, the transcript, then the input row. While an answer streams, only when
    // the rows change, not at each token.
    std::vector<const void*> ordered(rows.begin(), rows.end());
    if (!s.pending || ordered != ordered_rows_) {
      ui::access::tab_in_layout_order(this);
      ordered_rows_ = std::move(ordered);
    }

    if (step.scroll)
      QTimer::singleShot(0, scroll_,
                         [b = scroll_->verticalScrollBar()] { b->setValue(b->maximum()); });
    if (step.again) d_.notify();
  }

 protected:
  // Files dropped on the vision pane are attached to its next question.
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (d_.get<ConvoOps>().active_convo() == Pane::Vision && e->mimeData()->hasUrls())
      e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    if (d_.get<ConvoOps>().active_convo() != Pane::Vision) return;
    std::vector<std::filesystem::path> paths;
    for (const QUrl& u : e->mimeData()->urls())
      if (u.isLocalFile()) paths.emplace_back(u.toLocalFile().toStdString());
    e->acceptProposedAction();
    d_.get<ConvoOps>().add_vision_images(std::move(paths));
  }

  void resizeEvent(QResizeEvent* e) override {
    capability::Body::resizeEvent(e);
    place_panel();
  }

 public:
  const app::convo::TranscriptScroll& transcript_scroll(Pane pane) const {
    return scrolls_[size_t(pane)];
  }

 private:
  // The active pane's scroll bookkeeping, with what the pane asked since it was last looked at.
  app::convo::TranscriptScroll& scroll_now() {
    const auto& ops = d_.get<ConvoOps>();
    const Pane pane = ops.active_convo();
    auto& scroll = scrolls_[size_t(pane)];
    app::convo::take_asks(scroll, ops.pane(pane));
    return scroll;
  }

  // The citation jump's step: once the cited entry is laid out, scroll it into view.
  void cite_jump_frame(app::convo::TranscriptScroll& follow) {
    const auto& jump = follow.jump;
    if (!jump) return;
    // The list opened in this frame: the transcript is not yet as tall as its rows ask, and rows
    // laid out in the old height stand higher than they will. It takes the height first, as the
    // scroll area would give it once the frame is over, so the card is found where it will stand.
    QWidget* content = scroll_->widget();
    const int wide = scroll_->viewport()->width();
    const int tall = std::max(scroll_->viewport()->height(), content->hasHeightForWidth()
                                                                 ? content->heightForWidth(wide)
                                                                 : content->sizeHint().height());
    if (content->height() != tall) content->resize(wide, tall);
    items_->activate();
    std::optional<app::convo::CiteTarget> target;
    const QString id = QStringLiteral("chat-kb-card-%1-%2")
                           .arg(qulonglong(jump->first))
                           .arg(qulonglong(jump->second));
    QWidget* viewport = scroll_->viewport();
    for (QWidget* card : scroll_->widget()->findChildren<QWidget*>(id))
      if (card->isVisibleTo(scroll_->widget()) && card->height() > 0) {
        const QPoint at = card->mapTo(viewport, QPoint(0, 0));
        target = app::convo::CiteTarget{*jump, double(at.y()), double(card->height())};
      }
    QScrollBar* bar = scroll_->verticalScrollBar();
    const auto step = app::convo::cite_scroll_frame(follow, target, 0, viewport->height(),
                                                    -double(bar->value()), bar->maximum());
    if (step.offset) bar->setValue(int(std::lround(-*step.offset)));
    if (step.again) QTimer::singleShot(16, this, [this] { d_.notify(); });
  }

  // The thumbnails of the attachments, each with its remove badge over the top right corner;
  // rebuilt only when the list changes.
  void sync_attachments(const std::vector<app::VisionImage>& list) {
    std::vector<std::string> key;
    for (const auto& m : list)
      key.push_back(m.sha256 + (m.data_url ? "+" : "-") + (m.is_video ? "v" : "i") + m.name);
    attach_->setVisible(!list.empty());
    if (key == attach_key_) return;
    attach_key_ = std::move(key);
    while (attach_row_->count() > 0) {
      QLayoutItem* item = attach_row_->takeAt(0);
      delete item->widget();
      delete item;
    }
    constexpr int SIDE = 56;
    constexpr int BADGE = 18;
    for (size_t i = 0; i < list.size(); ++i) {
      auto* box = new QWidget;
      box->setFixedSize(SIDE + 6, SIDE + 6);
      QWidget* thumb = make_thumb(list[i], id_of("vision-att", i), SIDE);
      thumb->setParent(box);
      thumb->move(0, 6);
      QPushButton* badge = flat_button(id_of("vision-att-del", i), style::THUMB_BADGE);
      badge->setParent(box);
      badge->setFixedSize(BADGE, BADGE);
      badge->setText(QStringLiteral("\u2715"));
      badge->setToolTip(qtr("cap.vision.remove"));
      badge->move(SIDE + 6 - BADGE, 0);
      connect(badge, &QPushButton::clicked, this,
              [this, i] { d_.get<ConvoOps>().remove_vision_image(i); });
      attach_row_->insertWidget(int(i), box);
    }
  }

  struct Key {
    uint64_t revision;
    uint64_t look;
    Pane pane;
    bool operator==(const Key&) const = default;
  };

  void restyle() {
    fade_->update();
    for (QPushButton* b : {new_, clear_, history_}) style::apply(b, style::CLEAR_BTN);
    style::apply(panel_, style::CAP_PICKER_PANEL);
    style::apply(empty_, style::CONVO_EMPTY);
    style::apply(waiting_, style::BODY_MUTED);
    style::apply(readout_, style::FAINT_NOTE);
    style::apply(trunc_text_, style::CONVO_WARN);
    style::apply(note_, style::ERROR_NOTE);
    style::apply(pick_, style::VISION_PICK);
    attach_key_.clear();  // thumbnails are rebuilt in the new look
    style::apply(hist_empty_, style::FAINT_NOTE);
    style::apply(unsaved_, style::FAINT_NOTE);
    style::apply(read_only_, style::FAINT_NOTE);
    style::apply(more_, style::HISTORY_MORE);
    for (app::TextInput* in : inputs_)
      if (in) style::apply(in, style::CONVO_INPUT);
  }

  QPushButton* toolbar_btn(std::function<void()> click) {
    auto* b = new QPushButton;
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    style::apply(b, style::CLEAR_BTN);
    connect(b, &QPushButton::clicked, b, [f = std::move(click)] { f(); });
    return b;
  }

  // Whether the place holder of the earlier messages shows in the transcript's view.
  bool spacer_in_view() const {
    return scroll_->verticalScrollBar()->value() < above_->height() + scroll_->viewport()->height();
  }

  // Brings in the next batch of earlier messages when the reader scrolled up to where they go;
  // never while the transcript keeps to its end (that scroll is the body's own).
  void maybe_grow() {
    if (grow_ || first_ == 0 || scroll_now().follow_tail || !spacer_in_view()) return;
    grow_ = true;
    QTimer::singleShot(0, this, [this] { d_.notify(); });
  }

  static std::string row_key(const app::ConvoPane& s, size_t i) {
    return std::string(s.prefix) + (s.messages[i].is_user ? "-u-" : "-a-") + std::to_string(i);
  }

  MessageRow* make_row(const std::string& key) {
    // "<prefix>-u-<i>" or "<prefix>-a-<i>".
    const auto dash = key.rfind('-');
    const auto kind = key.rfind('-', dash - 1);
    const std::string prefix = key.substr(0, kind);
    const bool user = key[kind + 1] == 'u';
    return new MessageRow(d_, prefix, std::stoul(key.substr(dash + 1)), user);
  }

  void do_export(convo_export::ExportFormat fmt, QPushButton* b) {
    const auto& s = d_.get<ConvoOps>().active();
    if (s.session_id)
      d_.get<ConvoOps>().export_convo(*s.session_id, fmt, b->objectName().toStdString());
  }

  void fill_example(Pane p) {
    auto& ex = d_.get<app::ExamplesOps>();
    switch (p) {
      case Pane::Chat:
        ex.fill_chat_example();
        break;
      case Pane::Vision:
        ex.fill_vision_example();
        break;
      case Pane::Science:
        ex.fill_science_example();
        break;
    }
  }

  void sync_history(const ConvoOps& ops, Pane pane, const app::ConvoPane& s,
                    const app::LogsOps& flash) {
    const bool open = ops.state().history_open[size_t(pane)];
    panel_->setVisible(open);
    if (!open) return;
    std::vector<std::string> keys;
    for (const auto& row : s.sessions)
      keys.push_back(std::string(s.prefix) + "-" + std::to_string(row.id));
    if (!hist_rows_ || hist_prefix_ != s.prefix) {
      if (hist_rows_) hist_rows_->sync({});  // another pane's rows go
      hist_prefix_ = s.prefix;
      hist_rows_ = std::make_unique<ui::KeyedRows<SessionRow>>(
          panel_col_,
          [this](const std::string& key) {
            const auto dash = key.rfind('-');
            return new SessionRow(d_, key.substr(0, dash), std::stoll(key.substr(dash + 1)));
          },
          2);
    }
    const auto rows = hist_rows_->sync(keys);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const bool read_only = ops.state().store_read_only;
    for (size_t i = 0; i < rows.size(); ++i)
      rows[i]->sync(s.sessions[i], s, flash, std::max<std::int64_t>(0, now), read_only);
    // The last turn's own trouble, else the store's as the list found it.
    const auto unsaved = ops.state().unsaved ? ops.state().unsaved : ops.state().store_trouble;
    unsaved_->setVisible(unsaved.has_value());
    unsaved_->setObjectName(qs(std::string(s.prefix) + "-hist-unsaved"));
    if (unsaved)
      unsaved_->setText(qs(i18n::trf(unsaved_key(unsaved->kind), {{"reason", unsaved->reason}})));
    read_only_->setVisible(read_only);
    read_only_->setObjectName(qs(std::string(s.prefix) + "-hist-read-only"));
    read_only_->setText(qtr("cap.convo.history_read_only"));
    hist_empty_->setVisible(s.sessions.empty());
    hist_empty_->setText(qtr("cap.convo.history_empty"));
    const bool more = s.sessions_total > s.sessions.size();
    more_->setVisible(more);
    more_->setObjectName(qs(std::string(s.prefix) + "-hist-more"));
    if (more)
      more_->setText(qs(i18n::trf("cap.convo.history_more",
                                  {{"n", std::to_string(std::min<std::uint64_t>(
                                             50, s.sessions_total - s.sessions.size()))}})));
    panel_want_ = std::min(320, panel_->widget()->sizeHint().height() + 20);
    place_panel();
    panel_->raise();
  }

  // The list hangs under the toolbar, at most 320 px tall, and never past the body's bottom edge:
  // in a low window its last rows and its more row stay within reach of its own scroll.
  void place_panel() {
    if (!panel_) return;
    const QPoint at = history_->mapTo(this, QPoint(0, history_->height() + 4));
    panel_->move(new_->mapTo(this, QPoint(0, 0)).x(), at.y());
    constexpr int LEAST = 96;
    const int room = height() - at.y();
    panel_->setFixedHeight(std::min(panel_want_, std::max(room, LEAST)));
  }

  app::Desktop& d_;
  QPushButton* new_;
  QPushButton* clear_;
  QPushButton* history_;
  QPushButton* export_md_;
  QPushButton* export_jsonl_;
  QScrollArea* scroll_;
  ui::HoldPlace* hold_;
  InputWatch* watch_ = nullptr;
  TopFade* fade_ = nullptr;
  QVBoxLayout* items_;
  QLabel* empty_;
  QLabel* waiting_;
  QLabel* readout_;
  std::unique_ptr<ui::KeyedRows<MessageRow>> rows_;
  // The rows in view: messages from `first_` on, of the conversation `window_of_`; the spacer
  // `above_` holds the place of the earlier ones. `grow_` asks for an earlier batch.
  static constexpr size_t WINDOW = 16;
  QWidget* above_;
  size_t first_ = 0;
  size_t window_n_ = 0;  // the number of messages at the last sync
  std::pair<Pane, std::uint64_t> window_of_{Pane::Chat, ~std::uint64_t(0)};
  bool grow_ = false;
  // The next frame of a streaming answer whose latest text waits (`MessageRow::sync`).
  QTimer* frame_;
  bool frame_due_ = false;
  QWidget* trunc_;
  QLabel* trunc_text_;
  QPushButton* continue_;
  QLabel* note_;
  QWidget* attach_;
  ui::FlowLayout* attach_row_;
  kb::Picker* kb_picker_ = nullptr;
  std::vector<std::string> attach_key_;
  QHBoxLayout* input_row_ = nullptr;
  QPushButton* pick_;
  std::array<app::TextInput*, nav::PANE_COUNT> inputs_{};
  std::array<capability::FillExampleButton*, nav::PANE_COUNT> examples_{};
  QPushButton* send_;
  QPushButton* stop_;
  QScrollArea* panel_ = nullptr;
  int panel_want_ = 320;  // the list's height when there is room for it
  QVBoxLayout* panel_col_;
  QLabel* unsaved_;
  QLabel* read_only_;
  QLabel* hist_empty_;
  QPushButton* more_;
  std::unique_ptr<ui::KeyedRows<SessionRow>> hist_rows_;
  std::string_view hist_prefix_;
  std::optional<Key> key_;
  // The rows when Tab's order was last put right.
  std::vector<const void*> ordered_rows_;
  uint64_t styled_for_ = ~uint64_t(0);
  // Each pane's scroll between frames: the body's own, as several bodies may show one pane.
  std::array<app::convo::TranscriptScroll, nav::PANE_COUNT> scrolls_{};
};

}  // namespace

const ConvoIds& ids_of(Pane pane) { return CONVO_IDS[size_t(pane)]; }

ThinkSplit split_think(std::string_view text) {
  constexpr std::string_view OPEN = "<think>";
  constexpr std::string_view CLOSE = "</think>";
  ThinkSplit out;
  auto add_think = [&](std::string_view piece) {
    const std::string_view t = data::text::trim(piece);
    if (t.empty()) return;
    if (!out.think.empty()) out.think += '\n';
    out.think += t;
  };
  std::string_view rest = text;
  while (true) {
    const auto open = rest.find(OPEN);
    if (open == std::string_view::npos) {
      out.answer += rest;
      break;
    }
    out.answer += rest.substr(0, open);
    const std::string_view after = rest.substr(open + OPEN.size());
    const auto close = after.find(CLOSE);
    if (close == std::string_view::npos) {
      // A reply cut off while the model was still thinking ends in the client's own warning
      // line: that line is the answer, never folded away with the thinking.
      const std::string warning = "\n" + std::string(i18n::WARNING_PREFIX);
      const auto cut = after.rfind(warning);
      if (cut == std::string_view::npos) {
        add_think(after);
      } else {
        add_think(after.substr(0, cut));
        out.answer += after.substr(cut + 1);
      }
      break;
    }
    add_think(after.substr(0, close));
    rest = after.substr(close + CLOSE.size());
  }
  out.answer = std::string(data::text::trim(out.answer));
  out.has_think = !out.think.empty();
  return out;
}

capability::Body* make_body(app::Desktop& d) { return new ConvoBody(d); }

const app::convo::TranscriptScroll* transcript_scroll(const QWidget* body, Pane pane) {
  const auto* convo = dynamic_cast<const ConvoBody*>(body);
  return convo ? &convo->transcript_scroll(pane) : nullptr;
}

std::uint64_t row_renders() { return g_row_renders; }

}  // namespace vestral_desktop::views::convo
