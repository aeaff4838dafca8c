#include "ui/text_blocks.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include "ui/theme.h"

namespace vestral_desktop::ui {

namespace {

constexpr int RULE_WIDTH = 2;
constexpr size_t WIDTHS_KEPT = 16;

bool same_paras(const TextBlock& a, const TextBlock& b) {
  return std::equal(a.paras.begin(), a.paras.end(), b.paras.begin(), b.paras.end(),
                    [](const TextPara& x, const TextPara& y) {
                      return same(PaintedCell{x.text, x.look}, PaintedCell{y.text, y.look});
                    });
}

bool same(const TextBlock& a, const TextBlock& b) {
  const bool rules = a.rule.has_value() == b.rule.has_value() &&
                     (!a.rule || (a.rule->light == b.rule->light && a.rule->dark == b.rule->dark));
  return rules && same(a.heading, b.heading) && same_paras(a, b);
}

// What the measuring caches know of a text look's font.
struct FontFacts {
  QFont font;
  std::optional<QFontMetricsF> metrics;
  int line_height = 0;                           // of one laid-out line, as QTextLayout gives it
  std::unordered_map<char16_t, float> advances;  // of characters the font itself holds
};

FontFacts& facts_of(const style::Text& look) {
  static std::map<std::tuple<int, int, bool>, FontFacts> cache;
  auto [it, added] = cache.try_emplace(std::tuple(look.px, look.weight, look.mono));
  FontFacts& f = it->second;
  if (added) {
    f.font = font_of(look);
    f.metrics.emplace(f.font);
    QTextLayout layout(QStringLiteral("Ag"), f.font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(10000);
    layout.endLayout();
    f.line_height = int(std::ceil(line.height()));
  }
  return f;
}

// Whether `text` surely fits on one line of `width`, from the advances of its characters alone;
// false when that cannot be told without shaping it: a character the font does not hold (another
// font would draw it, with its own line height), one that combines or joins, or a sum too close to
// the width for kerning to be left out.
bool fits_one_line(const QString& text, FontFacts& f, int width) {
  float sum = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    auto it = f.advances.find(u);
    if (it == f.advances.end()) {
      const bool plain = !c.isSurrogate() && c.isPrint() && !c.isMark() &&
                         c.script() != QChar::Script_Arabic && f.metrics->inFont(c);
      it = f.advances.emplace(u, plain ? float(f.metrics->horizontalAdvance(c)) : -1.f).first;
    }
    if (it->second < 0) return false;
    sum += it->second;
  }
  return sum * 1.05f + 4 < float(width);
}

int heading_height(const TextBlock& block) {
  int h = 0;
  for (const auto& cell : block.heading) h = std::max(h, QFontMetrics(font_of(cell.look)).height());
  return h;
}

}  // namespace

TextBlocks::TextBlocks(TextBlockGaps gaps, QWidget* parent) : QWidget(parent), gaps_(gaps) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void TextBlocks::set_blocks(const std::vector<TextBlock>& blocks) {
  bool changed = blocks.size() != blocks_.size();
  blocks_.resize(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    Laid& laid = blocks_[i];
    if (same(laid.block, blocks[i])) continue;
    changed = true;
    if (!same_paras(laid.block, blocks[i])) laid.layouts.clear();
    laid.block = blocks[i];
    laid.tops.clear();
    laid.laid_width = -1;
    laid.heights.clear();
  }
  if (!changed) return;
  updateGeometry();
  update();
}

void TextBlocks::restyle() {
  for (Laid& laid : blocks_) {
    laid.layouts.clear();
    laid.tops.clear();
    laid.laid_width = -1;
    laid.heights.clear();
  }
  updateGeometry();
  update();
}

QStringList TextBlocks::texts(size_t index) const {
  QStringList out;
  if (index >= blocks_.size()) return out;
  const TextBlock& block = blocks_[index].block;
  for (const auto& cell : block.heading) out << cell.text;
  for (const auto& para : block.paras) out << para.text;
  return out;
}

QStringList TextBlocks::texts() const {
  QStringList out;
  for (size_t i = 0; i < blocks_.size(); ++i) out << texts(i);
  return out;
}

int TextBlocks::text_left(const TextBlock& block) const {
  return block.rule ? RULE_WIDTH + gaps_.rule : 0;
}

int TextBlocks::lay_out(Laid& laid, int width) const {
  const TextBlock& block = laid.block;
  if (laid.layouts.size() != block.paras.size()) {
    laid.layouts.clear();
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const TextPara& para : block.paras) {
      auto layout = std::make_unique<QTextLayout>(para.text, font_of(para.look));
      layout->setTextOption(option);
      layout->setCacheEnabled(true);
      laid.layouts.push_back(std::move(layout));
    }
    ++shaped_;
  }
  const int line_width = std::max(width - text_left(block), 1);
  laid.tops.clear();
  int y = heading_height(block);
  for (size_t i = 0; i < laid.layouts.size(); ++i) {
    if (i > 0 || !block.heading.empty()) y += gaps_.line;
    QTextLayout& layout = *laid.layouts[i];
    layout.beginLayout();
    qreal h = 0;
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(line_width);
      line.setPosition(QPointF(0, h));
      h += line.height();
    }
    layout.endLayout();
    laid.tops.push_back(y);
    y += int(std::ceil(h));
  }
  laid.laid_width = width;
  return y;
}

