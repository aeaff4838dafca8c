#include "views/markdown_view.h"

#include <malloc.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "app/convo/markdown.h"
#include "ui/markdown_doc.h"
#include "ui/markdown_look.h"

namespace vestral_desktop::views {

namespace md = app::convo::md;

namespace {

// The width a view lays its text out at before it has been given one.
constexpr qreal FIRST_WIDTH = 480;
constexpr int MIN_WIDTH = 60;
// The time the view lays new pieces out for before it lets the window go on with other work.
constexpr qint64 LAYOUT_SLICE_MS = 20;

}  // namespace

// What the one job in flight knows of the pieces shown: their sources, in order.
struct MarkdownView::Cache {
  std::vector<std::string> sources;
  md::GrowingPieces pieces;  // the text cut into pieces, read again only where it grew
};

// A job's outcome: per piece its source and a new document, or none where the piece shown at
// that place stays.
struct MarkdownView::Made {
  std::uint64_t generation = 0;
  qreal width = 0;
  size_t kept = 0;  // the pieces shown before the first of `pieces` stay as they are
  size_t laid = 0;  // the pieces before this one are laid out
  struct Part {
    std::string source;
    bool runs_on = false;
    std::unique_ptr<QTextDocument> doc;
  };
  std::vector<Part> pieces;
};

MarkdownView::MarkdownView(Look look) : look_(look), cache_(std::make_shared<Cache>()) {
  more_.setSingleShot(true);
  QObject::connect(&more_, &QTimer::timeout, this, [this] {
    if (rest_) take(std::move(rest_));
  });
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

namespace {

// A text this long leaves enough freed memory behind, once its documents go, to hand back to the
// system: the allocator otherwise keeps it (much of it in the arenas of the pool threads that
// read the documents) for the rest of the run.
constexpr size_t LARGE_TEXT = 256 * 1024;

void give_back_memory() { malloc_trim(0); }

}  // namespace

MarkdownView::~MarkdownView() {
  const bool large = text_.size() >= LARGE_TEXT;
  pieces_.clear();
  text_ = {};
  if (large) give_back_memory();
}

void MarkdownView::set_html(std::string html) {
  if (!html_) remake_all_ = true;
  html_ = true;
  set_markdown(std::move(html));
}

void MarkdownView::set_markdown(std::string_view text) {
  if (text == text_) return;
  if (!text_.empty() && text.starts_with(text_)) return grow_markdown(text_.size(), text);
  // A large text given up for a much shorter one: its documents go when the new ones are shown.
  if (text_.size() >= text.size() + LARGE_TEXT) trim_after_take_ = true;
  text_ = std::string(text);
  handed_.reset();
  ++asked_;
  start();
}

void MarkdownView::grow_markdown(size_t kept, std::string_view text) {
  kept = std::min({kept, text.size(), text_.size()});
  // Nothing known to be kept: the text is compared with the one before.
  if (kept == 0 && !text_.empty()) return set_markdown(text);
  if (kept == text_.size() && text.size() == text_.size()) return;
  if (kept < text_.size()) {
    if (text_.size() >= text.size() + LARGE_TEXT) trim_after_take_ = true;
    if (handed_ && *handed_ > kept) handed_.reset();
    text_.resize(kept);
  }
  text_.append(text.substr(kept));
  ++asked_;
  start();
}

bool MarkdownView::settled() const {
  return !busy_ && shown_ == asked_ && !remake_all_ && laid_width_ == text_width();
}

std::vector<const QTextDocument*> MarkdownView::documents() const {
  std::vector<const QTextDocument*> out;
  for (const Piece& p : pieces_) out.push_back(p.doc.get());
  return out;
}

void MarkdownView::restyle() {
  remake_all_ = true;
  start();
}

void MarkdownView::start() {
  if (busy_ || settled()) return;
  busy_ = true;
  const bool all = remake_all_ || laid_width_ != text_width();
  remake_all_ = false;
  const ui::markdown_doc::Style style{font(), look_ == Look::Answer, text_width()};
  const QPointer<MarkdownView> self(this);
  // The reader has the text up to what it was given last: only what came since goes to it.
  const bool tail = !html_ && handed_ && *handed_ <= text_.size();
  std::string text = tail ? text_.substr(*handed_) : text_;
  handed_ = html_ ? std::nullopt : std::optional(text_.size());
  QThreadPool::globalInstance()->start([self, cache = cache_, text = std::move(text), tail, style,
                                        all, html = html_, generation = asked_, to = thread()] {
    auto made = std::make_shared<Made>();
    made->generation = generation;
    made->width = style.width;
    // The pieces the text kept from the one before (each piece as the cache knows it) are not
    // looked at again: a piece costs what the pieces after them cost, however long the text.
    std::vector<std::string>& sources = cache->sources;
    md::GrowingPieces::Change change;
    if (html)
      cache->pieces = {};
    else
      change = tail ? cache->pieces.append(text) : cache->pieces.grow(text);
    const size_t kept = all ? 0 : std::min(change.kept, sources.size());
    made->kept = kept;
    // Every piece made again: the pieces the text kept are wanted too.
    if (kept < change.kept) {
      change.rest = cache->pieces.shown();
      change.rest.erase(change.rest.begin(), change.rest.begin() + std::ptrdiff_t(kept));
    }
    std::vector<std::string> old(std::make_move_iterator(sources.begin() + std::ptrdiff_t(kept)),
                                 std::make_move_iterator(sources.end()));
    sources.resize(kept);
    // `piece` is what the document is read from: kept within the bounds already.
    const auto add = [&](std::string piece, bool runs_on, const ui::markdown_doc::TableCut& cut) {
      const size_t i = sources.size() - kept;
      // A piece of a cut table shows differently from the same text alone.
      std::string key = piece;
      if (cut.repeats_header || !cut.columns.empty()) {
        key += '\0';
        key += cut.repeats_header ? 'h' : '-';
        for (const int c : cut.columns) key += std::to_string(c) + ',';
      }
      std::unique_ptr<QTextDocument> doc;
      if (all || i >= old.size() || old[i] != key) {
        const QString q = QString::fromUtf8(piece.data(), qsizetype(piece.size()));
        doc = html ? ui::markdown_doc::build_html(q, style, to)
                   : ui::markdown_doc::build(q, style, to, cut);
      }
      sources.push_back(std::move(key));
      made->pieces.push_back({std::move(piece), runs_on, std::move(doc)});
    };
    if (html) {
      add(text, false, {});
    } else {
      for (md::DisplayPiece& piece : change.rest)
        add(std::move(piece.text), piece.runs_on, {piece.repeats_header, std::move(piece.columns)});
    }
    QMetaObject::invokeMethod(
        qApp,
        [self, made] {
          if (self) self->take(std::unique_ptr<Made>(new Made(std::move(*made))));
        },
        Qt::QueuedConnection);
  });
}

void MarkdownView::take(std::unique_ptr<Made> made) {
  // The new documents are laid out here, on the thread that draws them, a few at a time: a text
  // that comes with many new pieces at once (a long answer shown again) never holds the window for
  // long. Until they all are, the view goes on showing the pieces it had.
  QElapsedTimer spent;
  spent.start();
  for (size_t& i = made->laid; i < made->pieces.size(); ++i) {
    const Made::Part& part = made->pieces[i];
    if (!part.doc) continue;
    if (spent.elapsed() >= LAYOUT_SLICE_MS) {
      // The rest on a timer of the view's own rather than a posted call (which a zero single
      // shot is too): the timers that came due meanwhile (an animation, the polls) run before the
      // next slice, where a chain of posted calls may run slice after slice ahead of them.
      rest_ = std::move(made);
      more_.start(0);
      return;
    }
    (void)part.doc->size();
  }
  const qreal made_width = made->width;
  const std::uint64_t generation = made->generation;
  // The pieces kept stay where they are; those after them are placed again.
  const size_t kept = std::min(made->kept, pieces_.size());
  std::vector<Piece> old(std::make_move_iterator(pieces_.begin() + std::ptrdiff_t(kept)),
                         std::make_move_iterator(pieces_.end()));
  pieces_.resize(kept);
  std::vector<Piece> next = std::move(pieces_);
  qreal top = 0;
  if (kept > 0)
    top = next.back().top + next.back().doc->size().height() +
          (next.back().runs_on ? 0 : ui::markdown_look::BLOCK_GAP);
  for (size_t i = 0; i < made->pieces.size(); ++i) {
    auto& [source, runs_on, doc] = made->pieces[i];
    Piece p;
    if (doc) {
      p = Piece{std::move(source), std::move(doc), 0};
      ++made_;
    } else {
      p = std::move(old[i]);
    }
    p.top = top;
    p.runs_on = runs_on;
    top += p.doc->size().height() + (runs_on ? 0 : ui::markdown_look::BLOCK_GAP);
    next.push_back(std::move(p));
  }
  pieces_ = std::move(next);
  made.reset();
  if (std::exchange(trim_after_take_, false)) give_back_memory();
  laid_width_ = made_width;
  shown_ = generation;
  busy_ = false;
  const auto fits = [&](std::optional<Spot>& s) {
    if (s && s->piece >= pieces_.size()) s.reset();
  };
  fits(anchor_);
  fits(head_);
  if (!anchor_ || !head_) anchor_ = head_ = std::nullopt;
  updateGeometry();
  update();
  start();
}

qreal MarkdownView::text_width() const {
  if (!sized_) return FIRST_WIDTH;
  return std::max<qreal>(MIN_WIDTH,
                         contentsRect().width() - text_origin().x() + contentsRect().x());
}

int MarkdownView::text_height() const {
  if (pieces_.empty()) return 0;
  return int(std::ceil(pieces_.back().top + pieces_.back().doc->size().height()));
}

// Where the text starts: inside the padding, set in by half an "x" as a framed label sets its
// text.
QPointF MarkdownView::text_origin() const {
  const QRect cr = contentsRect();
  const int indent = frameWidth() > 0 ? fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0;
  return {qreal(cr.left() + indent), qreal(cr.top())};
}

QPointF MarkdownView::origin_of(const QTextDocument* doc) const {
  for (const Piece& p : pieces_)
    if (p.doc.get() == doc) return text_origin() + QPointF(0, p.top);
  return text_origin();
}

int MarkdownView::heightForWidth(int) const {
  return text_height() + (height() - contentsRect().height());
}

QSize MarkdownView::sizeHint() const {
  const int extra = width() - contentsRect().width();
  return {int(laid_width_ > 0 ? laid_width_ : FIRST_WIDTH) + extra, heightForWidth(width())};
}

QSize MarkdownView::minimumSizeHint() const {
  return {MIN_WIDTH, height() - contentsRect().height()};
}

void MarkdownView::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  sized_ = true;
  start();  // a new width lays every piece out again
}

void MarkdownView::changeEvent(QEvent* e) {
  QFrame::changeEvent(e);
  if (e->type() == QEvent::FontChange) restyle();
}

void MarkdownView::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  QPainter p(this);
  const QPointF origin = text_origin();
  if (look_ == Look::Answer) {
    // The pieces in the area drawn and one on either side: a code tint or a quote bar going on
    // past them would round off only outside the area. The others are not looked at, so a frame
    // costs the same however long the text.
    std::vector<ui::markdown_look::Placed> docs;
    const qreal top = e->rect().top() - origin.y(), bottom = e->rect().bottom() - origin.y();
    auto from = std::partition_point(pieces_.begin(), pieces_.end(), [&](const Piece& piece) {
      return piece.top + piece.doc->size().height() < top;
    });
    if (from != pieces_.begin()) --from;
    for (auto it = from; it != pieces_.end(); ++it) {
      docs.push_back({it->doc.get(), origin + QPointF(0, it->top)});
      if (it->top > bottom) break;
    }
    ui::markdown_look::paint_under(p, docs);
  }
  std::optional<Spot> lo, hi;
  if (anchor_ && head_ && *anchor_ != *head_) std::tie(lo, hi) = std::minmax(*anchor_, *head_);
  QAbstractTextDocumentLayout::PaintContext ctx;
  ctx.palette = palette();
  ctx.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
  const auto first_shown =
      std::partition_point(pieces_.begin(), pieces_.end(), [&](const Piece& piece) {
        return origin.y() + piece.top + piece.doc->size().height() < e->rect().top();
      });
  for (size_t i = size_t(first_shown - pieces_.begin()); i < pieces_.size(); ++i) {
    const Piece& piece = pieces_[i];
    const QPointF at = origin + QPointF(0, piece.top);
    const QRectF area(at, piece.doc->size());
    if (at.y() > e->rect().bottom()) break;
    if (!area.intersects(e->rect())) continue;
    ctx.clip = QRectF(e->rect()).translated(-at);
    ctx.selections.clear();
    if (lo && i >= lo->piece && i <= hi->piece) {
      QTextCursor c(piece.doc.get());
      c.setPosition(i == lo->piece ? lo->pos : 0);
      c.setPosition(i == hi->piece ? hi->pos : piece.doc->characterCount() - 1,
                    QTextCursor::KeepAnchor);
      QAbstractTextDocumentLayout::Selection sel;
      sel.cursor = c;
      sel.format.setBackground(palette().color(QPalette::Highlight));
      sel.format.setForeground(palette().color(QPalette::HighlightedText));
      ctx.selections.push_back(sel);
    }
    p.save();
    p.translate(at);
    piece.doc->documentLayout()->draw(&p, ctx);
    p.restore();
  }
}

