/*
 * Sends save_png and save_text calls through dispatchCommand and checks both the reply text and
 * what is on disk afterwards. call() turns a JSON value into text, parses it again and dispatches
 * it, and replyText() flattens the reply, so assertions compare whole strings. Apart from the
 * device test, each test works in a ScratchDir of its own. Changes a process cannot easily take
 * back, such as a size limit or a dropped user id, happen inside inChild(), which returns text for
 * the parent to check. Two table tests need root: they lay out twin folders per row and hold the
 * command against plainWrite().
 */
#include "commands.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bridge.h"
#include "mirvane/io/file_write.h"
#include "test_util.h"

namespace mirvane::host {
namespace {

using nlohmann::json;
using test::exists;
using test::readBytes;
using test::ScratchDir;
using test::writeBytes;

// The prefix puts the ok flag into the text, so one string comparison covers flag and payload: a
// success whose value is null reads "ok null", a failure "error: " plus its message.
std::string replyText(const CommandReply& r) {
  return r.ok ? "ok " + encodeValue(r.value) : "error: " + r.error;
}

// The arguments as the page's bridge hands them over: JSON text, read in place.
std::string call(std::string_view command, const json& args) {
  // Kept in a named local because the parsed document is read in place: the text has to stay alive
  // until dispatchCommand has returned.
  const std::string text = args.dump();
  auto doc = parseJson(text);
  if (!doc) return "unreadable arguments: " + doc.error;
  return replyText(dispatchCommand(command, CommandArgs{std::move(*doc), 0}));
}

// Arguments are checked in the order path, then data: with 7 given for both, the message names
// `path`. The type in the message is that of the JSON value received.
TEST(Dispatch, RejectedCallsNameTheFirstArgumentThatCannotBeTakenAndTouchNothing) {
  ScratchDir dir;
  const std::string p = dir / "out.png";
  struct Case {
    std::string command;
    json args;
    std::string expected;
  };
  const std::string missingPath =
      "error: invalid args `path` for command `save_png`: command save_png missing required key "
      "path";
  // Command names and keys must match in case and spelling, so "save_PNG", "Path" and
  // "base64_data" all count as absent. Arguments that are no object at all (null, an array, a bare
  // string) get the same reply as an empty object: the first key, path, is missing.
  const Case cases[] = {
      {"save_PNG", {{"path", p}, {"base64Data", "QQ=="}}, "error: Command save_PNG not found"},
      {"", json::object(), "error: Command  not found"},
      {"save_png", json::object(), missingPath},
      {"save_png", nullptr, missingPath},
      {"save_png", json::array({p, "QQ=="}), missingPath},
      {"save_png", "QQ==", missingPath},
      {"save_png", {{"Path", p}}, missingPath},
      {"save_png",
       {{"path", p}},
       "error: invalid args `base64Data` for command `save_png`: command save_png missing "
       "required key base64Data"},
      {"save_png",
       {{"path", p}, {"base64_data", "QQ=="}},
       "error: invalid args `base64Data` for command `save_png`: command save_png missing "
       "required key base64Data"},
      {"save_png",
       {{"path", 7}, {"base64Data", 7}},
       "error: invalid args `path` for command `save_png`: invalid type: integer `7`, expected a "
       "string"},
      {"save_text",
       {{"path", p}, {"content", 5}},
       "error: invalid args `content` for command `save_text`: invalid type: integer `5`, "
       "expected a string"},
      {"save_text",
       {{"path", p}, {"content", 1.5}},
       "error: invalid args `content` for command `save_text`: invalid type: floating point "
       "`1.5`, expected a string"},
      {"save_text",
       {{"path", p}, {"content", nullptr}},
       "error: invalid args `content` for command `save_text`: invalid type: null, expected a "
       "string"},
      {"save_text",
       {{"path", p}, {"content", true}},
       "error: invalid args `content` for command `save_text`: invalid type: boolean `true`, "
       "expected a string"},
      {"save_text",
       {{"path", json::array({p})}, {"content", "x"}},
       "error: invalid args `path` for command `save_text`: invalid type: sequence, expected a "
       "string"},
      {"save_text",
       {{"path", p}, {"content", json::object()}},
       "error: invalid args `content` for command `save_text`: invalid type: map, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.args), c.expected) << c.command << " " << c.args.dump();
    // Checked inside the loop, so that a row which did create the file is the one reported, not a
    // later one.
    EXPECT_FALSE(exists(p)) << c.command << " " << c.args.dump();
  }
  // The raw-bytes form carries no keys to look up, so it gets a message of its own instead of
  // "missing required key". It is dispatched directly because call() can only build JSON
  // arguments.
  CommandArgs raw;
  raw.rawBytes = true;
  EXPECT_EQ(replyText(dispatchCommand("save_text", raw)),
            "error: invalid args `path` for command `save_text`: command save_text expected a "
            "value for key path but the IPC call used a bytes payload");
}

TEST(Dispatch, WritesExactlyTheDecodedOrGivenBytes) {
  ScratchDir dir;
  const std::string p = dir / "file";
  struct Case {
    std::string command;
    std::string key;
    std::string value;
    std::string file;  // content afterwards
  };
  // Worked example for "QQ==": Q is 16, or 010000 in six bits; two of them give 010000 010000,
  // whose first eight bits are 01000001, the letter A. Empty input is valid for both commands and
  // leaves an empty file.
  const Case cases[] = {
      {"save_png", "base64Data", "QQ==", "A"},
      {"save_png", "base64Data", "iVBORw0KGgo=", "\x89PNG\r\n\x1a\n"},
      {"save_png", "base64Data", "", ""},
      // UTF-8 as received: no byte-order mark, line ends kept, no newline added.
      {"save_text", "content", "h\xc3\xa9llo \xe2\x9c\x93\r\nlast",
       "h\xc3\xa9llo \xe2\x9c\x93\r\nlast"},
      {"save_text", "content", "", ""},
  };
  for (const Case& c : cases) {
    // Put back before each row so that a write which failed to cut the old content would show: "A"
    // over this text would otherwise read back with the old tail behind it.
    writeBytes(p, "an earlier and much longer file that must not show through");
    // The surplus key "extra" must not upset the call; unknown arguments are ignored.
    EXPECT_EQ(call(c.command, {{"path", p}, {c.key, c.value}, {"extra", 1}}), "ok null");
    EXPECT_EQ(readBytes(p), c.file) << c.command << " " << c.value;
  }
  // Nothing is left beside the file.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"file"});
}

TEST(Dispatch, ADecodeErrorLeavesTheTargetAsItWas) {
  ScratchDir dir;
  const std::string fresh = dir / "fresh.png";
  const std::string kept = dir / "kept.png";
  writeBytes(kept, "precious");
  // The whole data URL is taken as base64, with no prefix stripped. In "data:" the letters d, a,
  // t, a are valid symbols at offsets 0 to 3, and the colon, ASCII 58, at offset 4 is the first
  // that is not.
  const std::string expected = "error: failed to decode image data: Invalid symbol 58, offset 4.";
  EXPECT_EQ(call("save_png", {{"path", fresh}, {"base64Data", "data:image/png;base64,QQ=="}}),
            expected);
  EXPECT_EQ(call("save_png", {{"path", kept}, {"base64Data", "data:image/png;base64,QQ=="}}),
            expected);
  // Decoding has to come before the target is touched: a new path must not appear and an existing
  // file must keep its bytes.
  EXPECT_FALSE(exists(fresh));
  EXPECT_EQ(readBytes(kept), "precious");
}

TEST(Dispatch, SystemErrorsNameThePathAsReceived) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  const std::string missing = dir / "no/such/folder/out.json";
  const std::string folder = dir / "folder";
  // The explicit length 3 is needed, as building the string from the bare literal would stop at
  // the NUL and leave just "a".
  const std::string withNul = dir / std::string("a\0b", 3);
  struct Case {
    std::string path;
    std::string expected;
  };
  // The path is repeated exactly as it was passed, with its trailing slash or embedded NUL, and an
  // empty path leaves nothing between "write " and the colon.
  const Case cases[] = {
      {missing, "error: failed to write " + missing + ": No such file or directory (os error 2)"},
      {folder, "error: failed to write " + folder + ": Is a directory (os error 21)"},
      {folder + "/", "error: failed to write " + folder + "/: Is a directory (os error 21)"},
      {withNul,
       "error: failed to write " + withNul + ": file name contained an unexpected NUL byte"},
      {"", "error: failed to write : No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("save_text", {{"path", c.path}, {"content", "x"}}), c.expected);
  }
  EXPECT_FALSE(exists(dir / "no"));  // no folder is created
  // A path handed to the system as a C string would end at the NUL and create "a", so the NUL has
  // to be caught before any open.
  EXPECT_FALSE(exists(dir / "a"));   // nothing is opened up to the NUL
  auto names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>{"folder"});
}

// A device must not be replaced by rename: that would put a regular file where the node was. The
// device type and number of /dev/full are therefore compared before and after. The payload is not
// empty, because /dev/full reports its error when bytes are written.
TEST(Dispatch, ADeviceIsWrittenInPlaceAndAFullDiskIsReported) {
  struct stat before {};
  ASSERT_EQ(::stat("/dev/full", &before), 0);
  EXPECT_EQ(call("save_png", {{"path", "/dev/full"}, {"base64Data", "QUJD"}}),
            "error: failed to write /dev/full: No space left on device (os error 28)");
  EXPECT_EQ(call("save_text", {{"path", "/dev/null"}, {"content", "gone"}}), "ok null");
  struct stat after {};
  ASSERT_EQ(::stat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
}

// Runs `body` in a forked child and hands back the text it returned.
std::string inChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // The body works on a copy of the process, so limits and user ids it changes end with the child.
  // Variables it sets are lost as well, and so are test failures recorded there; the returned text
  // is all that the parent learns.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // After sending its text the child leaves through _exit, which skips destructors and exit
    // handlers, so objects copied from the parent, such as a ScratchDir, are not torn down twice.
    const std::string text = body();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // The loop ends at end-of-file, which comes only once every write end is closed. That is why the
  // parent closes its own copy of fds[1] first; otherwise this read would wait forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // The child is reaped after the pipe has been drained. The other way round, a text larger than
  // the pipe's buffer would block the child in write while the parent waited for it to exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Runs one save_text in a child whose file-size limit makes the write fail part-way.
std::string saveTextWithSizeLimit(const std::string& path, const std::string& content,
                                  rlim_t limit) {
  return inChild([&] {
    // By default SIGXFSZ kills the process. With the signal ignored, the write returns EFBIG
    // instead and the command can report it.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    return call("save_text", {{"path", path}, {"content", content}});
  });
}

TEST(Dispatch, AWriteThatFailsPartWayLeavesTheEarlierFileIntact) {
  ScratchDir dir;
  const std::string p = dir / "sheet.json";
  writeBytes(p, "precious earlier export");
  // With 4096 bytes and a limit of 100, Linux stores the first 100 and refuses the next write with
  // "File too large". Had the target itself been truncated and written, it would now hold 100
  // times "x" instead of the earlier export.
  EXPECT_EQ(saveTextWithSizeLimit(p, std::string(4096, 'x'), 100),
            "error: failed to write " + p + ": File too large (os error 27)");
  EXPECT_EQ(readBytes(p), "precious earlier export");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"sheet.json"});  // no temporary file left
}

TEST(Dispatch, SymbolicLinksAreFollowedAndTheFileTheyNameIsReplaced) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  writeBytes(dir / "real/target.json", "old");
  // A relative link target is resolved from the folder the link lies in, so "real/target.json"
  // means the one in this scratch folder whatever the working directory is.
  ASSERT_EQ(::symlink("real/target.json", (dir / "link.json").c_str()), 0);
  // Writing through link2.json has to pass two links, link2.json to link.json to real/target.json,
  // before it reaches a file.
  ASSERT_EQ(::symlink("link.json", (dir / "link2.json").c_str()), 0);
  ASSERT_EQ(::symlink("real/new.json", (dir / "dangling.json").c_str()), 0);
  // A link that names itself can never be resolved, which gives ELOOP, error 40 on Linux.
  ASSERT_EQ(::symlink("loop.json", (dir / "loop.json").c_str()), 0);

