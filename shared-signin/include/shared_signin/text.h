// Small text helpers shared by the sign-in library and its callers.
#pragma once

#include <string_view>

namespace shared_signin {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF). NUL bytes are allowed.
bool is_valid_utf8(std::string_view text);

// Removes leading and trailing characters with the Unicode White_Space
// property. Bytes that do not decode as UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view text);

}  // namespace shared_signin
