// UTF-8 <-> UTF-16. File names on POSIX systems are bytes, not always valid
// UTF-8: an undecodable byte b travels as the lone surrogate U+DC00+b and
// comes back as the same byte, so every name survives the round trip.
#include <cstdint>
#include <string>

#include "analysis/paths.h"

namespace quorvel::paths {
namespace {

// Converts text between UTF-8 and UTF-16. decode_one checks and decodes one UTF-8 sequence;
// to_utf16 and is_valid_utf8 walk a string with it, and put_utf8 writes the code points that
// to_utf8 rebuilds from surrogate pairs and single units. A byte that decode_one rejects becomes
// one unit U+DC00+b, and to_utf8 turns units in U+DC80..U+DCFF back into that byte.
void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Example: U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, or 0.
std::size_t decode_one(const std::string& s, std::size_t i, std::uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        // `min` rejects overlong forms: 0xC0 0x80 decodes to 0, below 0x80, so it returns 0.
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the string fails, so only its lead byte is escaped and
    // the bytes after it are read again.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Encoded surrogates such as ED B2 80 are refused, so they come through as escaped bytes and
    // cannot collide with the escape range.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::u16string to_utf16(const std::string& utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = decode_one(utf8, i, cp);
        if (len == 0) {
            // Every ASCII byte decodes, so b here is at least 0x80 and the unit lands in
            // U+DC80..U+DCFF.
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(utf8[i]));
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            // Example: U+1F600 becomes 0xF600, so the pair is 0xD83D and 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string to_utf8(const std::u16string& utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const std::uint32_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out += static_cast<char>(u - 0xDC00);  // an escaped raw byte
        } else {
            put_utf8(out, u);
        }
    }
    return out;
}

bool is_valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = decode_one(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace quorvel::paths
