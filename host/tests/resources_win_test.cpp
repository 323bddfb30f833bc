// The window's resources (host/windows/app.rc) linked into this test program and read back
// through the system's own resource and version calls, against the files they are built from.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "test_util.h"

namespace mirvane::host {
namespace {

const std::string kHostDir = MIRVANE_HOST_DIR;

// Resource types by number (RT_ICON, RT_GROUP_ICON, RT_MANIFEST).
constexpr WORD kIcon = 3;
// The group lists the sizes and names a separate kIcon resource for the image of each.
constexpr WORD kGroupIcon = 14;
constexpr WORD kManifest = 24;

// Copies a resource out of the running program, which is what a null module stands for. One that
// is not found reads as an empty string.
std::string resource(LPCWSTR name, LPCWSTR type) {
  HRSRC info = ::FindResourceW(nullptr, name, type);
  if (!info) return {};
  HGLOBAL loaded = ::LoadResource(nullptr, info);
  const auto* data = static_cast<const char*>(::LockResource(loaded));
  return data ? std::string(data, ::SizeofResource(nullptr, info)) : std::string();
}

#pragma pack(push, 2)
// Packing to 2 makes this 14 bytes, as stored; natural alignment would pad it to 16 and shift each
// entry after the first.
struct GroupIconEntry {  // GRPICONDIRENTRY
  BYTE width, height, colors, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(WindowsResources, IconGroupHoldsTheThemeImagesInOrder) {
  const std::string group = resource(MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(kGroupIcon));
  ASSERT_GE(group.size(), 6u);
  const int order[] = {32, 16, 24, 48, 64, 256};
  // A 6-byte header and six entries of 14 bytes: 90 in all.
  ASSERT_EQ(group.size(), 6 + std::size(order) * sizeof(GroupIconEntry));
  // The count is a little-endian WORD at offset 4, and its low byte is enough for six.
  EXPECT_EQ(static_cast<unsigned char>(group[4]), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) {
    GroupIconEntry e{};
    // Copied out because the bytes of a string need not be aligned for the struct.
    std::memcpy(&e, group.data() + 6 + i * sizeof e, sizeof e);
    // The width is a single byte, so 256 is stored as 0.
    EXPECT_EQ(e.width, order[i] == 256 ? 0 : order[i]) << order[i];
    EXPECT_EQ(e.bitCount, 32) << order[i];
    const std::string png =
        test::readBytes(kHostDir + "/icons/mirvane-" + std::to_string(order[i]) + ".png");
    // An unreadable file and an absent resource both read as empty, and would compare equal below
    // without this check.
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(resource(MAKEINTRESOURCEW(e.id), MAKEINTRESOURCEW(kIcon)), png) << order[i];
  }
}

std::wstring versionString(const std::string& block, const wchar_t* name) {
  void* value = nullptr;
  UINT len = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  std::string copy = block;  // VerQueryValueW wants a writable block
  if (!::VerQueryValueW(copy.data(), query.c_str(), &value, &len) || len == 0) return L"<none>";
  // The value points into `copy`, so the text is taken out before that goes away.
  return std::wstring(static_cast<const wchar_t*>(value), len - 1);  // len counts the NUL
}

TEST(WindowsResources, VersionBlockAndManifest) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const DWORD size = ::GetFileVersionInfoSizeW(self, nullptr);
  ASSERT_GT(size, 0u);
  // `fixed` and `translation` below point into this block, so it must stay alive and unchanged
  // while they are read.
  std::string block(size, '\0');
  ASSERT_TRUE(::GetFileVersionInfoW(self, 0, size, block.data()));

  EXPECT_EQ(versionString(block, L"FileDescription"), L"Mirvane");
  EXPECT_EQ(versionString(block, L"ProductName"), L"Mirvane");
  EXPECT_EQ(versionString(block, L"FileVersion"), L"0.1.0");
  EXPECT_EQ(versionString(block, L"ProductVersion"), L"0.1.0");
  // Only the presence of a company name is checked, not its text.
  EXPECT_NE(versionString(block, L"CompanyName"), L"<none>");
  EXPECT_EQ(versionString(block, L"LegalCopyright"), L"<none>");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // The high word is the major number and the low word the minor one.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);

  WORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &len));
  // Four bytes are a single pair of WORDs, language and code page, so the block declares one
  // translation.
  ASSERT_EQ(len, 4u);
  EXPECT_EQ(translation[0], 0x0000);  // language neutral
  EXPECT_EQ(translation[1], 1200);    // Unicode

  EXPECT_EQ(resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(kManifest)),
            test::readBytes(kHostDir + "/windows/app.manifest"));
}

}  // namespace
}  // namespace mirvane::host
