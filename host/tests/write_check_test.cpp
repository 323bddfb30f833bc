/*
 * Checks how planned export files are judged before anything is written: write, ask first, or
 * refuse. The first test feeds judgeWrites made-up file identities, so every combination runs
 * without a disk. The second gives checkWrites real files, where identities come from
 * fileIdentity, and the last checks the wording that replaceQuestion builds from the paths to be
 * asked about. Verdicts are compared as whole strings made by describe, so a changed path, order
 * or error text fails a case.
 */
#include "write_check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

namespace mirvane::host {
namespace {

// A verdict written out: "write", "ask <path>|<path>..." or "refuse: <error>".
std::string describe(const WritesVerdict& v) {
  switch (v.kind) {
    case WritesVerdict::Kind::Write:
      return "write";
    case WritesVerdict::Kind::Refuse:
      return "refuse: " + v.error;
    // Leaves the switch for the code below, the one kind that needs its list of paths.
    case WritesVerdict::Kind::Ask:
      break;
  }
  std::string out = "ask";
  // Each path brings its own leading space and keeps the verdict's order, so two files give "ask
  // /b/x_1.png /b/x.json".
  for (const std::string& p : v.existing) out += " " + p;
  return out;
}

TEST(WriteCheck, NeverTheOpenImageAndOneQuestionForFilesNoDialogAskedAbout) {
  // All on device 1, so the index alone tells them apart. The values carry no meaning beyond being
  // equal or different.
  const FileId hero{1, 10}, other{1, 20}, json{1, 30}, replaced{1, 40}, old{1, 50};
  struct Case {
    const char* what;
    // Each output path with the identity of the file now there; nullopt means that no such file
    // exists.
    std::vector<PlannedFile> planned;
    // The path the save dialog returned. A file already there was asked about by the dialog, so it
    // is not asked about again, but that does not lift a refusal.
    std::string confirmed;
    // The image's name, then the paths it is known under, each with every identity that counts as
    // the image. An empty list means that its folder is unknown, which leaves only the name to
    // compare.
    OpenImage image;
    // Decides whether letter case matters: x.png and X.PNG are one name for Windows and two for
    // Posix.
    NameStyle style;
    std::string expected;
  };
  const Case cases[] = {
      {"hero.png open, hero.json chosen: the sheet is the image",
       {{"/a/hero.png", hero}, {"/a/hero.json", std::nullopt}},
       "/a/hero.json",
       {"hero.png", {{"/a/hero.png", {hero}}}},
       NameStyle::Posix,
       "refuse: the output /a/hero.png would overwrite the open image /a/hero.png"},
      {"hero_1.png open, two sheets, hero.png chosen: sheet 1 is the image",
       {{"/a/hero_1.png", hero}, {"/a/hero_2.png", std::nullopt}, {"/a/hero.json", json}},
       "/a/hero.png",
       {"hero_1.png", {{"/a/hero_1.png", {hero}}}},
       NameStyle::Posix,
       "refuse: the output /a/hero_1.png would overwrite the open image /a/hero_1.png"},
      {"the confirmed name is the image: refused all the same",
       {{"/a/hero.png", hero}, {"/a/hero.json", std::nullopt}},
       "/a/hero.png",
       {"hero.png", {{"/a/hero.png", {hero}}}},
       NameStyle::Posix,
       "refuse: the output /a/hero.png would overwrite the open image /a/hero.png"},
      {"another name of the same file (a link)",
       {{"/b/out.png", hero}, {"/b/out.json", std::nullopt}},
       "/b/out.png",
       {"hero.png", {{"/a/hero.png", {hero}}}},
       NameStyle::Posix,
       "refuse: the output /b/out.png would overwrite the open image /a/hero.png"},
      {"replaced on disk since it was opened: the file now under its name counts too",
       {{"/a/hero.png", replaced}},
       "/a/hero.png",
       {"hero.png", {{"/a/hero.png", {hero, replaced}}}},
       NameStyle::Posix,
       "refuse: the output /a/hero.png would overwrite the open image /a/hero.png"},
      {"the same name in another folder is another file",
       {{"/b/hero.png", other}, {"/b/hero.json", std::nullopt}},
       "/b/hero.png",
       {"hero.png", {{"/a/hero.png", {hero}}}},
       NameStyle::Posix,
       "write"},
      {"the image gone from disk: nothing there to lose",
       {{"/a/hero.png", std::nullopt}, {"/a/hero.json", std::nullopt}},
       "/a/hero.png",
       {"hero.png", {{"/a/hero.png", {hero}}}},
       NameStyle::Posix,
       "write"},
      {"an image opened earlier is an ordinary file now",
       {{"/a/old.png", old}, {"/a/old.json", std::nullopt}},
       "/a/other.png",
       {"hero.png", {{"/a/hero.png", {hero}}}},
       NameStyle::Posix,
       "ask /a/old.png"},
      {"derived files that exist are asked about, the confirmed one is not",
       {{"/b/x_1.png", other}, {"/b/x_2.png", std::nullopt}, {"/b/x.json", json}},
       "/b/x.png",
       {"hero.png", {{"/a/hero.png", {hero}}}},
       NameStyle::Posix,
       "ask /b/x_1.png /b/x.json"},
      {"only the confirmed name exists",
       {{"/b/x.png", other}, {"/b/x.json", std::nullopt}},
       "/b/x.png",
       {"hero.png", {{"/a/hero.png", {hero}}}},
       NameStyle::Posix,
       "write"},
      {"Posix: a name in other letters is another file, which the dialog never saw",
       {{"/b/x.png", other}},
       "/b/x.PNG",
       {"hero.png", {{"/a/hero.png", {hero}}}},
       NameStyle::Posix,
       "ask /b/x.png"},
      {"Windows: the same name in other letters is the file the dialog asked about",
       {{"C:\\b\\x.png", other}},
       "C:\\b\\X.PNG",
       {"hero.png", {}},
       NameStyle::Windows,
       "write"},
      {"path unknown: an existing file of the image's name may be it",
       {{"C:\\out\\HERO.PNG", other}, {"C:\\out\\HERO.json", std::nullopt}},
       "C:\\out\\hero.png",
       {"hero.png", {}},
       NameStyle::Windows,
       "refuse: the output C:\\out\\HERO.PNG may be the open image hero.png, and this window "
       "cannot tell which folder that came from"},
      {"path unknown: a file of that name that does not exist is no risk",
       {{"C:\\out\\hero.png", std::nullopt}, {"C:\\out\\hero.json", json}},
       "C:\\out\\hero.png",
       {"hero.png", {}},
       NameStyle::Windows,
       "ask C:\\out\\hero.json"},
      {"path unknown, Posix: letter case tells names apart",
       {{"/out/HERO.png", other}},
       "/out/HERO.png",
       {"hero.png", {}},
       NameStyle::Posix,
       "write"},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT, so one failing case does not hide those after it.
    EXPECT_EQ(describe(judgeWrites(c.planned, c.confirmed, c.image, c.style)), c.expected)
        << c.what;
  }
}

// The file system is the second opinion: links and copies are told apart by what they are.
TEST(WriteCheck, OnDiskALinkIsTheImageAndACopyIsNot) {
  test::ScratchDir dir;
  const std::string image = dir / "hero.png", copy = dir / "copy.png", link = dir / "link.png";
  test::writeBytes(image, "pixels");
  // The same bytes as the image, so only the file's identity can tell the two apart.
  test::writeBytes(copy, "pixels");
  std::error_code ec;
  std::filesystem::create_hard_link(image, link, ec);
  ASSERT_FALSE(ec) << ec.message();
  // The identity is taken now and kept, so it still describes the first file after the rename
  // further down.
  const std::vector<HandedFile> handed{{image, "hero.png", fileIdentity(image)}};
  // Without a value here, the next comparison could pass with two empty optionals.
  ASSERT_TRUE(handed[0].id);
  EXPECT_EQ(fileIdentity(link), handed[0].id);
  EXPECT_NE(fileIdentity(copy), handed[0].id);
  EXPECT_EQ(fileIdentity(dir / "absent.png"), std::nullopt);

  // The link is refused although it is also the confirmed path, and the error gives both names:
  // the output's and the image's.
  EXPECT_EQ(describe(checkWrites({{link, dir / "link.json"}, "hero.png"}, link, handed)),
            "refuse: the output " + link + " would overwrite the open image " + image);
  // The confirmed c.png is not among the outputs, so it excuses none of them. The copy exists and
  // is asked about; copy.json does not exist and is left out.
  EXPECT_EQ(describe(checkWrites({{copy, dir / "copy.json"}, "hero.png"}, dir / "c.png", handed)),
            "ask " + copy);
  // A page that opened nothing through the host: the name is all there is to go by.
  EXPECT_EQ(describe(checkWrites({{image}, "hero.png"}, image, {})),
            "refuse: the output " + image +
                " may be the open image hero.png, and this window cannot tell which folder that "
                "came from");
  // Judging must not touch the files: the image still holds its bytes after three verdicts.
  EXPECT_EQ(test::readBytes(image), "pixels");

  // Replaced since it was chosen (a new file renamed over it): the file now in its place counts.
  test::writeBytes(dir / "fresh.png", "fresh");
  // A rename brings the new file's identity to the old path; rewriting the image in place would
  // have kept the old one.
  std::filesystem::rename(dir / "fresh.png", image, ec);
  ASSERT_FALSE(ec) << ec.message();
  // Makes sure that the recorded identity no longer matches, so the refusal below has to come from
  // looking at the path again.
  ASSERT_NE(fileIdentity(image), handed[0].id);
  EXPECT_EQ(describe(checkWrites({{image}, "hero.png"}, image, handed)),
            "refuse: the output " + image + " would overwrite the open image " + image);
}

TEST(WriteCheck, TheQuestionNamesTheFilesAndTheirFolder) {
  const ReplaceQuestion one = replaceQuestion({"/art/out/hero.json"}, NameStyle::Posix);
  EXPECT_EQ(one.title, "Replace File");
  EXPECT_EQ(one.primary,
            "A file named \u201chero.json\u201d already exists. Do you want to replace it?");
  // Looks only for the quoted folder, leaving the rest of the sentence free to change.
  EXPECT_NE(one.secondary.find("\u201c/art/out\u201d"), std::string::npos) << one.secondary;

  std::vector<std::string> many;
  // Twelve files are two more than the list shows: ten names, then "and 2 more".
  for (int k = 1; k <= 12; ++k) many.push_back("C:\\out\\s_" + std::to_string(k) + ".png");
  const ReplaceQuestion q = replaceQuestion(many, NameStyle::Windows);
  EXPECT_EQ(q.title, "Replace Files");
  EXPECT_EQ(q.primary,
            "12 files that the export writes already exist. Do you want to replace them?");
  // The names keep the order they were given in; sorted as text, s_10.png would come before
  // s_2.png.
  EXPECT_EQ(q.secondary,
            "In \u201cC:\\out\u201d:\n    s_1.png\n    s_2.png\n    s_3.png\n    s_4.png\n"
            "    s_5.png\n    s_6.png\n    s_7.png\n    s_8.png\n    s_9.png\n    s_10.png\n"
            "    and 2 more\nReplacing them will overwrite their contents.");
  // A drive's root keeps its backslash, since "C:" alone means the current folder on that drive.
  EXPECT_TRUE(replaceQuestion({"C:\\a.json", "C:\\a.png"}, NameStyle::Windows)
                  .secondary.starts_with("In \u201cC:\\\u201d:"));
}

}  // namespace
}  // namespace mirvane::host
