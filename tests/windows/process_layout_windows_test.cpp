// Reading another process's parameters from a made-up memory image (the
// 64-bit block and the 32-bit one of a WOW64 process), and which of a
// process's modules hold a target.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/windows/modules.h"
#include "platform/windows/process_parameters.h"

namespace quorvel::platform::win {
namespace {

// A sparse memory image: bytes at addresses, anything else unreadable.
struct Memory {
    // Each readable address maps to one byte; any address missing from the map is unreadable.
    std::map<std::uint64_t, unsigned char> bytes;

    // Copies the value's object bytes one by one, so the image holds it in host byte order.
    template <typename T>
    void put(std::uint64_t address, T value) {
        unsigned char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        for (std::size_t i = 0; i < sizeof value; ++i) bytes[address + i] = raw[i];
    }
    // Writes each character as a 16-bit unit two bytes apart, with no terminating zero.
    void put_text(std::uint64_t address, const std::wstring& text) {
        for (std::size_t i = 0; i < text.size(); ++i) put<std::uint16_t>(address + 2 * i, text[i]);
    }
    // The reader captures this Memory, so the Memory must outlive it; a read fails at the first
    // missing byte, possibly after part of the output was already filled.
    ReadMemory reader() const {
        return [this](std::uint64_t address, void* out, std::size_t size) {
            auto* to = static_cast<unsigned char*>(out);
            for (std::size_t i = 0; i < size; ++i) {
                const auto it = bytes.find(address + i);
                if (it == bytes.end()) return false;
                to[i] = it->second;
            }
            return true;
        };
    }
};

// A block at 0x1000 whose parameters (at 0x2000) hold a current directory
// and a command line, laid out for `width`.
Memory process_image(BlockWidth width, const std::wstring& dir, const std::wstring& line) {
    Memory m;
    // Pointer fields are 8 bytes wide in the 64-bit layout and 4 in the 32-bit one; every offset
    // below follows from that choice.
    const bool wide = width == BlockWidth::bits64;
    const std::size_t pointer = wide ? 8 : 4;
    const auto put_pointer = [&](std::uint64_t at, std::uint64_t value) {
        if (wide) m.put<std::uint64_t>(at, value);
        else m.put<std::uint32_t>(at, static_cast<std::uint32_t>(value));
    };
    // The block points to the parameters at 0x2000, from offset 0x20 in the 64-bit layout or 0x10
    // in the 32-bit one.
    put_pointer(0x1000 + (wide ? 0x20 : 0x10), 0x2000);
    const auto put_string = [&](std::uint64_t at, std::uint64_t buffer, const std::wstring& text) {
        // The length field counts bytes without the terminator, and the maximum field adds 2
        // bytes: "C:\Work\" has 8 characters, so its length is 16 and its maximum 18.
        m.put<std::uint16_t>(at, static_cast<std::uint16_t>(text.size() * 2));
        m.put<std::uint16_t>(at + 2, static_cast<std::uint16_t>(text.size() * 2 + 2));
        // The buffer pointer follows the two 16-bit lengths: at +8 for 64-bit, after padding, or
        // +4 for 32-bit.
        put_pointer(at + pointer, buffer);
        m.put_text(buffer, text);
    };
    // Current directory string at 0x2038 or 0x2024, with its text at 0x3000; command line at
    // 0x2070 or 0x2040, with its text at 0x4000.
    put_string(0x2000 + (wide ? 0x38 : 0x24), 0x3000, dir);
    put_string(0x2000 + (wide ? 0x70 : 0x40), 0x4000, line);
    return m;
}

TEST(ProcessParameters, EachWidthIsReadWithItsOwnLayout) {
    for (const BlockWidth width : {BlockWidth::bits64, BlockWidth::bits32}) {
        const Memory m = process_image(width, L"C:\\Work\\", L"app.exe --go");
        const char* label = width == BlockWidth::bits64 ? "64-bit" : "32-bit";
        EXPECT_EQ(read_parameter(m.reader(), 0x1000, width, Parameter::current_directory),
                  std::optional<std::wstring>(L"C:\\Work\\"))
            << label;
        EXPECT_EQ(read_parameter(m.reader(), 0x1000, width, Parameter::command_line),
                  std::optional<std::wstring>(L"app.exe --go"))
            << label;
        // The other width's layout finds no parameters (or other bytes) there.
        const BlockWidth other = width == BlockWidth::bits64 ? BlockWidth::bits32 : BlockWidth::bits64;
        // Read with the other width's offsets, the bytes must not yield the real directory,
        // whatever they do yield.
        EXPECT_NE(read_parameter(m.reader(), 0x1000, other, Parameter::current_directory),
                  std::optional<std::wstring>(L"C:\\Work\\"))
            << label;
    }
}

// The handle on the current directory follows its counted string: how a
// working directory is told apart whatever name entered it.
TEST(ProcessParameters, TheCurrentDirectorysHandleFollowsItsName) {
    for (const BlockWidth width : {BlockWidth::bits64, BlockWidth::bits32}) {
        // The short-name text only shows that the handle is found by position, whatever name the
        // string holds.
        Memory m = process_image(width, L"C:\\LONGFO~1\\", L"app.exe");
        const bool wide = width == BlockWidth::bits64;
        // The handle sits just after the 16-byte counted string in the 64-bit layout (0x38 + 0x10
        // = 0x48) or the 8-byte one in the 32-bit layout (0x24 + 8 = 0x2C).
        const std::uint64_t at = 0x2000 + (wide ? 0x48 : 0x2C);
        if (wide) m.put<std::uint64_t>(at, 0x1a4);
        else m.put<std::uint32_t>(at, 0x1a4);
        EXPECT_EQ(read_directory_handle(m.reader(), 0x1000, width), std::optional<std::uint64_t>(0x1a4));
        // None kept (a process that never set one), or none readable.
        if (wide) m.put<std::uint64_t>(at, 0);
        else m.put<std::uint32_t>(at, 0);
        // A zero handle reads as no handle rather than as a handle with value 0.
        EXPECT_EQ(read_directory_handle(m.reader(), 0x1000, width), std::nullopt);
        // No bytes exist at 0x9000, so the block itself cannot be read.
        EXPECT_EQ(read_directory_handle(m.reader(), 0x9000, width), std::nullopt);
    }
}

TEST(ProcessParameters, UnreadableOrMalformedBlockHasNoAnswer) {
    Memory m = process_image(BlockWidth::bits32, L"C:\\Work\\", L"app.exe");
    EXPECT_EQ(read_parameter(m.reader(), 0x9000, BlockWidth::bits32, Parameter::current_directory), std::nullopt);
    // 0x2024 is the length field of the 32-bit current directory string.
    m.put<std::uint16_t>(0x2024, 7);  // an odd length is no UTF-16 string
    EXPECT_EQ(read_parameter(m.reader(), 0x1000, BlockWidth::bits32, Parameter::current_directory), std::nullopt);
    // A zero length is a valid empty string, not a failure.
    m.put<std::uint16_t>(0x2024, 0);
    EXPECT_EQ(read_parameter(m.reader(), 0x1000, BlockWidth::bits32, Parameter::current_directory),
              std::optional<std::wstring>(L""));
}

TEST(ModuleHolders, ExecutableAndModulesMatchByIdentityThenByName) {
    Target file;
    file.absolute = "C:\\app\\plugin.dll";
    // The plugin and the program share volume 3 but differ in file number, 30 against 10; the
    // folder target has no id and is matched by path alone.
    file.id = FileId{3, 30};
    Target program = file;
    program.absolute = "C:\\app\\app.exe";
    program.id = FileId{3, 10};
    Target folder;
    folder.absolute = "C:\\app";
    folder.kind = TargetKind::folder;
    // The flag is set only on app.exe, the one entry the cases expect back as an executable hold.
    const std::vector<ModuleFile> modules{{"C:\\app\\app.exe", true},
                                          {"C:\\Windows\\System32\\ntdll.dll", false},
                                          {"C:\\APP\\PLUGIN.DLL", false},
                                          {"D:\\copy\\alias.dll", false}};
    // PLUGIN.DLL has no id here, so it can match only by name, with letter case ignored; alias.dll
    // on D: matches the plugin only through the shared id {3, 30}.
    std::map<std::string, std::optional<FileId>> ids{{"C:\\app\\app.exe", FileId{3, 10}},
                                                     {"C:\\Windows\\System32\\ntdll.dll", FileId{3, 1}},
                                                     {"D:\\copy\\alias.dll", FileId{3, 30}}};
    const struct {
        const char* what;
        const Target& target;
        std::vector<std::pair<std::string, HoldKind>> expected;
        bool itself;
    } cases[] = {
        {"a loaded DLL, by name and by identity under a second name",
         file,
         {{"C:\\APP\\PLUGIN.DLL", HoldKind::module}, {"D:\\copy\\alias.dll", HoldKind::module}},
         true},
        {"the running program", program, {{"C:\\app\\app.exe", HoldKind::executable}}, true},
        {"the folder they are in",
         folder,
         {{"C:\\app\\app.exe", HoldKind::executable}, {"C:\\APP\\PLUGIN.DLL", HoldKind::module}},
         false},
    };
    for (const auto& c : cases) {
        // held_modules sets itself: in the cases, true when the target is itself a module or the
        // executable, false for the folder that contains them.
        bool itself = false;
        const std::vector<Hold> held = held_modules(c.target, modules, ids, itself);
        std::vector<std::pair<std::string, HoldKind>> got;
        for (const Hold& h : held) got.emplace_back(h.path, h.how);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(itself, c.itself) << c.what;
    }
    // A file now under the module's name is another file: identity decides.
    ids["C:\\APP\\PLUGIN.DLL"] = FileId{3, 31};
    bool itself = false;
    EXPECT_EQ(held_modules(file, modules, ids, itself).size(), 1u);
}

}  // namespace
}  // namespace quorvel::platform::win
