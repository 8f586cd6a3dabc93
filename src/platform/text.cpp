// The UTF-8 and UTF-16 conversions that every system shares. One decoder of
// a UTF-8 sequence serves the lossless conversion and the strict check, so
// both agree on what is well-formed.
#include "platform/text.h"

#include <cstdint>
#include <cstdio>

namespace quorvel::platform {
namespace {

// Converts between UTF-8 and UTF-16 without loss, and reports the first fault in UTF-8 text.
// decode_one reads one sequence and gives either its length and code point, or a zero length with
// the span and reason of the fault. to_utf16, utf8_error and utf8_sequence_length all walk their
// input through it, so they agree on which bytes are well-formed. A byte that begins no
// well-formed sequence becomes U+DC00 plus that byte, and to_utf8 turns U+DC80..U+DCFF back into
// the byte.
void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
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

// One step of decoding at s[i]: a well-formed sequence (length > 0, its code
// point in cp) or a fault (length 0; the bytes it spans and why).
struct Utf8Step {
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::size_t fault_length = 0;
    const char* reason = nullptr;
};

// The caller keeps i below s.size(). The narrowed second-byte window rejects bad forms by the
// second byte: E0 80 80 is an overlong form, ED A0 80 would be the surrogate U+D800, and F4 90 80
// 80 would be U+110000.
Utf8Step decode_one(const std::string& s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {1, b0};
    std::size_t length;
    std::uint32_t cp;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they only spell overlong forms, such as C1 BF for U+007F.
    // Stray continuation bytes 80..BF and F5..FF fall to the invalid start case.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;   // overlong
        if (b0 == 0xED) high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;   // overlong
        if (b0 == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return {0, 0, 1, "invalid start byte"};
    }
    for (std::size_t k = 1; k < length; ++k) {
        // The fault spans the k bytes read so far. For example, E2 82 at the very end is a fault
        // of two bytes.
        if (i + k >= s.size()) return {0, 0, k, "unexpected end of data"};
        const auto b = static_cast<unsigned char>(s[i + k]);
        const bool fits = k == 1 ? (b >= low && b <= high) : (b & 0xC0) == 0x80;
        // Only the lead byte is faulted, so the byte that did not fit is decoded again as a start.
        // For example, C3 41 becomes U+DCC3 and then 'A'.
        if (!fits) return {0, 0, 1, "invalid continuation byte"};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {length, cp};
}

}  // namespace

std::u16string to_utf16(const std::string& utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Step step = decode_one(utf8, i);
        if (step.length == 0) {
            // Only the byte at i is escaped, for example 0xFF becomes U+DCFF. Bytes after it are
            // decoded afresh, so each stray continuation byte is escaped on its own step.
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(utf8[i]));
            ++i;
            continue;
        }
        i += step.length;
        // For example, U+1F600 gives v = 0xF600, a high unit of D800 + 0x3D = D83D and a low unit
        // of DC00 + 0x200 = DE00.
        if (step.cp >= 0x10000) {
            const std::uint32_t v = step.cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(step.cp);
        }
    }
    return out;
}

std::string to_utf8(const std::u16string& utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const std::uint32_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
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

std::optional<std::string> utf8_error(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = decode_one(bytes, i);
        if (step.length > 0) {
            i += step.length;
            continue;
        }
        char text[64];
        // A one-byte fault names the byte. A longer fault, which only the end of data gives, names
        // a range such as "bytes in position 3-4".
        if (step.fault_length == 1) {
            std::snprintf(text, sizeof text, "byte 0x%02x in position %zu",
                          static_cast<unsigned>(static_cast<unsigned char>(bytes[i])), i);
        } else {
            std::snprintf(text, sizeof text, "bytes in position %zu-%zu", i, i + step.fault_length - 1);
        }
        return std::string("'utf-8' codec can't decode ") + text + ": " + step.reason;
    }
    return std::nullopt;
}

std::string fold_line_endings(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else {
            out += '\n';
            // The LF of a CR LF is skipped so the pair yields one LF. For example, "a\r\r\nb"
            // becomes "a\n\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return out;
}

std::size_t utf8_sequence_length(const std::string& bytes, std::size_t i) {
    // Returns 0 both past the end and where a fault begins.
    return i < bytes.size() ? decode_one(bytes, i).length : 0;
}

}  // namespace quorvel::platform
