// The editable text field of the pages: one line or several lines growing between two counts,
// a placeholder, Tab moving the focus, and the events the Desktop state subscribes to (text
// changed, Enter with its Shift and secondary-modifier flags). Created once by Desktop, placed by
// the views; it lives as long as the state.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPlainTextEdit>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vestral_desktop::app {

class TextInput : public QPlainTextEdit {
  Q_OBJECT
 public:
  // `lines_from` == `lines_to` == 1 makes a one-line field (Enter never inserts a line break).
  TextInput(const QString& id, int lines_from, int lines_to, QWidget* parent = nullptr);

  QString text() const { return toPlainText(); }
  void set_text(const QString& text);
  // The placeholder also names the input for screen readers, unless `named` gave it a name of
  // its own (a label's words, the input's purpose): then the placeholder is its description.
  void set_placeholder(const QString& text);
  void named(const QString& name);
  QString placeholder() const { return placeholder_; }
  bool single_line() const { return lines_to_ == 1; }
  // Enter (without Shift) is eaten instead of inserting a line break.
  void set_submits(bool submits) { submits_ = submits; }
  // The input takes all the height its layout gives it (at least its first lines' height)
  // instead of growing with its text; for an input that is a whole column of its page.
  void fill_height();

 Q_SIGNALS:
  void enter(bool shift, bool secondary);
  void edited();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // A style applied after construction changes the font and padding the height was fitted to.
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  void fit_height();
  // Where the box's fill is one opaque colour all under the lines, the lines' area paints that
  // colour itself, so a caret blink or a keystroke repaints the lines alone instead of every
  // translucent layer of the page beneath the box's rounded corners.
  void follow_fill();

  // The placeholder is drawn here rather than by the toolkit, which lays out and shapes it again
  // on every paint: with the focus in an empty input, twice a second for the caret alone.
  bool placeholder_shows() const;
  void follow_placeholder();
  void draw_placeholder(const QRect& area);
  struct PlaceholderLines;
  const PlaceholderLines& placeholder_lines(const QFont& font, qreal width);

  QString placeholder_;
  bool placeholder_shown_ = false;
  // The placeholder laid out for one font and width: its glyphs line by line, each with the
  // box it may mark, so that a paint draws only those reaching the area it repaints.
  struct PlaceholderLines {
    struct Glyphs {
      QRawFont font;
      QList<quint32> indexes;
      QList<QPointF> positions;
      QList<QRectF> reach;
    };
    struct Line {
      qreal bottom = 0, width = 0;
      std::vector<Glyphs> runs;
    };
    QFont font;
    int dpi = 0;
    qreal width = -1;
    std::vector<Line> lines;
  };
  std::unique_ptr<PlaceholderLines> placeholder_lines_;
  // The text control's placeholder colour, which changes with the palette alone.
  std::optional<QColor> placeholder_colour_;

  bool named_ = false;
  int lines_from_;
  int lines_to_;
  bool submits_ = false;
  bool fills_ = false;
  bool probing_ = false;
  // What the fill was last looked at for.
  struct FillKey {
    QSize size;
    QRect lines;
    bool enabled = true, light = false;
    QString sheet;
    qint64 palette = 0;
    qreal dpr = 0;
    bool operator==(const FillKey&) const = default;
  };
  std::optional<FillKey> fill_key_;
};

}  // namespace vestral_desktop::app
