// File writing on Windows, through the commands as the page calls them. Run under Wine here; the
// codes and the code paths are Windows's own, the wording of the system texts is Wine's (the
// reference below asks the same system, so a real Windows checks its own wording the same way).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "bridge.h"
#include "commands.h"
#include "mirvane/io/file_write.h"
#include "test_util.h"

namespace mirvane::host {
namespace {

using nlohmann::json;
using test::readBytes;
using test::ScratchDir;
using test::writeBytes;

// The arguments as the page's bridge hands them over: JSON text, read in place.
std::string call(std::string_view command, const json& args) {
  const std::string text = args.dump();
  auto doc = parseJson(text);
  if (!doc) return "unreadable arguments: " + doc.error;
  const CommandReply r = dispatchCommand(command, CommandArgs{std::move(*doc), 0});
  return r.ok ? "ok " + encodeValue(r.value) : "error: " + r.error;
}

std::string saveText(const std::string& path, const std::string& content) {
  return call("save_text", {{"path", path}, {"content", content}});
}

std::wstring wide(const std::string& utf8) {
  return test::nativePath(utf8).wstring();
}

// Second source for the system's text: the ANSI call, trimmed by hand.
std::string systemText(DWORD code) {
  char buf[512];
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buf, sizeof buf, nullptr);
  std::string s(buf, n);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string writeError(const std::string& path, DWORD code) {
  return "error: failed to write " + path + ": " + systemText(code) + " (os error " +
         std::to_string(code) + ")";
}

// The folder's entries as the wide directory calls see them.
std::set<std::wstring> wideNames(const std::string& dir) {
  std::set<std::wstring> out;
  WIN32_FIND_DATAW fd;
  const HANDLE h = ::FindFirstFileW((wide(dir) + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") out.insert(n);
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  return out;
}

DWORD attributes(const std::string& path) {
  return ::GetFileAttributesW(wide(path).c_str());
}

TEST(WindowsFileWrite, DriveLetterPathsEitherSeparatorAndUtf8NamesReachTheRightFile) {
  ScratchDir dir;
  ASSERT_GE(dir.path.size(), 3u);
  ASSERT_TRUE(dir.path[1] == ':' && dir.path[2] == '\\') << dir.path;  // e.g. C:\users\...
  ASSERT_TRUE(::CreateDirectoryW(wide(dir / "sub").c_str(), nullptr));
  std::string forward = dir.path;
  std::replace(forward.begin(), forward.end(), '\\', '/');

  struct Case {
    std::string path;
    std::string readBack;  // the same file, spelt the other way
  };
  const Case cases[] = {
      {dir.path + "\\back.json", forward + "/back.json"},
      {forward + "/forward.json", dir.path + "\\forward.json"},
      {forward + "/sub\\mixed.json", dir.path + "\\sub\\mixed.json"},
      {dir.path + "\\h\xc3\xa9llo \xe2\x9c\x93.json", forward + "/h\xc3\xa9llo \xe2\x9c\x93.json"},
      {dir.path + "\\\xf0\x9f\x98\x80.png", forward + "/\xf0\x9f\x98\x80.png"},  // a surrogate pair
  };
  for (const Case& c : cases) {
    writeBytes(c.readBack, "an earlier and much longer file that must not show through");
    EXPECT_EQ(saveText(c.path, "new \xe2\x9c\x93\r\n"), "ok null") << c.path;
    EXPECT_EQ(readBytes(c.readBack), "new \xe2\x9c\x93\r\n") << c.path;
  }
  // UTF-16 names on disk, and no temporary file left beside them.
  EXPECT_EQ(wideNames(dir.path),
            (std::set<std::wstring>{L"back.json", L"forward.json", L"sub",
                                    L"h\u00e9llo \u2713.json", L"\U0001F600.png"}));
  EXPECT_EQ(wideNames(dir / "sub"), std::set<std::wstring>{L"mixed.json"});
}

TEST(WindowsFileWrite, FailuresCarryTheSystemTextAndCodeAndChangeNothing) {
  ScratchDir dir;
  std::string forward = dir.path;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  ASSERT_TRUE(::CreateDirectoryW(wide(dir / "folder").c_str(), nullptr));
  writeBytes(dir / "readonly.json", "precious");
  ASSERT_TRUE(::SetFileAttributesW(wide(dir / "readonly.json").c_str(), FILE_ATTRIBUTE_READONLY));

  struct Case {
    std::string path;
    DWORD code;
  };
  const Case cases[] = {
      {dir / "no\\such\\folder\\out.json", ERROR_PATH_NOT_FOUND},  // 3; no folder is made
      {forward + "/no/such/out.json", ERROR_PATH_NOT_FOUND},
      {dir / "readonly.json", ERROR_ACCESS_DENIED},
      {dir / "folder", ERROR_ACCESS_DENIED},
      {dir / "bad<name>.json", ERROR_INVALID_NAME},
      {dir / "what?.png", ERROR_INVALID_NAME},
      {dir / "pipe|name.json", ERROR_INVALID_NAME},
      {dir / "star*.json", ERROR_INVALID_NAME},
      {dir / "quote\".json", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saveText(c.path, "x"), writeError(c.path, c.code));
    EXPECT_EQ(call("save_png", {{"path", c.path}, {"base64Data", "QQ=="}}),
              writeError(c.path, c.code));
  }
  // Bytes that are not UTF-8 never come through the bridge (its reader refuses them); the writer
  // refuses them too, before anything is made.
  const std::string notUtf8 = dir / "not-utf8-\xff.json";
  const uint8_t one = 'x';
  const auto refused = writeFileReplacing(notUtf8, {&one, 1});
  EXPECT_EQ("error: failed to write " + notUtf8 + ": " + refused.error,
            writeError(notUtf8, ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(wideNames(dir.path), (std::set<std::wstring>{L"folder", L"readonly.json"}));
  EXPECT_TRUE(wideNames(dir / "folder").empty());
  EXPECT_EQ(readBytes(dir / "readonly.json"), "precious");
  EXPECT_TRUE(attributes(dir / "readonly.json") & FILE_ATTRIBUTE_READONLY);

  const std::string withNul = dir / std::string("a\0b", 3);
  EXPECT_EQ(saveText(withNul, "x"),
            "error: failed to write " + withNul + ": file name contained an unexpected NUL byte");
}

TEST(WindowsFileWrite, DeviceNamesAreWrittenInPlace) {
  ScratchDir dir;
  for (const std::string& path : {std::string("NUL"), std::string("nul"), dir / "NUL"}) {
    EXPECT_EQ(saveText(path, "gone"), "ok null") << path;
  }
  EXPECT_TRUE(wideNames(dir.path).empty());
}

TEST(WindowsFileWrite, AReplacedFileKeepsItsAttributes) {
  ScratchDir dir;
  const std::string p = dir / "hidden.json";
  writeBytes(p, "old and longer");
  ASSERT_TRUE(::SetFileAttributesW(wide(p).c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(saveText(p, "new"), "ok null");
  EXPECT_EQ(readBytes(p), "new");
  EXPECT_TRUE(attributes(p) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(wideNames(dir.path), std::set<std::wstring>{L"hidden.json"});
}

// Another program holds the file open. If it lets others write, the file is written (in place,
// since the rename is refused); if not, the call fails as a plain open would.
TEST(WindowsFileWrite, AFileHeldOpenElsewhereIsWrittenWhenItsSharingAllows) {
  ScratchDir dir;
  const std::string p = dir / "held.json";
  struct Case {
    DWORD share;
    bool written;
  };
  for (const Case& c :
       {Case{FILE_SHARE_READ | FILE_SHARE_WRITE, true}, Case{FILE_SHARE_READ, false}}) {
    writeBytes(p, "old and longer");
    const HANDLE held = ::CreateFileW(wide(p).c_str(), GENERIC_READ, c.share, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string reply = saveText(p, "new");
    ::CloseHandle(held);
    EXPECT_EQ(reply, c.written ? "ok null" : writeError(p, ERROR_SHARING_VIOLATION)) << c.share;
    EXPECT_EQ(readBytes(p), c.written ? "new" : "old and longer") << c.share;
    EXPECT_EQ(wideNames(dir.path), std::set<std::wstring>{L"held.json"}) << c.share;
  }
}

TEST(WindowsFileWrite, AFileWithSeveralHardLinksIsWrittenInPlaceSoEveryNameSeesTheNewBytes) {
  ScratchDir dir;
  writeBytes(dir / "a.png", "old");
  ASSERT_TRUE(
      ::CreateHardLinkW(wide(dir / "hard.png").c_str(), wide(dir / "a.png").c_str(), nullptr));
  EXPECT_EQ(call("save_png", {{"path", dir / "a.png"}, {"base64Data", "QUJD"}}), "ok null");
  EXPECT_EQ(readBytes(dir / "a.png"), "ABC");
  EXPECT_EQ(readBytes(dir / "hard.png"), "ABC");
  EXPECT_EQ(wideNames(dir.path), (std::set<std::wstring>{L"a.png", L"hard.png"}));
}

TEST(WindowsFileWrite, ErrorTextIsTheSystemMessageWithoutItsLineBreak) {
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                           ERROR_SHARING_VIOLATION, ERROR_INVALID_NAME, ERROR_DISK_FULL}) {
    const std::string text = osErrorText(static_cast<int>(code));
    EXPECT_EQ(text, systemText(code) + " (os error " + std::to_string(code) + ")");
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_GT(text.size(), std::string(" (os error 3)").size()) << text;
  }
  // A code the system has no message for.
  EXPECT_EQ(osErrorText(0x20001234), "Unknown error (os error 536875572)");
}

}  // namespace
}  // namespace mirvane::host
