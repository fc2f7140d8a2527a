// The machine's own TOML files as the project writes them, read without the
// general TOML parser: every line blank, a comment, a header "[name.name]"
// of a table not seen before, or "key = value" with a bare key and an
// integer (decimal, or 0x hexadecimal), true or false, a string in double
// quotes without escapes, or an array of these on one line; printable ASCII
// only.  Anything else (and anything that would be an error) gives nullopt:
// the caller reads the text with the general parser, which also gives the
// errors their words and lines.  The nodes carry no source lines.
#pragma once
#include <optional>
#include <string_view>

#include <toml++/toml.h>

namespace pc {

std::optional<toml::table> read_plain_toml(std::string_view text);

}  // namespace pc
