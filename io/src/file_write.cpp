#include "mirvane/io/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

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

// ---- the temporaries in progress, for removeTemporaries() ------------------------------------
//
// Entries live in blocks that are never freed, found by the handler through atomics alone. An
// entry is Free, Claimed (its owner is setting its path), Held (the file exists) or Removing (a
// handler has taken it); Held -> Claimed and Held -> Removing are exchanges, so the owner and the
// handler never both use a path.
namespace temporaries {

enum : int { kFree, kClaimed, kHeld, kRemoving };
struct Entry {
  std::atomic<int> state{kFree};
  char* path = nullptr;  // NUL-terminated; the owner's while Claimed, the handler's once Removing
};
constexpr int64_t kBlockEntries = 256;
constexpr int64_t kBlocks = 4096;  // a million files in progress at once
struct Block {
  Entry entries[kBlockEntries];
};
std::atomic<Block*> blocks[kBlocks];
std::mutex mutex;  // guards the free list and new blocks; the handler never takes it
std::vector<int64_t> freeEntries;
int64_t blockCount = 0;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Block*>::is_always_lock_free);

Entry& entry(int64_t index) {
  return blocks[index / kBlockEntries]
      .load(std::memory_order_acquire)
      ->entries[index % kBlockEntries];
}

// A Claimed entry, or -1 when a million are in use.
int64_t claim() {
  std::lock_guard lock(mutex);
  if (freeEntries.empty()) {
    if (blockCount == kBlocks) return -1;
    blocks[blockCount].store(new Block, std::memory_order_release);
    for (int64_t i = kBlockEntries - 1; i >= 0; --i) {
      freeEntries.push_back(blockCount * kBlockEntries + i);
    }
    ++blockCount;
  }
  const int64_t index = freeEntries.back();
  freeEntries.pop_back();
  entry(index).state.store(kClaimed, std::memory_order_relaxed);
  return index;
}

// Sets a Claimed entry's path.
void setPath(int64_t index, const std::string& path) {
  Entry& e = entry(index);
  delete[] e.path;
  e.path = new char[path.size() + 1];
  std::memcpy(e.path, path.c_str(), path.size() + 1);
}

// Claimed -> Held: the file at its path exists from now on.
void hold(int64_t index) {
  entry(index).state.store(kHeld, std::memory_order_release);
}

// The entry's file is gone or moved into place (or never was): Free again, unless a handler is
// removing it, which leaves it to the handler.
void release(int64_t& index) {
  if (index < 0) return;
  const int64_t at = std::exchange(index, -1);
  Entry& e = entry(at);
  int expected = kHeld;
  if (!e.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire) &&
      expected != kClaimed) {
    return;
  }
  delete[] e.path;
  e.path = nullptr;
  std::lock_guard lock(mutex);
  e.state.store(kFree, std::memory_order_relaxed);
  freeEntries.push_back(at);
}

void removeAll() noexcept {
  for (const std::atomic<Block*>& b : blocks) {
    Block* block = b.load(std::memory_order_acquire);
    if (block == nullptr) return;
    for (Entry& e : block->entries) {
      int expected = kHeld;
      if (e.state.compare_exchange_strong(expected, kRemoving, std::memory_order_acquire)) {
        ::unlink(e.path);
      }
    }
  }
}

}  // namespace temporaries

// Creates a fresh file beside `target` with the mode a plain create would give (0666 less the
// umask, applied by the kernel). Returns the descriptor or -errno.
int createTempBeside(const std::string& target, std::string& tempPath, int64_t& entry) {
  entry = temporaries::claim();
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
    if (entry >= 0) temporaries::setPath(entry, tempPath);
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (entry >= 0) temporaries::hold(entry);
      return fd;
    }
    if (errno != EEXIST) {
      const int err = errno;
      temporaries::release(entry);
      return -err;
    }
  }
  temporaries::release(entry);
  return -EEXIST;
}

}  // namespace

void removeTemporaries() noexcept {
  temporaries::removeAll();
}

