// An answer's Markdown all the way to what the answer view draws: the citation pass, the
// display-maths pass, the cuts into pieces, and for each piece the bounds, the document the reader
// makes of it and its layout. Every range found lies inside the text, in order; a document keeps
// within the nesting bound; and the whole path takes time linear in the input (a budget per byte,
// in this thread's own time).
#include "app/convo/markdown.h"

#include <time.h>

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <memory>

#include "app/convo/cite.h"
#include "fuzz.h"
#include "ui/markdown_doc.h"

namespace {

double thread_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Documents need the toolkit's fonts: one offscreen application for the run, never destroyed (at
// exit the toolkit's own statics may already be gone).
void ensure_app() {
  static int argc = 1;
  static char name[] = "fuzz_markdown";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance()) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

// The display of one piece (kept within the bounds already): read, dressed and laid out as the
// answer view does it.
void display(const std::string& piece) {
  namespace md = vestral_desktop::app::convo::md;
  const auto doc = vestral_desktop::ui::markdown_doc::build(
      QString::fromUtf8(piece.data(), qsizetype(piece.size())), {QFont(), true, 480}, nullptr);
  (void)doc->documentLayout()->documentSize();
  const md::Bounds bounds;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    fuzz::expect(b.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) <= bounds.depth,
                 "quotes keep within the nesting bound");
    if (const QTextList* list = b.textList())
      fuzz::expect(list->format().indent() <= 2 * bounds.depth + 1,
                   "lists keep within the nesting bound");
    for (auto it = b.begin(); !it.atEnd(); ++it)
      fuzz::expect(!it.fragment().charFormat().isImageFormat(),
                   "an image in an answer is shown as its text, never loaded");
  }
}

}  // namespace

FUZZ_TARGET(markdown) {
  namespace convo = vestral_desktop::app::convo;
  ensure_app();
  const double start = thread_ms();
  if (const auto tree = convo::md::parse(bytes)) {
    const auto prose = convo::md::prose_ranges(*tree);
    for (const auto& r : prose)
      fuzz::expect(r.begin <= r.end && r.end <= bytes.size(), "a prose range lies in the text");
    (void)convo::md::merge(prose);
  }
  (void)convo::mathify(bytes);
  (void)convo::md::images_as_text(bytes);  // what a question's label shows
  const std::vector<convo::CiteEntry> cites = {{1, "a.md"}, {2, "b.pdf"}, {3, "c.txt"}};
  const convo::Rendered rendered = convo::render(bytes, 1, 0, cites, "References");
  const std::string_view text = rendered.display;
  const auto starts = convo::md::block_starts(text);
  for (size_t i = 1; i < starts.size(); ++i)
    fuzz::expect(starts[i - 1] < starts[i] && starts[i] <= text.size(), "block cuts are in order");
  for (const convo::md::DisplayPiece& piece : convo::md::display_pieces(text)) display(piece.text);
    // A generous budget that grows with the input: a path that grows faster overruns it on large
    // inputs long before the run's time-out. The sanitizers make the reader's own code several
    // times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
  constexpr double SLOWER = 4;
#else
  constexpr double SLOWER = 1;
#endif
#else
  constexpr double SLOWER = 1;
#endif
  const double budget_ms = SLOWER * (1000 + 0.04 * double(bytes.size()));
  fuzz::expect(thread_ms() - start <= budget_ms, "time grows linearly in the input");
}
