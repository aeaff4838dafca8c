// An answer's Markdown: the citation pass, the display-maths pass and the block cuts. Every range
// found lies inside the text, in order.
#include "app/convo/markdown.h"

#include "app/convo/cite.h"
#include "fuzz.h"

FUZZ_TARGET(markdown) {
  namespace convo = vestral_desktop::app::convo;
  if (const auto tree = convo::md::parse(bytes)) {
    const auto prose = convo::md::prose_ranges(*tree);
    for (const auto& r : prose)
      fuzz::expect(r.begin <= r.end && r.end <= bytes.size(), "a prose range lies in the text");
    (void)convo::md::merge(prose);
  }
  const auto starts = convo::md::block_starts(bytes);
  for (size_t i = 1; i < starts.size(); ++i)
    fuzz::expect(starts[i - 1] < starts[i] && starts[i] <= bytes.size(), "block cuts are in order");
  (void)convo::mathify(bytes);
  const std::vector<convo::CiteEntry> cites = {{1, "a.md"}, {2, "b.pdf"}, {3, "c.txt"}};
  (void)convo::render(bytes, 1, 0, cites, "References");
}
