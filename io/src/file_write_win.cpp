// Windows file writing: UTF-8 paths go to the wide Win32 calls, a complete temporary file beside
// the target replaces it, and errors carry the system's own message and Windows error code.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "mirvane/io/file_write.h"

namespace mirvane::host {
namespace {

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h);
  }
  bool valid() const { return h != INVALID_HANDLE_VALUE; }
  // Closes now and reports the close's own error.
  DWORD closeNow() {
    const BOOL ok = ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    return ok ? ERROR_SUCCESS : ::GetLastError();
  }
};

Status failure(DWORD code) {
  return Status::failure(osErrorText(static_cast<int>(code)));
}

bool isSeparator(wchar_t c) {
  return c == L'/' || c == L'\\';
}

// Strict UTF-8 to UTF-16: bytes that are not UTF-8 fail with ERROR_NO_UNICODE_TRANSLATION.
DWORD toWide(const std::string& utf8, std::wstring& out) {
  out.clear();
  if (utf8.empty()) return ERROR_SUCCESS;
  if (utf8.size() > static_cast<size_t>(INT32_MAX)) return ERROR_FILENAME_EXCED_RANGE;
  const int inLen = static_cast<int>(utf8.size());
  const int n =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLen, nullptr, 0);
  if (n <= 0) return ::GetLastError();
  out.resize(static_cast<size_t>(n));
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLen, out.data(), n);
  return ERROR_SUCCESS;
}

std::string toUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int inLen = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLen, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLen, out.data(), n, nullptr, nullptr);
  return out;
}

// Writes all of `bytes`; WriteFile takes at most a DWORD's worth at a time.
Status writeAll(HANDLE h, std::span<const uint8_t> bytes) {
  constexpr size_t kChunk = size_t{1} << 30;
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min(bytes.size() - done, kChunk));
    DWORD wrote = 0;
    if (!::WriteFile(h, bytes.data() + done, want, &wrote, nullptr))
      return failure(::GetLastError());
    if (wrote == 0) return Status::failure("failed to write whole buffer");
    done += wrote;
  }
  return Status::success();
}

// A plain create-or-truncate and write, as for a file that cannot be replaced by a rename.
// OPEN_ALWAYS and an explicit truncation, since CREATE_ALWAYS refuses hidden and system files.
Status writeInPlace(const std::wstring& path, std::span<const uint8_t> bytes) {
  Handle f(::CreateFileW(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return failure(::GetLastError());
  // Devices (NUL, CON, COM1) and pipes have no end to set.
  if (::GetFileType(f.h) == FILE_TYPE_DISK && !::SetEndOfFile(f.h)) {
    return failure(::GetLastError());
  }
  if (Status s = writeAll(f.h, bytes); !s.ok()) return s;
  if (const DWORD err = f.closeNow(); err != ERROR_SUCCESS) return failure(err);
  return Status::success();
}

// Where the last path component starts: after the last '/' or '\', or after the ':' of a
// drive-relative name such as "C:sheet.png".
size_t nameStart(const std::wstring& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1])) return i;
  }
  return (path.size() >= 2 && path[1] == L':') ? 2 : 0;
}

// Creates a fresh file in the target's own folder, so that the final rename stays on one volume.
DWORD createTempBeside(const std::wstring& target, std::wstring& tempPath, Handle& out) {
  const size_t start = nameStart(target);
  std::wstring stem = target.substr(start);
  if (stem.size() > 64) stem.resize(64);  // keep the name well inside the 255-character limit
  std::random_device rd;
  std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd() ^ ::GetCurrentProcessId());
  constexpr wchar_t kDigits[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring suffix(8, L'x');
    for (wchar_t& c : suffix) c = kDigits[rng() % (std::size(kDigits) - 1)];
    tempPath = target.substr(0, start) + L"." + stem + L"." + suffix + L".part";
    // Others may delete it, so that removeTemporaries() can while it is being written.
    out.h = ::CreateFileW(tempPath.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out.valid()) return ERROR_SUCCESS;
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return err;
  }
  return ERROR_FILE_EXISTS;
}

// The temporaries in progress, for removeTemporaries(), which a console control handler calls
// on a thread of its own: a plain lock serves.
namespace temporaries {

std::mutex mutex;
std::map<int64_t, std::wstring> held;
int64_t next = 0;

int64_t add(const std::wstring& path) {
  std::lock_guard lock(mutex);
  held.emplace(next, path);
  return next++;
}

void release(int64_t& entry) {
  if (entry < 0) return;
  std::lock_guard lock(mutex);
  held.erase(std::exchange(entry, -1));
}

}  // namespace temporaries

// The path a link at `path` leads to, from a handle opened through it; empty when unknown.
std::wstring finalPath(HANDLE h) {
  std::wstring out(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n + 1);
  }
  return {};
}

// Errors of a rename that a write through the file's own handle does not meet: the file is held
// open by a program that lets others write but not delete it.
bool renameRefused(DWORD err) {
  return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ||
         err == ERROR_LOCK_VIOLATION;
}

}  // namespace

void removeTemporaries() noexcept {
  std::lock_guard lock(temporaries::mutex);
  for (const auto& [entry, path] : temporaries::held) ::DeleteFileW(path.c_str());
  temporaries::held.clear();
}

