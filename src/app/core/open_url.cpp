/*
 * Checks an address by its scheme prefix, then hands it to the system's opener or to the
 * replacement function that tests install.
 */
#include "app/core/open_url.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace vestral_desktop::app {

namespace {
std::function<void(const std::string&)>& browser_override() {
  // Built on first use and returned by reference, so the setter and both open functions share one
  // object.
  static std::function<void(const std::string&)> f;
  return f;
}

// Only `s` is folded to lower case, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}
}  // namespace

bool is_web_address(std::string_view url) {
  return (starts_with_ci(url, "http://") && url.size() > 7) ||
         (starts_with_ci(url, "https://") && url.size() > 8);
}

bool open_web_address(const std::string& url) {
  if (!is_web_address(url)) return false;
  if (browser_override()) {
    browser_override()(url);
    return true;
  }
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

bool open_file_url(const std::string& url) {
  if (!starts_with_ci(url, "file:///")) return false;
  if (browser_override()) {
    browser_override()(url);
    return true;
  }
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

void set_browser_for_tests(std::function<void(const std::string&)> browser) {
  browser_override() = std::move(browser);
}

}  // namespace vestral_desktop::app