int TextBlocks::quick_height(const Laid& laid, int width) const {
  const TextBlock& block = laid.block;
  const int line_width = std::max(width - text_left(block), 1);
  int y = heading_height(block);
  for (size_t i = 0; i < block.paras.size(); ++i) {
    FontFacts& f = facts_of(block.paras[i].look);
    if (!fits_one_line(block.paras[i].text, f, line_width)) return -1;
    if (i > 0 || !block.heading.empty()) y += gaps_.line;
    y += f.line_height;
  }
  return y;
}

int TextBlocks::height_of(Laid& laid, int width) const {
  if (const auto it = laid.heights.find(width); it != laid.heights.end()) return it->second;
  if (laid.heights.size() >= WIDTHS_KEPT) laid.heights.clear();
  // Short lines of plain text are measured without shaping them: a list of hundreds of blocks
  // shapes only the ones it paints.
  int h = quick_height(laid, width);
  if (h < 0) h = lay_out(laid, width);
  laid.heights[width] = h;
  return h;
}

int TextBlocks::heightForWidth(int width) const {
  int y = 0;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (i > 0) y += gaps_.block;
    y += height_of(blocks_[i], width);
  }
  return y;
}

QSize TextBlocks::sizeHint() const {
  const int w = width() > 0 ? width() : 600;
  return {w, heightForWidth(w)};
}

void TextBlocks::paint_block(QPainter& p, const Laid& laid, int top, int height,
                             const QRect& exposed) const {
  const TextBlock& block = laid.block;
  if (block.rule) p.fillRect(QRect(0, top, RULE_WIDTH, height), block.rule->pick());
  const int left = text_left(block);
  const int head = heading_height(block);
  if (!block.heading.empty() && exposed.top() < top + head) {
    int x = left;
    for (const auto& cell : block.heading) {
      const QFont f = font_of(cell.look);
      p.setFont(f);
      p.setPen(cell.look.colour.pick());
      p.drawText(QRect(x, top, std::max(0, width() - x), head), Qt::AlignLeft | Qt::AlignVCenter,
                 cell.text);
      x += QFontMetrics(f).horizontalAdvance(cell.text) + gaps_.cell;
    }
  }
  for (size_t i = 0; i < laid.layouts.size(); ++i) {
    const QPointF at(left, top + laid.tops[i]);
    const QRectF box = laid.layouts[i]->boundingRect().translated(at);
    if (box.bottom() < exposed.top() || box.top() > exposed.bottom()) continue;
    p.setPen(block.paras[i].look.colour.pick());
    laid.layouts[i]->draw(&p, at);
  }
}

void TextBlocks::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRect exposed = event->rect();
  const int w = width();
  int top = 0;
  for (Laid& laid : blocks_) {
    if (top > exposed.bottom()) break;
    const int h = height_of(laid, w);
    if (top + h >= exposed.top()) {
      if (laid.laid_width != w) lay_out(laid, w);
      paint_block(p, laid, top, h, exposed);
    }
    top += h + gaps_.block;
  }
}

}  // namespace vestral_desktop::ui