std::string osErrorText(int code) {
  wchar_t buf[512];
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, buf,
                                   static_cast<DWORD>(std::size(buf)), nullptr);
  std::string s = n > 0 ? toUtf8(std::wstring(buf, n)) : std::string("Unknown error");
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.pop_back();
  return s + " (os error " + std::to_string(code) + ")";
}

Result<StagedWrite> stageWrite(const std::string& path, std::span<const uint8_t> bytes) {
  using R = Result<StagedWrite>;
  if (path.find('\0') != std::string::npos) {
    return R::failure("file name contained an unexpected NUL byte");
  }
  StagedWrite w;
  w.target = path;
  w.bytes = bytes;
  std::wstring target;
  if (const DWORD err = toWide(path, target); err != ERROR_SUCCESS) return failure(err).asError();

  // A name ending in a separator cannot be a file a create would make; the commit's plain open
  // says why.
  if (target.empty() || isSeparator(target.back())) return R::success(std::move(w));

  // Open the existing file for writing first: a read-only file, a folder, a missing folder or a
  // name Windows forbids fails here exactly as a plain open would, and nothing is created.
  DWORD keptAttributes = 0;  // carried over to the new file
  {
    Handle probe(::CreateFileW(target.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.valid()) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_FILE_NOT_FOUND) return failure(err).asError();
    } else {
      w.existed = true;
      // Devices (NUL, CON, COM1) and pipes cannot be renamed over and hold nothing to lose.
      if (::GetFileType(probe.h) != FILE_TYPE_DISK) return R::success(std::move(w));
      BY_HANDLE_FILE_INFORMATION info{};
      if (::GetFileInformationByHandle(probe.h, &info)) {
        // Windows refuses to open a read-only file for writing; checked here as well since an
        // emulation running with root rights may not.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
          return failure(ERROR_ACCESS_DENIED).asError();
        }
        keptAttributes =
            info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        // Every name of a file with several hard links must see the new bytes.
        if (info.nNumberOfLinks > 1) return R::success(std::move(w));
      }
      // A symbolic link is followed: the file it names is the one replaced.
      const DWORD attrs = ::GetFileAttributesW(target.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (std::wstring real = finalPath(probe.h); !real.empty()) {
          target = std::move(real);
          w.target = toUtf8(target);
        }
      }
    }
  }

  std::wstring temp;
  Handle f;
  if (const DWORD err = createTempBeside(target, temp, f); err != ERROR_SUCCESS) {
    // A folder closed to new files can still hold a file we may overwrite.
    if (w.existed && err == ERROR_ACCESS_DENIED) return R::success(std::move(w));
    return failure(err).asError();
  }
  w.tempEntry = temporaries::add(temp);
  auto fail = [&](Status s) {
    if (f.valid()) f.closeNow();
    ::DeleteFileW(temp.c_str());
    temporaries::release(w.tempEntry);
    return s.asError();
  };
  if (Status s = writeAll(f.h, bytes); !s.ok()) return fail(std::move(s));
  // The data must be on disk before the rename is, or a crash could leave an empty file where the
  // earlier one stood.
  if (!::FlushFileBuffers(f.h)) return fail(failure(::GetLastError()));
  if (const DWORD err = f.closeNow(); err != ERROR_SUCCESS) return fail(failure(err));
  if (keptAttributes != 0) ::SetFileAttributesW(temp.c_str(), keptAttributes);
  w.temp = toUtf8(temp);
  return R::success(std::move(w));
}

Status commitWrite(StagedWrite& w) {
  std::wstring target;
  if (const DWORD err = toWide(w.target, target); err != ERROR_SUCCESS) return failure(err);
  if (w.temp.empty()) return writeInPlace(target, w.bytes);
  std::wstring temp;
  toWide(w.temp, temp);
  w.temp.clear();
  // One rename, atomic on NTFS. (ReplaceFileW is a sequence of renames that can fail half-way with
  // the earlier file already gone.)
  if (::MoveFileExW(temp.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    temporaries::release(w.tempEntry);
    return Status::success();
  }
  const DWORD err = ::GetLastError();
  ::DeleteFileW(temp.c_str());
  temporaries::release(w.tempEntry);
  if (w.existed && renameRefused(err)) return writeInPlace(target, w.bytes);
  return failure(err);
}

void discardWrite(StagedWrite& w) {
  std::wstring temp;
  if (!w.temp.empty() && toWide(w.temp, temp) == ERROR_SUCCESS) ::DeleteFileW(temp.c_str());
  temporaries::release(w.tempEntry);
  w.temp.clear();
}

std::optional<FileId> fileIdentity(const std::string& path) {
  std::wstring wide;
  if (path.empty() || toWide(path, wide) != ERROR_SUCCESS) return std::nullopt;
  // No access asked for: the identity of a file that others hold open is still readable.
  Handle f(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(f.h, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (uint64_t{info.nFileIndexHigh} << 32) | uint64_t{info.nFileIndexLow}};
}

Status writeFileReplacing(const std::string& path, std::span<const uint8_t> bytes) {
  auto staged = stageWrite(path, bytes);
  if (!staged) return staged.asError();
  return commitWrite(*staged);
}

}  // namespace mirvane::host