std::optional<MarkdownView::Spot> MarkdownView::spot_at(QPointF at, bool nearest) const {
  const QPointF origin = text_origin();
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& piece = pieces_[i];
    const bool last = i + 1 == pieces_.size();
    // The gap under a piece belongs to it.
    if (!last && at.y() - origin.y() > pieces_[i + 1].top) continue;
    const QPointF local = at - origin - QPointF(0, piece.top);
    const int pos =
        piece.doc->documentLayout()->hitTest(local, nearest ? Qt::FuzzyHit : Qt::ExactHit);
    if (pos < 0) return std::nullopt;
    return Spot{i, pos};
  }
  return std::nullopt;
}

QString MarkdownView::anchor_at(QPointF at) const {
  const QPointF origin = text_origin();
  for (const Piece& piece : pieces_) {
    const QPointF local = at - origin - QPointF(0, piece.top);
    if (local.y() < 0 || local.y() > piece.doc->size().height()) continue;
    return piece.doc->documentLayout()->anchorAt(local);
  }
  return {};
}

QString MarkdownView::selected_text() const {
  if (!anchor_ || !head_ || *anchor_ == *head_) return {};
  const auto [lo, hi] = std::minmax(*anchor_, *head_);
  QString out;
  for (size_t i = lo.piece; i <= hi.piece && i < pieces_.size(); ++i) {
    QTextCursor c(pieces_[i].doc.get());
    c.setPosition(i == lo.piece ? lo.pos : 0);
    c.setPosition(i == hi.piece ? hi.pos : pieces_[i].doc->characterCount() - 1,
                  QTextCursor::KeepAnchor);
    if (i > lo.piece) out += pieces_[i - 1].runs_on ? QStringLiteral("\n") : QStringLiteral("\n\n");
    out += QTextDocumentFragment(c).toPlainText();
  }
  return out;
}

void MarkdownView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QFrame::mousePressEvent(e);
  pressed_link_ = anchor_at(e->position());
  anchor_ = head_ = spot_at(e->position(), true);
  dragged_ = false;
  update();
}

void MarkdownView::mouseMoveEvent(QMouseEvent* e) {
  setCursor(anchor_at(e->position()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
  if (!(e->buttons() & Qt::LeftButton) || !anchor_) return;
  if (const auto spot = spot_at(e->position(), true)) {
    head_ = spot;
    dragged_ = dragged_ || *head_ != *anchor_;
    update();
  }
}

void MarkdownView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QFrame::mouseReleaseEvent(e);
  if (!dragged_) {
    anchor_ = head_ = std::nullopt;
    update();
    if (!pressed_link_.isEmpty() && anchor_at(e->position()) == pressed_link_ && open_)
      open_(pressed_link_);
  }
  pressed_link_.clear();
}

void MarkdownView::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Copy) && !selected_text().isEmpty()) {
    QGuiApplication::clipboard()->setText(selected_text());
    return;
  }
  QFrame::keyPressEvent(e);
}

}  // namespace vestral_desktop::views