std::string osErrorText(int code) {
  char buf[256];
  const char* text = ::strerror_r(code, buf, sizeof buf);
  std::string s = text ? text : "Unknown error";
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
  if (Status s = resolveLinks(w.target); !s.ok()) return s.asError();
  const std::string& target = w.target;

  // A path ending in "/" can never name a file that open() would create: the plain open reports
  // why, and cannot have created anything.
  if (target.empty() || target.back() == '/') {
    Fd probe{::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666)};
    if (probe.fd < 0) return R::failure(osErrorText(errno));
    return R::success(std::move(w));
  }

  struct stat st {};
  w.existed = ::stat(target.c_str(), &st) == 0;
  if (w.existed && S_ISDIR(st.st_mode)) return R::failure(osErrorText(EISDIR));
  // Devices, pipes and sockets cannot be replaced by a rename and hold nothing to lose.
  if (w.existed && !S_ISREG(st.st_mode)) return R::success(std::move(w));

  // A file the user may not write is refused exactly as a plain open would refuse it, before
  // anything changes: the rename below needs only the folder's permission, not the file's.
  if (w.existed) {
    Fd earlier;
    do {
      earlier.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (earlier.fd < 0 && errno == EINTR);
    if (earlier.fd < 0) return R::failure(osErrorText(errno));
    // Every name of a file with several hard links must see the new bytes, as with a plain write.
    if (st.st_nlink > 1) return R::success(std::move(w));
  }

  Fd f{createTempBeside(target, w.temp, w.tempEntry)};
  if (f.fd < 0) {
    const int err = -f.fd;
    f.fd = -1;
    w.temp.clear();
    // A folder we may not add files to can still hold a file we may overwrite.
    if (w.existed && (err == EACCES || err == EPERM)) return R::success(std::move(w));
    return R::failure(osErrorText(err));
  }
  auto fail = [&](int err) {
    if (f.fd >= 0) f.closeNow();
    ::unlink(w.temp.c_str());
    temporaries::release(w.tempEntry);
    return R::failure(osErrorText(err));
  };
  if (w.existed) {
    // Keep the earlier file's owner and group; where we may not (another user's file), write it
    // in place rather than hand it over to us. The mode is set after, since a change of owner
    // can clear set-id bits.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(f.fd, st.st_uid, st.st_gid) != 0) {
      f.closeNow();
      ::unlink(w.temp.c_str());
      temporaries::release(w.tempEntry);
      w.temp.clear();
      return R::success(std::move(w));
    }
    if (::fchmod(f.fd, st.st_mode & 07777) != 0) return fail(errno);
  }
  if (Status s = writeAll(f.fd, bytes); !s.ok()) {
    f.closeNow();
    ::unlink(w.temp.c_str());
    temporaries::release(w.tempEntry);
    return s.asError();
  }
  // When a file is replaced, the rename must not become durable before the data does, or a crash
  // could leave an empty file where the earlier one stood. A new file has nothing to lose.
  if (w.existed && ::fdatasync(f.fd) != 0) return fail(errno);
  if (const int err = f.closeNow(); err != 0) return fail(err);
  return R::success(std::move(w));
}

Status commitWrite(StagedWrite& w) {
  if (w.temp.empty()) return writeInPlace(w.target, w.bytes);
  const std::string temp = std::exchange(w.temp, std::string());
  if (::rename(temp.c_str(), w.target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    temporaries::release(w.tempEntry);
    // Should a folder refuse the replacement that it let us prepare, write in place after all.
    if (w.existed && (err == EACCES || err == EPERM)) return writeInPlace(w.target, w.bytes);
    return Status::failure(osErrorText(err));
  }
  temporaries::release(w.tempEntry);
  return Status::success();
}

void discardWrite(StagedWrite& w) {
  if (!w.temp.empty()) ::unlink(w.temp.c_str());
  temporaries::release(w.tempEntry);
  w.temp.clear();
}

std::optional<FileId> fileIdentity(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Status writeFileReplacing(const std::string& path, std::span<const uint8_t> bytes) {
  auto staged = stageWrite(path, bytes);
  if (!staged) return staged.asError();
  return commitWrite(*staged);
}

}  // namespace mirvane::host
