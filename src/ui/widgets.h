// The small shared widgets: pill, checkbox square, progress bar, call-to-action styling, focus
// ring, modal backdrop, brand logo and prose. Colours follow `theme::LIGHT` at every paint, so a
// theme switch shows with the window's next repaint. Used by every page.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "ui/access.h"
#include "ui/paint.h"
#include "ui/styles.h"
#include "ui/theme.h"

class QBoxLayout;

namespace vestral_desktop::assets {
class Icon;
}

namespace vestral_desktop::ui {

// A fully rounded label: 12 px bold text with 2 px / 8 px padding, colours chosen by the caller.
class Pill : public QWidget {
 public:
  Pill(const QString& text, const QColor& background, const QColor& foreground,
       QWidget* parent = nullptr);
  void set_text(const QString& text);
  // Callers that pick theme colours set them again on a theme switch.
  void set_colors(const QColor& background, const QColor& foreground);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QColor background_, foreground_;
};
Pill* pill(const QString& text, const QColor& background, const QColor& foreground);

// The 18 px square of a checkbox; the caller connects `clicked` and passes the state in. A tab
// stop with the kit's ring outside the square; Space runs `clicked` as a click does. The caller
// names it (setAccessibleName) with the words beside it.
class CheckboxBox : public QWidget, public access::Control {
 public:
  CheckboxBox(const QString& id, bool checked, QWidget* parent = nullptr);
  void set_checked(bool checked);
  bool checked() const { return checked_; }
  std::function<void()> clicked;
  access::Facts access_facts() const override;
  void access_press() override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool event(QEvent*) override;

 private:
  bool checked_;
};
CheckboxBox* checkbox_box(const QString& id, bool checked);

// The filled width of a progress bar: the fraction clamped to 0..1 of the track width.
double fill_width(float fraction, double track_width);

// A fully rounded track in the muted fill with the primary-active fill over `fraction` of it.
class ProgressBar : public QWidget {
 public:
  ProgressBar(float fraction, float height, QWidget* parent = nullptr);
  void set_fraction(float fraction);
  float fraction() const { return fraction_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  float fraction_;
};
ProgressBar* progress_bar(float fraction, float height);

// Turns a button into the primary call-to-action: a tab stop, the aqua gradient with white 14 px
// bold text and a soft blue shadow, 0.92 opacity under the pointer, and an ink-coloured ring only
// while focus came from the keyboard. Corner radius from the button's "radius" property (else 8).
QAbstractButton* cta(QAbstractButton* button);

// A call-to-action button with its id: `box` gives its padding and corner radius
// (style::ROW_CTA beside outlined buttons and in dialogs, style::PRIMARY_BTN for a page's main
// action), cta() paints it; a click runs `on_click`. The caller sets the label.
QPushButton* cta_button(const QString& id, const style::Box& box, std::function<void()> on_click);

// Gives `widget` the primary-blue keyboard focus ring; `radius` follows the widget's corners.
FocusRing* focus_ring(QWidget* widget, double radius = 6);

// The dimmed layer that holds a dialog above the window content. It covers its parent (the
// window content), blocks the pointer from everything underneath, centres the dialog and calls
// `on_outside` for presses on the dimmed area ("modal-backdrop") but never inside the dialog.
class ModalScrim : public QWidget {
 public:
  ModalScrim(const QString& id, QWidget* dialog, std::function<void()> on_outside, QWidget* parent);
  QWidget* backdrop() const { return backdrop_; }
  QWidget* dialog() const { return dialog_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* backdrop_;
  QWidget* wrapper_;
  QWidget* dialog_;
  std::function<void()> on_outside_;
};
ModalScrim* modal_scrim(const QString& id, QWidget* dialog, std::function<void()> on_outside,
                        QWidget* parent);

// The brand artwork (256 x 256 RGBA), decoded once per process and shared.
const QImage& logo();
const QImage& logo_dark();

// A one-line plain-text label whose text may be sized in fractions of a pixel (12.5 px): the
// text system's fonts hold whole pixels only, so it draws its font at four times the size under
// a painter scaled to a quarter, which the glyph rasteriser renders at the size asked.
class FineLabel : public QLabel {
 public:
  explicit FineLabel(const QString& text = {}, QWidget* parent = nullptr);
  // The text's size in pixels; the font's family and weight stay the label's.
  void set_px(qreal px);
  qreal px() const { return px_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  // The label's font at four times the size.
  QFont magnified() const;
  qreal px_ = 14;
};

// The logo of the current theme at `size` pixels square.
class BrandLogo : public QWidget {
 public:
  explicit BrandLogo(int size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};
BrandLogo* brand_logo(int size);

// A stack of pages as tall as the page it shows: a stacked widget is as tall as its tallest page
// (its layout answers a height for a width with the tallest page's), which leaves a short page's
// rows spread over the spare height or a blank band below them. This one's layout holds only the
// page shown; the others are hidden children outside it. Being a layout like any other, it
// passes a page's change of size up as quickly as the layouts around it do.
class FitStack : public QWidget {
 public:
  explicit FitStack(QWidget* parent = nullptr);
  // Adds a page (hidden unless it is the first) and returns its index.
  int addWidget(QWidget* page);
  void setCurrentWidget(QWidget* page);
  void setCurrentIndex(int index);
  QWidget* currentWidget() const { return current_; }
  int count() const { return static_cast<int>(pages_.size()); }

 private:
  QBoxLayout* box_;
  std::vector<QWidget*> pages_;
  QWidget* current_ = nullptr;
};

// A column for paragraphs of body text: at most 720 px wide, 14 px, ink colour.
QWidget* prose();

// The settings gear that opens a block's further choices (the export location, the models
// folder): a 20 × 20 button whose only child is the icon set's gear at the full 20 px, with the
// pointing hand and the focus ring. Its owner colours the gear on each sync.
class GearButton : public QPushButton {
 public:
  explicit GearButton(const QString& id);
  void set_color(const QColor& color);

 private:
  assets::Icon* icon_;
};

}  // namespace vestral_desktop::ui
