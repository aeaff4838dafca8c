// The image page of the media workspace: the prompt card (or, for an image-to-SVG model, the SVG
// input block), the status line, the reference-reading bar, the last result with its reveal row
// and report link, and the empty note. Also the reveal row the other generation pages reuse.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>
#include <string>

#include "views/capability/bodies.h"

class QPushButton;

namespace vestral_desktop::fit_text {
class FitText;
}

namespace vestral_desktop::views::image {

// A button that shows a result in the file manager (a file by its folder, a folder itself), and the
// result's path cut to the row (the whole path as tooltip). A file is never opened itself.
class RevealRow : public QWidget {
 public:
  RevealRow(const QString& button_id, const QString& path_id);
  void sync(const std::string& path);

 private:
  QPushButton* button_;
  fit_text::FitText* path_;
  QString path_id_;
  std::string shown_;
};

// The "report" link under a result: a flat, underlined button that starts a mail to the maker's
// support address.
QPushButton* report_link(const QString& id);
// Its text and look, set again when the language or the theme changes.
void sync_report_link(QPushButton* link);

// A picture file fitted into `box` (aspect kept): SVG drawn by QtSvg, anything else through the
// image readers (WebP with the image-formats plugins). Blocking: the page calls it off the UI
// thread and shows the result when it arrives.
QImage decode_fitted(const QString& path, QSize box);
// A raster picture scaled to fill all of `box` (aspect kept), its overhang cut evenly from both
// sides: the reference thumbnail. Blocking, like decode_fitted.
QImage decode_covering(const QString& path, QSize box);

capability::Body* make_image_body(app::Desktop& d);

}  // namespace vestral_desktop::views::image
