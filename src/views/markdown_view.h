// A Markdown text as answers show it, whatever its length or shape. The text is cut into pieces
// where the reader shows them one under the other exactly as it shows the whole
// (`app::convo::md::block_starts`: between blocks, a gap apart, and inside a long list, with none);
// each piece is kept within the display's bounds
// (`app::convo::md::bounded`), read and laid out on a pool thread (`ui::markdown_doc`), and only
// drawn here. A growing text makes again only the pieces that changed, usually the last one: the
// pieces before it keep their documents. While pieces are being made the view goes on showing
// the ones it has, so the window never waits for a text.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTextDocument;

namespace vestral_desktop::views {

class MarkdownView : public QFrame {
 public:
  enum class Look {
    Plain,  // as the toolkit's reader shows Markdown
    Answer  // the answer look (`ui::markdown_look`), with code tints and quote bars
  };
  explicit MarkdownView(Look look = Look::Answer);
  ~MarkdownView() override;

  // Shows `text` as soon as its changed pieces are made.
  void set_markdown(std::string_view text);
  // `set_markdown` for a text whose first `kept` bytes are those of the text last given: a text
  // that goes on from it hands only its new bytes to the pool.
  void grow_markdown(std::size_t kept, std::string_view text);
  // Shows rich text (a table a reader let through) instead, as one piece.
  void set_html(std::string html);
  // The text last given.
  const std::string& markdown() const { return text_; }
  // Every piece shows the text last given, at the present width and look.
  bool settled() const;
  // The documents shown, one per piece, in order.
  std::vector<const QTextDocument*> documents() const;
  // Makes every piece again: after a theme switch, or a font or colour change.
  void restyle();
  // `open` gets the address of a link the reader clicks.
  void on_link(std::function<void(const QString&)> open) { open_ = std::move(open); }
  // The text the reader selected with the mouse; empty when nothing is.
  QString selected_text() const;
  // Where a piece's document is drawn, in this view's coordinates.
  QPointF origin_of(const QTextDocument* doc) const;
  // The pieces this view has had made so far (a piece that did not change is not made again).
  std::uint64_t pieces_made() const { return made_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  struct Piece {
    std::string source;
    std::unique_ptr<QTextDocument> doc;
    qreal top = 0;         // from the top of the text
    bool runs_on = false;  // the next piece goes on with this one's list, with no gap between
  };
  struct Made;
  struct Cache;
  // A place in the text: a piece and a cursor position in its document.
  struct Spot {
    size_t piece = 0;
    int pos = 0;
    auto operator<=>(const Spot&) const = default;
  };

  void start();
  void take(std::unique_ptr<Made> made);
  qreal text_width() const;
  int text_height() const;
  QPointF text_origin() const;
  std::optional<Spot> spot_at(QPointF at, bool nearest) const;
  QString anchor_at(QPointF at) const;

  Look look_;
  bool html_ = false;  // the text is rich text, not Markdown
  std::string text_;
  // How much of `text_` the cache's reader has been given, when what it has is that much of it;
  // none when it has another text.
  std::optional<size_t> handed_;
  std::vector<Piece> pieces_;
  std::shared_ptr<Cache> cache_;  // touched by the one job in flight only
  bool busy_ = false;
  // The documents of a text still being laid out, and the turn that goes on with them.
  std::unique_ptr<Made> rest_;
  QTimer more_;
  bool remake_all_ = false;       // the next job makes every piece again
  bool trim_after_take_ = false;  // freed memory goes back to the system once the job is shown
  std::uint64_t asked_ = 0, shown_ = 0;
  qreal laid_width_ = -1;
  bool sized_ = false;  // the layout has given the view its width
  std::uint64_t made_ = 0;
  std::function<void(const QString&)> open_;
  std::optional<Spot> anchor_, head_;  // the selection, from where the press was to the mouse
  QString pressed_link_;
  bool dragged_ = false;
};

}  // namespace vestral_desktop::views
