// Text encodings of the platform: the program's UTF-8, the UTF-16 of the
// Windows-style interfaces, and the text that other programs write.
// text.cpp holds the conversions every system shares; each system folder
// (linux/, windows/) defines decode_system_text in its system_text.cpp.
#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

// UTF-8 <-> UTF-16 that never fails and loses nothing. File names on POSIX
// systems are bytes, not always valid UTF-8: a byte b that does not begin a
// well-formed sequence travels as the lone surrogate U+DC00+b and comes back
// as the same byte, so every name survives the round trip.
std::u16string to_utf16(const std::string& utf8);
std::string to_utf8(const std::u16string& utf16);

// Why `bytes` is not well-formed UTF-8 ("byte 0xff in position 2: invalid
// start byte", prefixed "'utf-8' codec can't decode "); absent when it is.
// Names the first fault, as a reader that stops there would meet it.
std::optional<std::string> utf8_error(const std::string& bytes);

// Length of the well-formed UTF-8 sequence that begins at bytes[i], or 0 when
// none begins there (the decoder that the conversions above use).
std::size_t utf8_sequence_length(const std::string& bytes, std::size_t i);

// CR LF and a lone CR each become LF; nothing else changes.
std::string fold_line_endings(const std::string& text);

// Decodes bytes in the system's default text encoding into UTF-8, with line
// endings folded to LF. Throws PlatformError when the bytes are not valid
// text in that encoding.
std::string decode_system_text(const std::string& bytes);

}  // namespace quorvel::platform
