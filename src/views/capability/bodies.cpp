#include "views/capability/bodies.h"

#include <QVBoxLayout>
#include <array>

#include "app/capability/rules.h"
#include "views/asr/file_body.h"
#include "views/convo/body.h"
#include "views/decision/body.h"
#include "views/dna/body.h"
#include "views/duplex/body.h"
#include "views/image/body.h"
#include "views/kb/body.h"
#include "views/music/body.h"
#include "views/ocr/body.h"
#include "views/research/body.h"
#include "views/text.h"
#include "views/translate/body.h"
#include "views/tts/body.h"
#include "views/video/body.h"
#include "views/write/body.h"

namespace vestral_desktop::views::capability {

namespace {

// Holds the place of a feature whose view has not landed: only its element id.
class Placeholder : public Body {
 public:
  explicit Placeholder(const QString& id) {
    setObjectName(id);
    // The widget has no content to give it height, so the minimum keeps 120 px of the card open.
    setMinimumHeight(120);
  }
  void sync(const app::Desktop&) override {}
};

// Rows join here as the feature views land.
constexpr std::array<BodyRow, 13> BODY_ROWS{{
    {data::domain::Domain::embed, kb::make_search_body},
    {data::domain::Domain::translate, translate::make_translate_body},
    {data::domain::Domain::write, write::make_write_body},
    {data::domain::Domain::asr, asr::make_asr_body},
    {data::domain::Domain::image, image::make_image_body},
    {data::domain::Domain::video, video::make_video_body},
    {data::domain::Domain::research, research::make_research_body},
    {data::domain::Domain::decision, decision::make_decision_body},
    {data::domain::Domain::life_science, dna::make_dna_body},
    {data::domain::Domain::ocr, ocr::make_ocr_body},
    {data::domain::Domain::tts, tts::make_tts_body},
    {data::domain::Domain::duplex, duplex::make_duplex_body},
    {data::domain::Domain::music, music::make_music_body},
}};

}  // namespace

std::span<const BodyRow> body_rows() { return BODY_ROWS; }

Body* make_body(app::Desktop& d, data::domain::Domain feature, bool convo) {
  if (convo) return convo::make_body(d);
  // The first matching row wins, so a second row for the same domain would never be reached.
  // Domain::vision has no row: with `convo` false it falls through to the placeholder.
  for (const auto& r : body_rows())
    if (r.feature == feature) return r.make(d);
  return new Placeholder(QStringLiteral("body-") + qs(app::capability::display_key(feature)));
}

}  // namespace vestral_desktop::views::capability
