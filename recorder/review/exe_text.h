// The text fields of an audio EXE header (password and description): the
// recorder holds them as UTF-8, the file stores them as GBK (code page 936)
// bytes, one or two bytes a character, NUL-padded to the field's size.
#ifndef VEXA_REVIEW_EXE_TEXT_H
#define VEXA_REVIEW_EXE_TEXT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::exe {

// A password has at most this many characters, which in GBK always fit the
// header's 16-byte field.
inline constexpr size_t kPasswordMaxChars = 8;

// The GBK bytes of `utf8`, cut after the last whole character that fits in
// `max_bytes` (never inside a two-byte character). nullopt when `utf8` is
// not valid UTF-8, holds U+0000 (it would end the NUL-padded field early) or
// holds any character without a GBK form (emoji, most scripts outside
// Chinese), wherever it stands, so the result never depends on the cut.
std::optional<std::string> to_gbk(std::string_view utf8, size_t max_bytes);

// The GBK bytes of a password: nullopt with a short English reason in *why
// when it has more than 8 characters or cannot be written in GBK. Never
// cuts: a stored password must be exactly what the user typed.
std::optional<std::string> password_to_gbk(std::string_view utf8, std::string* why = nullptr);

// UTF-8 of GBK bytes read from a file; each byte that does not start a valid
// GBK character becomes U+FFFD. Accepts any bytes.
std::string from_gbk(std::string_view gbk);

}  // namespace vexa::exe

#endif
