#include "file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace mirvane::host {
namespace {

constexpr int kMaxLinkHops = 40;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports the close's own error, which some file systems use for late failures.
  int closeNow() {
    const int rc = ::close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
  }
};

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links to the path that a plain open() would end up writing. Errors other than
// a loop are left for the write itself to meet and report.
Status resolveLinks(std::string& path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return Status::success();
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) return Status::success();
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    path = (!target.empty() && target[0] == '/') ? target : parentOf(path) + "/" + target;
  }
  return Status::failure(osErrorText(ELOOP));
}

// Writes all of `bytes`, repeating interrupted and partial writes.
Status writeAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::failure(osErrorText(errno));
    }
    if (n == 0) return Status::failure("failed to write whole buffer");
    done += static_cast<size_t>(n);
  }
  return Status::success();
}

Status writeInPlace(const std::string& path, std::span<const uint8_t> bytes) {
  Fd f;
  do {
    f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (f.fd < 0 && errno == EINTR);  // a pipe's open can be interrupted while it waits
  if (f.fd < 0) return Status::failure(osErrorText(errno));
  if (Status s = writeAll(f.fd, bytes); !s.ok()) return s;
  if (const int err = f.closeNow(); err != 0) return Status::failure(osErrorText(err));
  return Status::success();
}

// Writes `bytes` over the file open for writing in `fd`, as a plain open with truncation would.
Status writeThrough(Fd& fd, std::span<const uint8_t> bytes) {
  if (::ftruncate(fd.fd, 0) != 0) return Status::failure(osErrorText(errno));
  if (Status s = writeAll(fd.fd, bytes); !s.ok()) return s;
  if (const int err = fd.closeNow(); err != 0) return Status::failure(osErrorText(err));
  return Status::success();
}

// Creates a fresh file beside `target` with the mode a plain create would give (0666 less the
// umask, applied by the kernel). Returns the descriptor or -errno.
int createTempBeside(const std::string& target, std::string& tempPath) {
  std::string stem = baseOf(target);
  if (stem.size() > 64) stem.resize(64);  // keep the name well inside NAME_MAX
  std::random_device rd;
  std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd() ^
                      static_cast<uint64_t>(::getpid()));
  constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(8, 'x');
    for (char& c : suffix) c = kDigits[rng() % (sizeof kDigits - 1)];
    tempPath = parentOf(target) + "/." + stem + "." + suffix + ".part";
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

}  // namespace

std::string osErrorText(int code) {
  char buf[256];
  const char* text = ::strerror_r(code, buf, sizeof buf);
  std::string s = text ? text : "Unknown error";
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.pop_back();
  return s + " (os error " + std::to_string(code) + ")";
}

Status writeFileReplacing(const std::string& path, std::span<const uint8_t> bytes) {
  if (path.find('\0') != std::string::npos) {
    return Status::failure("file name contained an unexpected NUL byte");
  }
  std::string target = path;
  if (Status s = resolveLinks(target); !s.ok()) return s;

  // A path ending in "/" can never name a file that open() would create; let the plain open
  // report why without touching anything.
  if (target.empty() || target.back() == '/') return writeInPlace(target, bytes);

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Status::failure(osErrorText(EISDIR));
  // Devices, pipes and sockets cannot be replaced by a rename and hold nothing to lose.
  if (exists && !S_ISREG(st.st_mode)) return writeInPlace(target, bytes);

  // A file the user may not write is refused exactly as a plain open would refuse it, before
  // anything changes: the rename below needs only the folder's permission, not the file's.
  Fd earlier;
  if (exists) {
    do {
      earlier.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (earlier.fd < 0 && errno == EINTR);
    if (earlier.fd < 0) return Status::failure(osErrorText(errno));
  }

  std::string temp;
  Fd f{createTempBeside(target, temp)};
  if (f.fd < 0) {
    const int err = -f.fd;
    f.fd = -1;
    // A folder we may not add files to can still hold a file we may overwrite.
    if (exists && (err == EACCES || err == EPERM)) return writeThrough(earlier, bytes);
    return Status::failure(osErrorText(err));
  }
  auto discardTemp = [&] {
    if (f.fd >= 0) f.closeNow();
    ::unlink(temp.c_str());
  };
  auto fail = [&](Status s) {
    discardTemp();
    return s;
  };
  if (exists) {
    // Keep the earlier file's owner and group; where we may not (another user's file), write it
    // in place rather than hand it over to us. The mode is set after, since a change of owner
    // can clear set-id bits.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(f.fd, st.st_uid, st.st_gid) != 0) {
      discardTemp();
      return writeThrough(earlier, bytes);
    }
    if (::fchmod(f.fd, st.st_mode & 07777) != 0) return fail(Status::failure(osErrorText(errno)));
  }
  if (Status s = writeAll(f.fd, bytes); !s.ok()) return fail(std::move(s));
  // When a file is replaced, the rename must not become durable before the data does, or a crash
  // could leave an empty file where the earlier one stood. A new file has nothing to lose.
  if (exists && ::fdatasync(f.fd) != 0) return fail(Status::failure(osErrorText(errno)));
  if (const int err = f.closeNow(); err != 0) return fail(Status::failure(osErrorText(err)));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    discardTemp();
    // Should a folder refuse the replacement that it let us prepare, write in place after all.
    if (exists && (err == EACCES || err == EPERM)) return writeThrough(earlier, bytes);
    return Status::failure(osErrorText(err));
  }
  return Status::success();
}

}  // namespace mirvane::host
