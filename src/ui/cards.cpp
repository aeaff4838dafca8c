/*
 * Paints the rounded card surface and builds the statistic cards, page headings and one-line texts
 * that pages are made of. Card draws its own fill and outline, while its shadows are separate
 * CastShadow objects; a hover border adds a second shadow that is recoloured as the pointer comes
 * and goes. StatCard and PageHead keep pointers to their texts, and the StatCard setters pass new
 * words through the same one_line step as its constructor. The trunc helpers differ only in how a
 * text claims width in its layout.
 */
#include "ui/cards.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

#include "ui/access.h"
#include "ui/paint.h"

namespace vestral_desktop::ui {

namespace {

constexpr theme::Pair CARD_BORDER{theme::hex("#00000010"), theme::hex("#ffffff28")};
constexpr theme::Pair CARD_SHADOW{theme::hex("#1e1c281f"), theme::hex("#0806108a")};
// The lift of a card under the pointer: black at a tenth, in either theme.
constexpr theme::Pair CARD_HOVER_SHADOW{theme::hex("#0000001a"), theme::hex("#0000001a")};
// The hover shadow at rest takes this colour instead of being deleted, so entering and leaving a
// card only changes a colour.
constexpr theme::Pair NO_SHADOW{theme::hex("#00000000"), theme::hex("#00000000")};

fit_text::FitText* one_line_text(const QString& text, int px, int weight, theme::Pair color) {
  auto* t = new fit_text::FitText(fit_text::one_line(text));
  t->setFont(theme::ui_font(px, weight));
  t->set_color(color);
  t->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  t->setMinimumWidth(0);
  return t;
}

fit_text::FitText* trunc(const QString& text, QSizePolicy::Policy horizontal, int min_width) {
  auto* t = new fit_text::FitText(fit_text::one_line(text));
  QSizePolicy policy(horizontal, QSizePolicy::Fixed);
  // An Ignored text asks for no width, so the stretch decides its share: three such cells alone in
  // 300 px get 100 px each, whatever their words, less any spacing.
  if (horizontal == QSizePolicy::Ignored) policy.setHorizontalStretch(1);
  t->setSizePolicy(policy);
  // A minimum above 0 replaces the text's own minimum in Qt's layouts, so at 16 a long text can be
  // squeezed to 16 px. A 0 leaves the widget's own minimum size hint in force.
  t->setMinimumWidth(min_width);
  return t;
}

}  // namespace

// The pointer to this shadow is not kept, as nothing recolours it later; hover_shadow_ is kept
// because show_hover does.
Card::Card(QWidget* parent) : QFrame(parent) { new CastShadow(this, 16, 38, -12, CARD_SHADOW, 16); }

void Card::set_hover_border(std::optional<theme::Pair> border) {
  // Hover events arrive only while this is set, so a card without a hover border does not get
  // them.
  setAttribute(Qt::WA_Hover, border.has_value());
  // Compared before hover_border_ is overwritten, so that setting an equal border again costs no
  // repaint. The colours are read only when both borders are present; two missing ones count as
  // the same.
  const bool same =
      border.has_value() == hover_border_.has_value() &&
      (!border || (border->light == hover_border_->light && border->dark == hover_border_->dark));
  hover_border_ = border;
  // Made at the first border and then kept: clearing the border turns it transparent, and a later
  // border uses it again.
  if (border && !hover_shadow_) hover_shadow_ = new CastShadow(this, 4, 16, 0, NO_SHADOW, 16);
  // The pointer may already rest on the card, in which case no HoverEnter would come to bring up
  // the shadow.
  show_hover(border && underMouse());
  if (!same) update();
}

void Card::show_hover(bool hovered) {
  if (hover_shadow_) hover_shadow_->set_color(hovered ? CARD_HOVER_SHADOW : NO_SHADOW);
}

bool Card::event(QEvent* e) {
  if (hover_border_ && (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)) {
    // The outline chooses its colour in paintEvent and so needs a repaint, while the shadow is
    // told its colour directly.
    update();
    show_hover(e->type() == QEvent::HoverEnter);
  }
  return QFrame::event(e);
}

void Card::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // A repaint well inside the card (a field or a list under it changed) is plain surface: filling
  // it spares stroking the whole rounded outline.
  if (rect().adjusted(16, 16, -16, -16).contains(event->rect())) {
    // The 16 px margin keeps outline and corners out of this path: in a card of 200 by 100 it
    // serves repaints inside the middle 168 by 68. The whole-card update on hover falls outside it
    // and redraws the outline.
    p.fillRect(event->rect(), theme::SURFACE.pick());
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  const bool hovered = hover_border_ && underMouse();
  p.setPen(QPen(hovered ? hover_border_->pick() : CARD_BORDER.pick(), 1));
  p.setBrush(theme::SURFACE.pick());
  // Moved in by half a pixel, the 1 px pen covers exactly the outermost pixels instead of smearing
  // over two. The radius of 15.5 at the pen's middle gives an outer corner of 16.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
}

Card* card() { return new Card; }

StatCard::StatCard(const QString& label, const QString& value, const QString& sub,
                   const QString& note) {
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // With the width hint ignored, cards side by side share the row evenly, and a long value does
  // not make its card wider than its neighbours.
  policy.setHorizontalStretch(1);
  setSizePolicy(policy);
  setMinimumWidth(0);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(8);
  label_ = new QLabel(label);
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setFont(theme::ui_font(12, 700));
  follow_text_color(label_, theme::MUTED_INK);
  value_ = one_line_text(value, 24, 700, theme::INK);
  sub_ = one_line_text(sub, 12, 400, theme::MUTED_INK);
  note_ = one_line_text(note, 12, 400, theme::MUTED_INK);
  note_->setVisible(!note.isEmpty());
  v->addWidget(label_);
  v->addWidget(value_);
  v->addWidget(sub_);
  v->addWidget(note_);
  // Cards in one row are as tall as the tallest; the lines stay packed at the top.
  v->addStretch(1);
}

void StatCard::set_value(const QString& value) { value_->set_text(fit_text::one_line(value)); }
void StatCard::set_sub(const QString& sub) { sub_->set_text(fit_text::one_line(sub)); }
// The note's widget exists even when there is no note, so one can appear later. While hidden, the
// layout gives it neither room nor spacing.
void StatCard::set_note(const QString& note) {
  note_->set_text(fit_text::one_line(note));
  note_->setVisible(!note.isEmpty());
}

StatCard* stat_card(const QString& label, const QString& value, const QString& sub) {
  return new StatCard(label, value, sub, {});
}

StatCard* stat_card_noted(const QString& label, const QString& value, const QString& sub,
                          const QString& note) {
  return new StatCard(label, value, sub, note);
}

PageHead::PageHead(const QString& title, const QString& subtitle) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumWidth(0);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(3);
  // trunc_block brings its 16 px minimum, so a long title does not set the least width of the
  // page.
  title_ = trunc_block(title);
  title_->setFont(theme::ui_font(30, 700));
  title_->set_color(theme::INK);
  subtitle_ = trunc_block(subtitle);
  subtitle_->setFont(theme::ui_font(14));
  subtitle_->set_color(theme::MUTED_INK);
  v->addWidget(title_);
  v->addWidget(subtitle_);
}