  EXPECT_EQ(call("save_text", {{"path", dir / "link2.json"}, {"content", "new"}}), "ok null");
  EXPECT_EQ(readBytes(dir / "real/target.json"), "new");
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it. A rename onto the link's own path
  // would have turned it into a regular file.
  ASSERT_EQ(::lstat((dir / "link.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A dangling link is no error: as with a plain create, the file appears at the place the link
  // names.
  EXPECT_EQ(call("save_text", {{"path", dir / "dangling.json"}, {"content", "made"}}), "ok null");
  EXPECT_EQ(readBytes(dir / "real/new.json"), "made");

  EXPECT_EQ(call("save_text", {{"path", dir / "loop.json"}, {"content", "x"}}),
            "error: failed to write " + (dir / "loop.json") +
                ": Too many levels of symbolic links (os error 40)");
}

TEST(Dispatch, FilePermissionsAreThoseOfAPlainCreateOrTheEarlierFile) {
  ScratchDir dir;
  // The mask is fixed so that the expected mode is known: a plain create asks for 0666, and 0666
  // without 022 is 0644. It belongs to the whole process, so the old value is put back after the
  // calls.
  const mode_t mask = ::umask(022);
  const std::string kept = dir / "kept.png";
  writeBytes(kept, "old");
  // 0640 differs from the 0644 a new file gets under this mask, so finding it afterwards shows
  // that the earlier file's mode was kept.
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  EXPECT_EQ(call("save_png", {{"path", kept}, {"base64Data", "QQ=="}}), "ok null");
  EXPECT_EQ(call("save_png", {{"path", dir / "new.png"}, {"base64Data", "QQ=="}}), "ok null");
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat((dir / "new.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(Dispatch, ReplacingAnotherUsersFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  ScratchDir dir;
  const std::string p = dir / "theirs.json";
  writeBytes(p, "old");
  // The call runs as root, so a newly created replacement would belong to uid 0 unless its owner
  // were set. Still finding 65534 shows that the owner survived.
  ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  EXPECT_EQ(call("save_text", {{"path", p}, {"content", "new"}}), "ok null");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(readBytes(p), "new");
}

// What a plain open with truncation and one write make of the file: "ok" or the system's error.
std::string plainWrite(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // errno is read at once, before another call can change it.
  if (fd < 0) return osErrorText(errno);
  // The close stands first in the condition below, so the descriptor is released after a short
  // write too.
  const bool whole =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && whole ? "ok" : "write failed";
}

TEST(Dispatch, ReplacingAFileSucceedsOrFailsExactlyAsAPlainWriteWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to two users and drop to one";
  constexpr uid_t kUser = 65534;  // the unprivileged user the calls run as
  constexpr uid_t kRoot = 0;      // another user: owns the shared folders and some files
  const std::string denied = "Permission denied (os error 13)";
  struct Row {
    mode_t fileMode;
    uid_t fileOwner;
    mode_t folderMode;  // with S_ISVTX for a sticky shared folder
    uid_t folderOwner;
    std::string expected;  // "ok" or the system's error
  };
  // In these rows the outcome follows from the file's own mode and owner, since an open of an
  // existing file needs write permission on the file and just search permission on the folder. A
  // rename asks the opposite question: it needs write permission on the folder and ignores the
  // file's mode. The rows pair the two so that a writer relying on rename alone would give a wrong
  // answer somewhere.
  const Row rows[] = {
      {0644, kUser, 0755, kUser, "ok"},
      {0444, kUser, 0755, kUser, denied},  // read-only file in the user's own folder
      {0444, kUser, 0555, kUser, denied},
      {0644, kUser, 0555, kUser, "ok"},   // folder closed to new files: written in place
      {0666, kRoot, 01777, kRoot, "ok"},  // sticky: the rename is refused, the file is not
      {0644, kRoot, 01777, kRoot, denied},
      {0644, kUser, 01777, kRoot, "ok"},
      {0444, kUser, 01777, kRoot, denied},
      {0666, kRoot, 0755, kRoot, "ok"},    // no new files in the folder: written in place
      {0600, kRoot, 0777, kRoot, denied},  // the folder would allow the rename, the file not
      {0666, kRoot, 0777, kRoot, "ok"},
  };
  ScratchDir dir;
  // The dropped user has to be able to pass through the scratch folder to reach the rows inside
  // it.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  // Each row twice: one folder for the command, one for the plain write it must match.
  auto folder = [&](size_t row, const char* side) {
    return dir / ("row" + std::to_string(row) + "-" + side);
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    for (const char* side : {"ours", "plain"}) {
      const std::string d = folder(i, side);
      ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
      writeBytes(d + "/f.json", "old");
      ASSERT_EQ(::chown((d + "/f.json").c_str(), rows[i].fileOwner, rows[i].fileOwner), 0);
      ASSERT_EQ(::chmod((d + "/f.json").c_str(), rows[i].fileMode), 0);
      ASSERT_EQ(::chown(d.c_str(), rows[i].folderOwner, rows[i].folderOwner), 0);
      // The mode is set by chmod rather than by mkdir, because mkdir applies the umask: 0777 under
      // a mask of 022 would come out as 0755.
      ASSERT_EQ(::chmod(d.c_str(), rows[i].folderMode), 0);
    }
  }
  // One line per row, "ours|plain", from a child that has given up root for good.
  const std::string lines = inChild([&] {
    // The order matters: groups first, then gid, then uid, because once the uid is no longer root
    // the process may not change its groups. Leftover supplementary groups could otherwise still
    // grant access to root's files.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) {
      return std::string("could not drop privileges");
    }
    std::string out;
    for (size_t i = 0; i < std::size(rows); ++i) {
      const std::string path = folder(i, "ours") + "/f.json";
      std::string ours = call("save_text", {{"path", path}, {"content", "new"}});
      const std::string prefix = "error: failed to write " + path + ": ";
      // Both sides are brought to one form: "ok null" becomes "ok", and an error loses its prefix
      // and path, leaving for example "Permission denied (os error 13)". A reply of any other
      // shape is passed on whole, so it shows up in the failed comparison.
      ours = ours == "ok null"          ? "ok"
             : ours.starts_with(prefix) ? ours.substr(prefix.size())
                                        : ours;
      out += ours + "|" + plainWrite(folder(i, "plain") + "/f.json", "new") + "\n";
    }
    return out;
  });
  std::istringstream in(lines);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    std::string line;
    std::getline(in, line);
    std::ostringstream trace;
    trace << "row " << i << ": file " << std::oct << r.fileMode << " of uid " << std::dec
          << r.fileOwner << ", folder " << std::oct << r.folderMode << " of uid " << std::dec
          << r.folderOwner;
    SCOPED_TRACE(trace.str());
    // The row's expected text must appear on both sides, so this also tests the table against the
    // real system. If the child failed early, the missing lines read as empty and do not match,
    // and the full output is printed.
    EXPECT_EQ(line, r.expected + "|" + r.expected) << lines;
    const std::string content = r.expected == "ok" ? "new" : "old";
    EXPECT_EQ(readBytes(folder(i, "ours") + "/f.json"), content);
    EXPECT_EQ(readBytes(folder(i, "plain") + "/f.json"), content);
    struct stat st {};
    ASSERT_EQ(::stat((folder(i, "ours") + "/f.json").c_str(), &st), 0);
    // Mode and owner must be unchanged in every row. In the last one the folder would let the user
    // rename a new file into place, but that file would belong to 65534, while uid 0 is expected.
    EXPECT_EQ(st.st_mode & 07777, r.fileMode);
    EXPECT_EQ(st.st_uid, r.fileOwner);
    DIR* d = ::opendir(folder(i, "ours").c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      // Drops "." and ".." but keeps longer names that begin with a dot, so a hidden temporary
      // file left behind is still noticed.
      if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2) names.push_back(e->d_name);
    }
    ::closedir(d);
    EXPECT_EQ(names, std::vector<std::string>{"f.json"});  // nothing left beside it
  }
}

TEST(Dispatch, AFileWithSeveralHardLinksIsWrittenInPlaceSoEveryNameSeesTheNewBytes) {
  ScratchDir dir;
  writeBytes(dir / "a.png", "old");
  ASSERT_EQ(::link((dir / "a.png").c_str(), (dir / "hard.png").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "a.png").c_str(), &before), 0);
  EXPECT_EQ(call("save_png", {{"path", dir / "a.png"}, {"base64Data", "QUJD"}}), "ok null");
  EXPECT_EQ(readBytes(dir / "a.png"), "ABC");
  EXPECT_EQ(readBytes(dir / "hard.png"), "ABC");
  struct stat after {};
  ASSERT_EQ(::stat((dir / "hard.png").c_str(), &after), 0);
  // The same inode, still with two links, shows that the bytes went into the existing file. A
  // rename would have given a.png a new inode and left hard.png with the old content.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  std::vector<std::string> names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "hard.png"}));
}

// What the names of a folder hold: "name=bytes" for files, "name->target" for links, sorted.
std::string folderContents(const std::string& folder) {
  std::vector<std::string> entries;
  // A folder that cannot be opened yields an empty string, the same as an empty folder.
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      const std::string p = folder + "/" + n;
      struct stat st {};
      ::lstat(p.c_str(), &st);
      if (S_ISLNK(st.st_mode)) {
        // readlink adds no terminator, so the buffer starts as zeros and its last byte is held
        // back. A target longer than 255 bytes would be cut.
        char target[256] = {};
        (void)!::readlink(p.c_str(), target, sizeof target - 1);
        entries.push_back(n + "->" + target);
      } else if (S_ISDIR(st.st_mode)) {
        // Subfolders are described recursively, and modes are printed in decimal: 0644 appears as
        // 420, so a folder "closed" may read "closed/ {p.png=new uid 65534 mode 420 links 1; }".
        entries.push_back(n + "/ {" + folderContents(p) + "}");
      } else {
        entries.push_back(n + "=" + readBytes(p) + " uid " + std::to_string(st.st_uid) + " mode " +
                          std::to_string(st.st_mode & 07777) + " links " +
                          std::to_string(st.st_nlink));
      }
    }
    ::closedir(d);
  }
  // readdir promises no order, so two folders with equal content could differ without the sort.
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const std::string& e : entries) out += e + "; ";
  return out;
}

