// The feature-to-body table of the capability pages: each feature registers the maker of its
// body widget here; the frame keeps one body per feature and shows the one of the page's feature.
// The conversation pages share the conversation panes' body (views/convo). A feature without a row
// shows an empty placeholder body until its view lands.
#pragma once

#include <QWidget>
#include <span>

#include "app/core/desktop.h"
#include "app/core/records.h"

namespace vestral_desktop::views::capability {

// A feature body: a persistent widget that brings itself in line with the state.
class Body : public QWidget, public app::View {
 public:
  using QWidget::QWidget;
};

struct BodyRow {
  data::domain::Domain feature;
  Body* (*make)(app::Desktop& d);
};
std::span<const BodyRow> body_rows();

// The body of a feature (its row's, else the placeholder); `convo` gives the conversation panes.
Body* make_body(app::Desktop& d, data::domain::Domain feature, bool convo);

}  // namespace vestral_desktop::views::capability
