#include "commands.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "test_util.h"

namespace mirvane::host {
namespace {

using nlohmann::json;
using test::exists;
using test::read_bytes;
using test::ScratchDir;
using test::write_bytes;

std::string reply_text(const CommandReply& r) {
  return r.ok ? "ok " + r.value.dump() : "error: " + r.error;
}

std::string call(std::string_view command, json args) {
  return reply_text(dispatch_command(command, CommandArgs{std::move(args)}));
}

TEST(Dispatch, RejectedCallsNameTheFirstArgumentThatCannotBeTakenAndTouchNothing) {
  ScratchDir dir;
  const std::string p = dir / "out.png";
  struct Case {
    std::string command;
    json args;
    std::string expected;
  };
  const std::string missing_path =
      "error: invalid args `path` for command `save_png`: command save_png missing required key "
      "path";
  const Case cases[] = {
      {"save_PNG", {{"path", p}, {"base64Data", "QQ=="}}, "error: Command save_PNG not found"},
      {"", json::object(), "error: Command  not found"},
      {"save_png", json::object(), missing_path},
      {"save_png", nullptr, missing_path},
      {"save_png", json::array({p, "QQ=="}), missing_path},
      {"save_png", "QQ==", missing_path},
      {"save_png", {{"Path", p}}, missing_path},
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
    EXPECT_FALSE(exists(p)) << c.command << " " << c.args.dump();
  }
  CommandArgs raw;
  raw.raw_bytes = true;
  EXPECT_EQ(reply_text(dispatch_command("save_text", raw)),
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
    write_bytes(p, "an earlier and much longer file that must not show through");
    EXPECT_EQ(call(c.command, {{"path", p}, {c.key, c.value}, {"extra", 1}}), "ok null");
    EXPECT_EQ(read_bytes(p), c.file) << c.command << " " << c.value;
  }
  // Nothing is left beside the file.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"file"});
}

TEST(Dispatch, ADecodeErrorLeavesTheTargetAsItWas) {
  ScratchDir dir;
  const std::string fresh = dir / "fresh.png";
  const std::string kept = dir / "kept.png";
  write_bytes(kept, "precious");
  const std::string expected = "error: failed to decode image data: Invalid symbol 58, offset 4.";
  EXPECT_EQ(call("save_png", {{"path", fresh}, {"base64Data", "data:image/png;base64,QQ=="}}),
            expected);
  EXPECT_EQ(call("save_png", {{"path", kept}, {"base64Data", "data:image/png;base64,QQ=="}}),
            expected);
  EXPECT_FALSE(exists(fresh));
  EXPECT_EQ(read_bytes(kept), "precious");
}

TEST(Dispatch, SystemErrorsNameThePathAsReceived) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  const std::string missing = dir / "no/such/folder/out.json";
  const std::string folder = dir / "folder";
  const std::string with_nul = dir / std::string("a\0b", 3);
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {missing, "error: failed to write " + missing + ": No such file or directory (os error 2)"},
      {folder, "error: failed to write " + folder + ": Is a directory (os error 21)"},
      {folder + "/", "error: failed to write " + folder + "/: Is a directory (os error 21)"},
      {with_nul,
       "error: failed to write " + with_nul + ": file name contained an unexpected NUL byte"},
      {"", "error: failed to write : No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("save_text", {{"path", c.path}, {"content", "x"}}), c.expected);
  }
  EXPECT_FALSE(exists(dir / "no"));  // no folder is created
  EXPECT_FALSE(exists(dir / "a"));   // nothing is opened up to the NUL
  auto names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>{"folder"});
}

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

// Runs one save_text in a child whose file-size limit makes the write fail part-way.
std::string save_text_with_size_limit(const std::string& path, const std::string& content,
                                      rlim_t limit) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    const std::string text = call("save_text", {{"path", path}, {"content", content}});
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(Dispatch, AWriteThatFailsPartWayLeavesTheEarlierFileIntact) {
  ScratchDir dir;
  const std::string p = dir / "sheet.json";
  write_bytes(p, "precious earlier export");
  EXPECT_EQ(save_text_with_size_limit(p, std::string(4096, 'x'), 100),
            "error: failed to write " + p + ": File too large (os error 27)");
  EXPECT_EQ(read_bytes(p), "precious earlier export");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"sheet.json"});  // no temporary file left
}

TEST(Dispatch, SymbolicLinksAreFollowedAndTheFileTheyNameIsReplaced) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  write_bytes(dir / "real/target.json", "old");
  ASSERT_EQ(::symlink("real/target.json", (dir / "link.json").c_str()), 0);
  ASSERT_EQ(::symlink("link.json", (dir / "link2.json").c_str()), 0);
  ASSERT_EQ(::symlink("real/new.json", (dir / "dangling.json").c_str()), 0);
  ASSERT_EQ(::symlink("loop.json", (dir / "loop.json").c_str()), 0);

  EXPECT_EQ(call("save_text", {{"path", dir / "link2.json"}, {"content", "new"}}), "ok null");
  EXPECT_EQ(read_bytes(dir / "real/target.json"), "new");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "link.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  EXPECT_EQ(call("save_text", {{"path", dir / "dangling.json"}, {"content", "made"}}), "ok null");
  EXPECT_EQ(read_bytes(dir / "real/new.json"), "made");

  EXPECT_EQ(call("save_text", {{"path", dir / "loop.json"}, {"content", "x"}}),
            "error: failed to write " + (dir / "loop.json") +
                ": Too many levels of symbolic links (os error 40)");
}

TEST(Dispatch, FilePermissionsAreThoseOfAPlainCreateOrTheEarlierFile) {
  ScratchDir dir;
  const mode_t mask = ::umask(022);
  const std::string kept = dir / "kept.png";
  write_bytes(kept, "old");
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
  write_bytes(p, "old");
  ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  EXPECT_EQ(call("save_text", {{"path", p}, {"content", "new"}}), "ok null");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(read_bytes(p), "new");
}

TEST(Dispatch, AWritableFileInAFolderClosedToNewFilesIsStillWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0755), 0);
  write_bytes(dir / "closed/f.json", "old");
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0555), 0);
  EXPECT_EQ(call("save_text", {{"path", dir / "closed/f.json"}, {"content", "new"}}), "ok null");
  EXPECT_EQ(
      call("save_text", {{"path", dir / "closed/g.json"}, {"content", "new"}}),
      "error: failed to write " + (dir / "closed/g.json") + ": Permission denied (os error 13)");
  ::chmod((dir / "closed").c_str(), 0755);
  EXPECT_EQ(read_bytes(dir / "closed/f.json"), "new");
}

}  // namespace
}  // namespace mirvane::host
