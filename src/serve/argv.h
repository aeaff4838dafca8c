// Outside values in the engine's command lines. The engine reads every argument that begins with
// "-" as an option, and its command lines have no "--" that would end the options, so a model id,
// path, key, volume or typed text that begins with "-" cannot stand as a value: the command that
// would carry it is refused before anything runs. Every builder that puts a value from outside
// (the engine's own replies, a catalog, a file, the user) into an argument vector asks here first.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "texts/message.h"

namespace serve::engine {

// True when the engine would read `value` as an option: it begins with "-" and is not a plain
// negative number ("-1", "-0.5"), which every option reader takes for a value.
bool reads_as_option(std::string_view value);

// Nothing when each of `values` can stand as a value; else the refusal, naming the first that
// cannot.
std::optional<i18n::Message> refused_values(std::initializer_list<std::string_view> values);
std::optional<i18n::Message> refused_values(std::span<const std::string> values);

// The refusal for builders that report a system error: its own category, so a caller that shows
// the error's words says why nothing ran.
std::error_code option_value_error();
// option_value_error() when one of `values` reads as an option.
std::optional<std::error_code> refused_value_code(std::initializer_list<std::string_view> values);

}  // namespace serve::engine
