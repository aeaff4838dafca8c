// How the host application words update outcomes; the client implements it, the library and
// the interface read the headline and the detail through it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "updater/error.h"

namespace dessaro_update::wording {

class Wording {
 public:
  virtual ~Wording() = default;
  // The host's localised headline for the error.
  virtual std::string user_text(const error::UpdateError& e) const = 0;
  // An alternative the host can offer the user, if any.
  virtual std::optional<std::string> way_out() const = 0;
  // The error's own sentence.
  virtual std::string detail(const error::UpdateError& e) const { return e.display(); }
  virtual std::string blocked(const std::string& subject, const error::UpdateError& e) const = 0;
  // Shown when an update is installed and waits for a restart.
  virtual std::string ready() const = 0;
  // Headline first, detail second.
  std::pair<std::string, std::string> said(const error::UpdateError& e) const {
    return {user_text(e), detail(e)};
  }
};

}  // namespace dessaro_update::wording
