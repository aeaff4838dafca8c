// The engine card's moving picture: the sphere (rings, glow and core with the state word and the
// loaded model) and the row of flow dots. Both are painted from one animation clock that the
// engine page runs only while the engine is up and the page is shown.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

namespace vestral_desktop::views::engine {

class Sphere : public QWidget {
 public:
  Sphere();
  // `clickable`: a loaded model can be opened (the box takes the id "source-sphere").
  void set_content(bool up, const QString& word, const QString& line1, const QString& line2,
                   bool clickable);
  // Seconds on the animation clock.
  void set_clock(double seconds);
  std::function<void()> on_click;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool up_ = false;
  bool clickable_ = false;
  QString word_, line1_, line2_;
  double clock_ = 0;
  // The still part (shadow, core and words), drawn once per look and redrawn under the animated
  // rings from this picture: its gradients and blur cost most of a frame.
  void paint_core(QPainter& p);
  QPixmap core_;
  QString core_key_;
};

// One of the seven flow dots "fd0" … "fd6".
class FlowDot : public QWidget {
 public:
  FlowDot(int index);
  void set_clock(double seconds);
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double delay_;
  double opacity_ = 0.12;
};

}  // namespace vestral_desktop::views::engine
