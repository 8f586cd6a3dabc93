// Both programs carry one application manifest, and it declares them aware
// of long paths: read back from the executables' resources by the system's
// own loader.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "win_children.h"

namespace quorvel {
namespace {

// Beside quorvel-check.exe and quorvel.exe, one folder above the tests.
std::wstring built_program(const wchar_t* name) {
    std::wstring tests = testing::holder_program();
    tests = tests.substr(0, tests.find_last_of(L'\\'));
    return tests.substr(0, tests.find_last_of(L'\\') + 1) + name;
}

struct Manifests {
    std::vector<std::string> texts;  // every RT_MANIFEST resource, in the order listed
    bool loaded = false;
};

Manifests manifests_of(const std::wstring& program) {
    Manifests out;
    const HMODULE module =
        ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return out;
    out.loaded = true;
    struct Walk {
        HMODULE module;
        Manifests* out;
    } walk{module, &out};
    ::EnumResourceNamesW(
        module, MAKEINTRESOURCEW(24),  // RT_MANIFEST
        [](HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR param) -> BOOL {
            auto* w = reinterpret_cast<Walk*>(param);
            const HRSRC res = ::FindResourceW(m, name, type);
            const HGLOBAL data = res ? ::LoadResource(m, res) : nullptr;
            const void* bytes = data ? ::LockResource(data) : nullptr;
            if (bytes) w->out->texts.emplace_back(static_cast<const char*>(bytes), ::SizeofResource(m, res));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&walk));
    ::FreeLibrary(module);
    return out;
}

TEST(WindowsManifest, BothProgramsDeclareLongPathAwareness) {
    for (const wchar_t* name : {L"quorvel-check.exe", L"quorvel.exe"}) {
        const std::wstring program = built_program(name);
        SCOPED_TRACE(testing::narrow(program));
        if (std::wstring(name) == L"quorvel.exe" && ::GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES)
            GTEST_SKIP() << "the window program is not built (QUORVEL_BUILD_GUI=OFF)";
        const Manifests m = manifests_of(program);
        ASSERT_TRUE(m.loaded) << "cannot load the program's resources (error " << ::GetLastError() << ")";
        // One manifest: a second one (a toolchain's default) would leave the
        // loader to pick.
        ASSERT_EQ(m.texts.size(), 1u);
        const std::string& xml = m.texts.front();
        const std::size_t settings = xml.find("<windowsSettings>");
        const std::size_t end = xml.find("</windowsSettings>");
        ASSERT_NE(settings, std::string::npos) << xml;
        ASSERT_NE(end, std::string::npos) << xml;
        const std::string inside = xml.substr(settings, end - settings);
        EXPECT_NE(inside.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                              "true</longPathAware>"),
                  std::string::npos)
            << xml;
        EXPECT_NE(xml.find("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">"), std::string::npos) << xml;
        EXPECT_NE(xml.find("level=\"asInvoker\""), std::string::npos) << xml;
    }
}

}  // namespace
}  // namespace quorvel