TEST(Dispatch, SavePngRunByAnotherUserDoesWhatAPlainOpenForWritingDoes) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to set files up for another user and drop to it";
  constexpr uid_t kUser = 65534;  // the unprivileged user the calls run as
  const std::string denied = "Permission denied (os error 13)";
  struct Row {
    std::string what;
    std::function<void(const std::string&)> setup;  // in a folder of kUser's, as root
    std::string path;                               // written, relative to the folder
    std::string expected;                           // "ok" or the system's error
  };
  // A failed ASSERT ends just this lambda, not the test that calls it.
  auto own = [](const std::string& p, mode_t mode) {
    writeBytes(p, "old");
    ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  };
  const Row rows[] = {
      {"read-only own file", [&](const std::string& d) { own(d + "/p.png", 0444); }, "p.png",
       denied},
      {"another user's file", [](const std::string& d) { writeBytes(d + "/p.png", "old"); },
       "p.png", denied},
      {"another user's file open to all",
       [](const std::string& d) {
         // Written by root, so the file belongs to uid 0. The chmod is separate because the umask
         // would strip write permission for others from a newly created file.
         writeBytes(d + "/p.png", "old");
         ::chmod((d + "/p.png").c_str(), 0666);
       },
       "p.png", "ok"},
      {"symbolic link",
       [&](const std::string& d) {
         own(d + "/p.png", 0644);
         ASSERT_EQ(::symlink("p.png", (d + "/link.png").c_str()), 0);
       },
       "link.png", "ok"},
      {"hard link",
       [&](const std::string& d) {
         own(d + "/p.png", 0644);
         ASSERT_EQ(::link((d + "/p.png").c_str(), (d + "/hard.png").c_str()), 0);
       },
       "p.png", "ok"},
      {"missing folder", [](const std::string&) {}, "missing/p.png",
       "No such file or directory (os error 2)"},
      {"folder that refuses new files",
       [](const std::string& d) {
         // No p.png exists in here, so the write would have to create one, and the folder's mode
         // forbids that even to its owner.
         ASSERT_EQ(::mkdir((d + "/closed").c_str(), 0555), 0);
         ASSERT_EQ(::chown((d + "/closed").c_str(), kUser, kUser), 0);
       },
       "closed/p.png", denied},
      {"own file in a folder that refuses new files",
       [&](const std::string& d) {
         ASSERT_EQ(::mkdir((d + "/closed").c_str(), 0755), 0);
         own(d + "/closed/p.png", 0644);
         ASSERT_EQ(::chown((d + "/closed").c_str(), kUser, kUser), 0);
         // With the folder closed, no temporary file can be made next to p.png, yet its own mode
         // of 0644 still lets its owner write it in place.
         ASSERT_EQ(::chmod((d + "/closed").c_str(), 0555), 0);
       },
       "closed/p.png", "ok"},
  };
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  // Each row twice: one folder for save_png, one for the plain write it must match.
  auto folder = [&](size_t row, const char* side) {
    return dir / ("row" + std::to_string(row) + "-" + side);
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    for (const char* side : {"ours", "plain"}) {
      const std::string d = folder(i, side);
      ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
      ASSERT_EQ(::chown(d.c_str(), kUser, kUser), 0);
      // Runs once for each side, so both folders start out identical and any later difference
      // comes from the write.
      rows[i].setup(d);
    }
  }
  const std::string lines = inChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) {
      return std::string("could not drop privileges");
    }
    std::string out;
    for (size_t i = 0; i < std::size(rows); ++i) {
      const std::string path = folder(i, "ours") + "/" + rows[i].path;
      // "bmV3" is base64 for "new", the same bytes plainWrite gets on the other side, so the
      // folders can be compared content for content.
      std::string ours = call("save_png", {{"path", path}, {"base64Data", "bmV3"}});
      const std::string prefix = "error: failed to write " + path + ": ";
      ours = ours == "ok null"          ? "ok"
             : ours.starts_with(prefix) ? ours.substr(prefix.size())
                                        : ours;
      out += ours + "|" + plainWrite(folder(i, "plain") + "/" + rows[i].path, "new") + "\n";
    }
    return out;
  });
  std::istringstream in(lines);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, rows[i].expected + "|" + rows[i].expected) << lines;
    ::chmod((folder(i, "ours") + "/closed").c_str(), 0755);
    ::chmod((folder(i, "plain") + "/closed").c_str(), 0755);
    // Every name holds what the plain write left there, and nothing else is left beside them.
    EXPECT_EQ(folderContents(folder(i, "ours")), folderContents(folder(i, "plain")));
  }
}

TEST(Dispatch, AWritableFileInAFolderClosedToNewFilesIsStillWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0755), 0);
  writeBytes(dir / "closed/f.json", "old");
  // Closed only once f.json is in place, since this user could not create it afterwards. The
  // folder is reopened at the end because files cannot be removed from a folder that is not
  // writable.
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0555), 0);
  EXPECT_EQ(call("save_text", {{"path", dir / "closed/f.json"}, {"content", "new"}}), "ok null");
  // g.json does not exist yet, so it needs a new entry in the closed folder; f.json needed just
  // its own write permission.
  EXPECT_EQ(
      call("save_text", {{"path", dir / "closed/g.json"}, {"content", "new"}}),
      "error: failed to write " + (dir / "closed/g.json") + ": Permission denied (os error 13)");
  ::chmod((dir / "closed").c_str(), 0755);
  EXPECT_EQ(readBytes(dir / "closed/f.json"), "new");
}

}  // namespace
}  // namespace mirvane::host
