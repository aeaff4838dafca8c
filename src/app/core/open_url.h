// Opening a web address in the default browser. Only http(s) addresses are opened: an address
// handed over by the engine could otherwise name a local file or another program's scheme.
// Callers: the sign-in (approval page), the sign-in card's link and the slide preview.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vestral_desktop::app {

// True for "http://" and "https://" addresses (scheme in any case).
bool is_web_address(std::string_view url);
// Opens `url` when it is a web address; does nothing otherwise. Returns whether it was handed on.
bool open_web_address(const std::string& url);

// Opens a "file://" address the client wrote itself (the slide preview); nothing else.
bool open_file_url(const std::string& url);

// Tests replace the browser with a recorder; an empty function restores the browser.
void set_browser_for_tests(std::function<void(const std::string&)> browser);

}  // namespace vestral_desktop::app
