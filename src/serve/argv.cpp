/*
 * Decides whether a value would be read as an option and builds the refusal in two forms.
 * reads_as_option() is the one test; the refused_values() overloads name the first failing value
 * in a message, and refused_value_code() gives a fixed error code instead.
 */
#include "serve/argv.h"

#include "support/text.h"

namespace serve::engine {

namespace {

// Long values (a typed statement, a path) are named by their start.
constexpr size_t NAMED_BYTES = 60;

class OptionValueCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "option-value"; }
  std::string message(int) const override {
    return "参数以“-”开头，引擎会把它当成选项，命令没有执行";
  }
};

i18n::Message refusal(std::string_view value) {
  std::string named(dessaro_core::text::head(value, NAMED_BYTES));
  // The ellipsis appears only when head() really cut something off.
  if (named.size() < value.size()) named += "…";
  return i18n::Message::trf("serve.err.option_value", {{"value", std::move(named)}});
}

}  // namespace

bool reads_as_option(std::string_view value) {
  if (!value.starts_with('-')) return false;
  const std::string_view rest = value.substr(1);
  // One point at most and at least one digit make a number: "-.5" passes, while "-", "-.",
  // "-1.2.3" and "-1e5" count as options.
  bool digit = false;
  bool point = false;
  for (const char c : rest) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return true;
    }
  }
  return !digit;
}

std::optional<i18n::Message> refused_values(std::initializer_list<std::string_view> values) {
  for (const std::string_view v : values)
    if (reads_as_option(v)) return refusal(v);
  return std::nullopt;
}

std::optional<i18n::Message> refused_values(std::span<const std::string> values) {
  for (const std::string& v : values)
    if (reads_as_option(v)) return refusal(v);
  return std::nullopt;
}

std::error_code option_value_error() {
  // Static, because an error_code keeps a pointer to its category. The value 1 is non-zero, so the
  // code tests as an error.
  static const OptionValueCategory category;
  return {1, category};
}

std::optional<std::error_code> refused_value_code(std::initializer_list<std::string_view> values) {
  for (const std::string_view v : values)
    if (reads_as_option(v)) return option_value_error();
  return std::nullopt;
}

}  // namespace serve::engine
