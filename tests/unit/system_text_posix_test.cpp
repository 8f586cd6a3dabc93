// Reading a tool's output bytes as text (POSIX: the system encoding is UTF-8): line ends folded to LF, and every
// kind of malformed UTF-8 refused with a message that says where.
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "platform/runner.h"

namespace quorvel::platform {
namespace {

TEST(SystemTextTest, FoldsEveryLineEndToLineFeed) {
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\r", "a\nb\n"},
        {"a\r\r\nb", "a\n\nb"},  // CR, then CR LF
        {"a\n\rb", "a\n\nb"},    // LF, then a lone CR
        {"\xc3\xa9t\xc3\xa9\r\n", "\xc3\xa9t\xc3\xa9\n"},
        {"\xf0\x9f\x94\x92 ok", "\xf0\x9f\x94\x92 ok"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_system_text(c.bytes), c.text) << c.bytes;
}

TEST(SystemTextTest, RefusesMalformedUtf8AndSaysWhere) {
    const struct {
        std::string bytes, message;
    } cases[] = {
        {"ab\xff", "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
        {"\x80", "'utf-8' codec can't decode byte 0x80 in position 0: invalid start byte"},
        {"x\xc0\xaf", "'utf-8' codec can't decode byte 0xc0 in position 1: invalid start byte"},  // overlong '/'
        {"x\xe0\x80\xaf", "'utf-8' codec can't decode byte 0xe0 in position 1: invalid continuation byte"},
        {"x\xed\xa0\x80",
         "'utf-8' codec can't decode byte 0xed in position 1: invalid continuation byte"},  // surrogate
        {"x\xf4\x90\x80\x80", "'utf-8' codec can't decode byte 0xf4 in position 1: invalid continuation byte"},
        {"\xc3(", "'utf-8' codec can't decode byte 0xc3 in position 0: invalid continuation byte"},
        {"ok\xe2\x82", "'utf-8' codec can't decode bytes in position 2-3: unexpected end of data"},
        {"ok\xf0", "'utf-8' codec can't decode byte 0xf0 in position 2: unexpected end of data"},
    };
    for (const auto& c : cases) {
        try {
            decode_system_text(c.bytes);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const PlatformError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace quorvel::platform