PageHead* page_head(const QString& title, const QString& subtitle) {
  return new PageHead(title, subtitle);
}

// A cell disregards the length of its words and shares the row. trunc_block starts from the text's
// width and claims spare room, and trunc_fit starts from the same width without pressing for more.
fit_text::FitText* trunc_cell(const QString& text) { return trunc(text, QSizePolicy::Ignored, 16); }
fit_text::FitText* trunc_block(const QString& text) {
  return trunc(text, QSizePolicy::Expanding, 16);
}
fit_text::FitText* trunc_fit(const QString& text) {
  return trunc(text, QSizePolicy::Preferred, 16);
}
fit_text::FitText* trunc_capped(const QString& text, float max_width) {
  auto* t = trunc(text, QSizePolicy::Preferred, 0);
  // The cast drops the fraction, so a limit of 120.9 becomes 120 px.
  t->setMaximumWidth(static_cast<int>(max_width));
  return t;
}

// For example, "row" with index 3 gives "row-3".
QString indexed_id(const QString& name, unsigned index) {
  return name + QLatin1Char('-') + QString::number(index);
}

// Hands back the widget it was given, so the call can wrap an expression that adds the widget to a
// layout. The full words also become its description for screen readers through set_tip.
QWidget* full_tip(QWidget* widget, const QString& id, const QString& full_text) {
  widget->setObjectName(id);
  access::set_tip(widget, full_text);
  return widget;
}

}  // namespace vestral_desktop::ui
