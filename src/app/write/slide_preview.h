// The browser preview of a slides run: the page written to "orvalis-slides/slide-<ms>.html" under
// a folder and handed back as a percent-encoded file URL. The writing page passes the private
// temporary folder; tests pass their own.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vestral_desktop::app::write {

// The file is created 0600 and never through a link: an older file of the same name (a second
// preview in the same millisecond) is removed first. Errors are the operating system's message,
// or the fixed text for a path that cannot become a file URL.
std::expected<std::string, std::string> write_slide_preview(const std::filesystem::path& folder,
                                                            std::string_view html);

}  // namespace vestral_desktop::app::write
