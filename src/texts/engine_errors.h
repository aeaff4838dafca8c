// Engine error codes the client knows, mapped to the text keys it shows in their place.
// Called by the chat error text, the speech and voice outcomes, the decision and DNA runs and
// the setting of a default model; each caller falls back to its own text for other codes.
#pragma once

#include <optional>
#include <string_view>

namespace vestral_desktop::cli_errors {

// The text key of an engine error code (exact, case-sensitive bytes), or nothing.
// Pure lookup over static data; any thread.
std::optional<std::string_view> error_key(std::string_view code);

}  // namespace vestral_desktop::cli_errors
