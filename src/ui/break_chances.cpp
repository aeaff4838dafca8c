/*
 * Walks the text from one possible line break to the next, copying short stretches as they are and
 * sending long ones through add_spaced. The std::string form converts to QString and back, so
 * WRAP_RUN counts UTF-16 units there too, not bytes.
 */
#include "ui/break_chances.h"

#include <QStringView>
#include <QTextBoundaryFinder>

namespace vestral_desktop::ui {

namespace {

constexpr QChar ZERO_WIDTH_SPACE(0x200B);

// A stretch with no place to break, with a break chance between each two of its characters
// that are not white space.
void add_spaced(QString& out, QStringView stretch) {
  const QString copy = stretch.toString();
  QTextBoundaryFinder chars(QTextBoundaryFinder::Grapheme, copy);
  qsizetype at = 0;
  // The finder answers -1 once past the end, which stops the loop.
  for (qsizetype next = chars.toNextBoundary(); next > 0; next = chars.toNextBoundary()) {
    // "abc" gets a break chance before b and before c, none before a. A stretch carries its
    // trailing space, and none goes before that.
    if (at > 0 && !copy[at - 1].isSpace() && !copy[at].isSpace()) out += ZERO_WIDTH_SPACE;
    out += QStringView(copy).mid(at, next - at);
    at = next;
  }
}

}  // namespace

QString breakable(const QString& text) {
  QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
  QString out;
  out.reserve(text.size());
  qsizetype start = 0;
  for (qsizetype end = lines.toNextBoundary(); end > 0; end = lines.toNextBoundary()) {
    const QStringView stretch = QStringView(text).mid(start, end - start);
    // A stretch of 24 is copied and one of 25 is spaced. On a second pass each zero-width space
    // already ends a stretch, so the pieces are short and nothing is added.
    if (stretch.size() > static_cast<qsizetype>(WRAP_RUN)) {
      add_spaced(out, stretch);
    } else {
      out += stretch;
    }
    start = end;
  }
  out += QStringView(text).mid(start);
  return out;
}

std::string breakable(std::string_view text) {
  const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  return breakable(q).toStdString();
}

}  // namespace vestral_desktop::ui
