// Pure decisions of the video page: reading the engine's duration plan, how a clip length is
// written (request, chip ids, page lines) and the request body of a run.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/video/state.h"

namespace vestral_desktop::app::video {

// The plan in the last line of `out` that reads as JSON. Without a usable plan: the document's
// "message", else the last non-empty line of `err`, else the video's generic failure text.
std::expected<VideoPlan, i18n::Message> parse_plan(std::string_view out, std::string_view err);

// "5" for whole values (negative ones give "0"), else one decimal ("7.5", "7.2").
std::string seconds_text(double s);

// {"prompt": <prompt>, "seconds": "<seconds text>", "x_save_to_export": true}, in this order.
nlohmann::ordered_json video_body(const std::string& prompt, double seconds);

}  // namespace vestral_desktop::app::video
