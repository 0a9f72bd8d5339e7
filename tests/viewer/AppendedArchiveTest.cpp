/*
 * Checks the reader that unpacks an archive appended to a program file, and the mkwork packer that
 * builds such files. Some tests run mkwork as a separate process and unpack its result; others
 * assemble archives entry by entry with ArchiveBuilder, so that a single field can be made wrong.
 * ExtractAppendedArchive takes the folder as an in-out string: an empty one makes it create a
 * temporary folder, a filled one is used as given. Failures are observed through the recorded
 * message boxes, whose text ends in a hexadecimal code, and through what is left in the fixture's
 * two folders.
 */
#include "viewer/AppendedArchive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "engine/base/CrAlloc.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace {

using viewertest::FolderNames;
using viewertest::ReadFile;
using viewertest::ScopedEnv;
using viewertest::TempDir;
using viewertest::WriteFile;

// Stands in front of the codes 0xF310 and 0xF320, which concern the archive as a whole; kEntryText
// goes with the codes of single entries, after which extraction carries on.
const char* const kDamagedText = "ファイルが開けません\nファイルが壊れている可能性があります";
const char* const kEntryText = "ファイルの出力に失敗しました";

// The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every run
// and a failure can be repeated. A size of 0 gives an empty string.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Builds the exact text a box must show. The code is printed in lower-case hex with at least four
// digits, so 0xF310 gives " [0xf310]"; even eight digits fit the 24-byte buffer.
std::string BoxText(const char* text, unsigned code) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, " [0x%.4x]", code);
  return std::string(text) + suffix;
}

class AppendedArchiveTest : public testing::Test {
 protected:
  // Every temporary folder the reader makes lands in tmp, so a test can see that none was
  // left behind.
  TempDir root;
  // Declared ahead of tmpdir, whose initializer reads its path. Members are destroyed in reverse
  // order, so the folder outlives the environment setting, just as box outlives the scoped service
  // that points to it.
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path()};
  viewertest::RecordingMessageBox box;
  platform::ScopedService<platform::MessageBox> scoped{&box};

  // Gives the code of each shown box in order. The search runs from the end, so brackets inside a
  // message do no harm, and stoul stops at the closing bracket: " [0xf401]" yields 0xF401. A text
  // without the suffix yields 0, which no expected list contains.
  std::vector<unsigned> BoxCodes() const {
    std::vector<unsigned> codes;
    for (const auto& s : box.shown) {
      const std::size_t at = s.text.rfind(" [0x");
      const unsigned long code = at == std::string::npos ? 0 : std::stoul(s.text.substr(at + 4), nullptr, 16);
      codes.push_back(static_cast<unsigned>(code));
    }
    return codes;
  }
};

// Full round trip: files with names in mixed case go through the packer and the reader, and must
// come back byte for byte under the viewer's own spelling, with nothing added.
TEST_F(AppendedArchiveTest, MkworkThenExtractGivesBackEveryFile) {
  const std::string content = root / "content";
  std::filesystem::create_directory(content);
  // def.txt in Shift-JIS with keys in mixed case says which poses, key poses and button
  // picture belong to the work.
  const std::string def =
      "[viewer]\r\nNAME=\x83\x65\x83\x58\x83\x67\r\nposeNumber=3\r\nBUTTONIMAGE=true\r\n"
      "[ANIMATION]\r\nnumber=2\r\nAnime1=4\r\n";
  // On-disk name -> name the viewer extracts it to, with contents of many sizes.
  const std::map<std::string, std::string> names = {{"DATA.QXT", "data.qxt"},     {"Button.bmp", "button.bmp"},
                                                    {"pose1.qxw", "pose1.qxw"},   {"pose2.qxw", "pose2.qxw"},
                                                    {"POSE3.QXW", "pose3.qxw"},   {"anime1.qxw", "anime1.qxw"},
                                                    {"ANIME2.qxw", "anime2.qxw"}, {"data1.JPG", "data1.JPG"},
                                                    {"data3.jpg", "data3.JPG"},   {"data12.Jpg", "data12.JPG"}};
  std::map<std::string, std::string> expected = {{"def.txt", def}};
  WriteFile(content + "/def.txt", def);
  unsigned seed = 1;
  for (const auto& [disk, extracted] : names) {
    // The map is walked in byte order, upper case first, so seed 3 falls on DATA.QXT, which
    // becomes empty, and seed 5 on anime1.qxw, which gets 200,000 bytes. The rest range from 97 to
    // 970 bytes. The size has to be computed before the next line advances the seed.
    const std::size_t size = seed == 3 ? 0 : seed == 5 ? 200000 : 97 * seed;
    const std::string bytes = RandomBytes(size, seed++);
    WriteFile(content + "/" + disk, bytes);
    expected[extracted] = bytes;
  }
  // Not content, or content that def.txt does not count.
  WriteFile(content + "/notes.txt", "not content");
  WriteFile(content + "/pose4.qxw", "a fourth pose, but def.txt counts three");
  WriteFile(content + "/anime3.qxw", "a third key pose, but def.txt counts two");
  WriteFile(content + "/pose01.qxw", "leading zero: would come back as pose1.qxw");
  WriteFile(content + "/data0.jpg", "number 0: there is no index -1");
  // A directory carrying a picture's name must be passed over, not packed or treated as an error.
  std::filesystem::create_directory(content + "/data2.jpg");

  const std::string program = RandomBytes(5000, 99);
  WriteFile(root / "viewer", program);
  const std::string work = root / "work";
  // The packer takes the output, the program and the content folder in that order. Single quotes
  // keep the shell from splitting paths at spaces.
  const std::string command =
      std::string(CR_MKWORK_PATH) + " '" + work + "' '" + (root / "viewer") + "' '" + content + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(work).substr(0, program.size()), program);

  // Left empty on purpose: that is what makes the reader create a temporary folder and hand its
  // name back here.
  std::string folder;
  ASSERT_TRUE(ExtractAppendedArchive(work, folder));
  EXPECT_TRUE(box.shown.empty());
  const std::filesystem::path made(folder);
  EXPECT_EQ(made.parent_path().string(), tmp.path());
  EXPECT_EQ(made.filename().string().substr(0, 3), "zep");
  // The ending matters beyond looks, since RemoveExtractFolder declines any folder whose name does
  // not end in .tmp.
  EXPECT_TRUE(folder.ends_with(".tmp")) << folder;
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // Only the owner may enter the folder, whatever the access rights of the directory around it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::vector<std::string> expectedNames;
  for (const auto& [name, bytes] : expected) {
    expectedNames.push_back(name);
    EXPECT_EQ(ReadFile(folder + "/" + name), bytes) << name;
  }
  std::sort(expectedNames.begin(), expectedNames.end());
  // Comparing the whole listing catches files that should not have been packed, such as pose4.qxw;
  // the reads above notice only missing or altered ones.
  EXPECT_EQ(FolderNames(folder), expectedNames);

  EXPECT_TRUE(RemoveExtractFolder(folder));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(FolderNames(tmp.path()).empty());
}

// Runs the packer on small folders to pin down which files def.txt makes it take, which it leaves
// out, and which folders it refuses.
TEST_F(AppendedArchiveTest, MkworkTakesWhatDefTxtAsksFor) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<std::string> extracted;  // empty: the packer refuses the folder
  };
  // Section and key names match in any case, but the value True does not count as true, so
  // button.bmp stays out in the second row. Names differing only in case, such as pose1.qxw and
  // POSE1.QXW, would become the same entry and are refused rather than one being picked. The count
  // of 70000 is above 65,535, the most the archive's 16-bit entry count can hold.
  const Case cases[] = {
      {"document and def.txt alone", {{"data.qxt", "d"}, {"def.txt", "[Viewer]\n"}}, {"data.qxt", "def.txt"}},
      {"button picture only when asked for",
       {{"data.qxt", "d"}, {"def.txt", "[Viewer]\nButtonImage=True\n"}, {"button.bmp", "b"}},
       {"data.qxt", "def.txt"}},
      {"negative counts take nothing",
       {{"data.qxt", "d"}, {"def.txt", "[Viewer]\nPoseNumber=-2\n[Animation]\nNumber=-1\n"}, {"pose1.qxw", "p"}},
       {"data.qxt", "def.txt"}},
      {"no def.txt", {{"data.qxt", "d"}, {"pose1.qxw", "p"}}, {}},
      {"no document", {{"def.txt", "[Viewer]\n"}}, {}},
      {"a counted pose missing", {{"data.qxt", "d"}, {"def.txt", "[Viewer]\nPoseNumber=2\n"}, {"pose1.qxw", "p"}}, {}},
      {"a counted key pose missing", {{"data.qxt", "d"}, {"def.txt", "[Animation]\nNumber=1\n"}}, {}},
      {"button picture asked for, missing", {{"data.qxt", "d"}, {"def.txt", "[Viewer]\nButtonImage=true\n"}}, {}},
      {"two files for one entry",
       {{"data.qxt", "d"}, {"def.txt", "[Viewer]\nPoseNumber=1\n"}, {"pose1.qxw", "a"}, {"POSE1.QXW", "b"}},
       {}},
      {"two pictures for one entry",
       {{"data.qxt", "d"}, {"def.txt", "[Viewer]\n"}, {"data1.jpg", "a"}, {"DATA1.JPG", "b"}},
       {}},
      {"more poses than an archive can carry", {{"data.qxt", "d"}, {"def.txt", "[Viewer]\nPoseNumber=70000\n"}}, {}},
  };
  WriteFile(root / "viewer", "program");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = root / "content";
    const std::string work = root / "work";
    // Every row starts from an empty folder, since a file left by an earlier row could stand in
    // for one that this row needs to be missing. The old work has to go as well, or the check that
    // a refusal makes no work would find it.
    std::filesystem::remove_all(content);
    std::filesystem::remove(work);
    std::filesystem::create_directory(content);
    for (const auto& [name, bytes] : c.files) WriteFile(content + "/" + name, bytes);
    const std::string command =
        std::string(CR_MKWORK_PATH) + " '" + work + "' '" + (root / "viewer") + "' '" + content + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    if (c.extracted.empty()) {
      EXPECT_NE(status, 0);
      EXPECT_FALSE(std::filesystem::exists(work)) << "a refused folder makes no work";
      continue;
    }
    ASSERT_EQ(status, 0);
    std::string folder;
    ASSERT_TRUE(ExtractAppendedArchive(work, folder));
    // Vectors compare element by element, so the rows list their names in sorted order.
    EXPECT_EQ(FolderNames(folder), c.extracted);
    EXPECT_TRUE(RemoveExtractFolder(folder));
  }
  // Concerns the reader alone: the packer is another process, and its refusals cannot reach this
  // recorder.
  EXPECT_TRUE(box.shown.empty());
}

TEST_F(AppendedArchiveTest, WorkOnARealProgramStillRunsAndGivesBackItsContent) {
  // The program is a real executable (the packer itself): the archive behind it must
  // neither stop it from running nor lose a byte of either part.
  const std::string program = CR_MKWORK_PATH;
  const std::string content = root / "content";
  std::filesystem::create_directory(content);
  const std::map<std::string, std::string> files = {
      {"data.qxt", RandomBytes(3000, 11)},
      {"def.txt",
       "[Viewer]\r\nName=\x83\x65\x83\x58\x83\x67\r\nPoseNumber=1\r\nButtonImage=true\r\n[Animation]\r\nNumber=1\r\n"},
      {"pose1.qxw", RandomBytes(700, 12)},
      {"anime1.qxw", RandomBytes(701, 13)},
      {"button.bmp", RandomBytes(1, 14)},
      {"data1.JPG", RandomBytes(65537, 15)}};
  std::size_t contentBytes = 0;
  for (const auto& [name, bytes] : files) {
    WriteFile(content + "/" + name, bytes);
    contentBytes += bytes.size();
  }
  const std::string work = root / "work";
  const std::string pack = std::string(CR_MKWORK_PATH) + " '" + work + "' '" + program + "' '" + content + "'";
  ASSERT_EQ(std::system(pack.c_str()), 0);

  const std::string programBytes = ReadFile(program);
  const std::string workBytes = ReadFile(work);
  // The sum allows no padding: a 12-byte header, 12 bytes of directory per file, the contents, and
  // a 12-byte trailer. For these six files that is 12 + 72 + 12 = 96 bytes beyond program and
  // content.
  ASSERT_EQ(workBytes.size(), programBytes.size() + 12 + 12 * files.size() + contentBytes + 12);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole executables.
  EXPECT_TRUE(workBytes.compare(0, programBytes.size(), programBytes) == 0);
  // The trailer points right behind the program, and the header repeats it.
  const std::string trailer = workBytes.substr(workBytes.size() - 12);
  EXPECT_EQ(trailer.substr(0, 2), "VQ");
  EXPECT_EQ(workBytes.substr(programBytes.size(), 12), trailer);

  struct stat st;
  ASSERT_EQ(stat(work.c_str(), &st), 0);
  // The packer has to leave the work executable by its owner, otherwise the run below could not
  // start it.
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  // Without arguments the packer prints its usage and ends with status 2.
  const std::string run = "'" + work + "' > '" + (root / "out") + "' 2>&1";
  const int status = std::system(run.c_str());
  // WEXITSTATUS has a meaning only after a normal exit. A shell that cannot start the file reports
  // 126 or 127, so 2 points to the program itself, and the usage text confirms it.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_TRUE(ReadFile(root / "out").starts_with("usage: mkwork")) << ReadFile(root / "out");

  std::string folder;
  ASSERT_TRUE(ExtractAppendedArchive(work, folder));
  EXPECT_TRUE(box.shown.empty());
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) {
    names.push_back(name);
    EXPECT_EQ(ReadFile(folder + "/" + name), bytes) << name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(FolderNames(folder), names);
  EXPECT_TRUE(RemoveExtractFolder(folder));
  EXPECT_TRUE(FolderNames(tmp.path()).empty());
}

// Damages one valid archive in a different way per row. The checks have to come before the
// temporary folder is created, so a rejected archive shows one box and leaves nothing on disk.
TEST_F(AppendedArchiveTest, DamagedArchiveFailsWithItsCodeAndMakesNoFolder) {
  ArchiveBuilder b("program image bytes");
  b.Add("JV", 0, "document");
  b.Add("DV", 0, "[Viewer]\nName=x\n");
  const std::string good = b.Build();
  // Header and trailer share one 12-byte layout: two magic characters, a 16-bit count at 2, the
  // archive size at 4 and the archive's offset in the file at 8. The size runs from the header up
  // to the trailer, without the trailer itself.
  const std::size_t header = b.HeaderPos();
  const std::size_t trailer = good.size() - 12;
  const uint32_t fileSize = static_cast<uint32_t>(good.size());
  // Patches a field in both copies, so that header and trailer agree on the hostile value.
  auto both32 = [&](std::size_t field, uint32_t v) {
    // Captures by copy, because field and v are parameters that no longer exist when the row is
    // run.
    return [=](std::string& w) {
      PutLE32(w, header + field, v);
      PutLE32(w, w.size() - 12 + field, v);
    };
  };
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    unsigned code;
  };
  // 0xF310 means that no trailer was recognised at the end of the file. 0xF320 means that one was
  // found, but the header differs from it or its numbers do not fit the file. In the last row a
  // size of 12 covers the header alone, while two entries need 12 + 24 = 36 bytes.
  const Case cases[] = {
      {"no archive at all", [](std::string& w) { w = "a program without an archive behind it"; }, 0xF310},
      {"shorter than a trailer", [](std::string& w) { w = "VQ\x01"; }, 0xF310},
      {"empty file", [](std::string& w) { w.clear(); }, 0xF310},
      {"trailer magic", [&](std::string& w) { w[trailer] = 'W'; }, 0xF310},
      {"header magic", [&](std::string& w) { w[header + 1] = 'X'; }, 0xF320},
      {"header count", [&](std::string& w) { PutLE16(w, header + 2, 1); }, 0xF320},
      {"header size", [&](std::string& w) { PutLE32(w, header + 4, b.ArchiveSize() - 1); }, 0xF320},
      {"trailer offset", [&](std::string& w) { PutLE32(w, trailer + 8, 1); }, 0xF320},
      {"offset beyond the file", both32(8, fileSize + 100), 0xF320},
      {"offset at the trailer", both32(8, fileSize - 12), 0xF320},
      {"size beyond the file", both32(4, fileSize * 2), 0xF320},
      {"size reaching into the trailer", both32(4, b.ArchiveSize() + 1), 0xF320},
      {"offset plus size wrapping 32 bits",
       [&](std::string& w) {
         // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would look like an end well inside
         // the file, so the range check must not rely on a wrapped sum.
         both32(8, 0xFFFFFFF0u)(w);
         both32(4, 0x20)(w);
       },
       0xF320},
      {"huge count",
       [&](std::string& w) {
         // A directory of 65,535 entries would need 12 + 12 * 65,535 = 786,432 bytes, far more
         // than this archive has.
         PutLE16(w, header + 2, 0xFFFF);
         PutLE16(w, trailer + 2, 0xFFFF);
       },
       0xF320},
      {"size smaller than the directory", both32(4, 12), 0xF320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row damages a fresh copy, so changes do not add up from row to row.
    std::string work = good;
    c.damage(work);
    const std::string path = root / "work";
    WriteFile(path, work);
    box.shown.clear();
    std::string folder;
    EXPECT_FALSE(ExtractAppendedArchive(path, folder));
    EXPECT_TRUE(folder.empty());
    // Must be fatal, since the lines below index the first box.
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, BoxText(kDamagedText, c.code));
    EXPECT_EQ(box.shown[0].caption, "アーカイブエラー");
    EXPECT_EQ(box.shown[0].style, platform::kMbOk | platform::kMbIconError);
    EXPECT_TRUE(FolderNames(tmp.path()).empty());
  }
}

TEST_F(AppendedArchiveTest, ProgramFileThatCannotBeOpened) {
  // A named pipe is refused at once rather than waited on.
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
  // On Linux a directory can be opened for reading, so a successful open alone does not show that
  // the path is a program file. All three paths must end in the same message.
  for (const std::string& path : {root / "missing", root.path(), root / "pipe"}) {
    box.shown.clear();
    std::string folder;
    EXPECT_FALSE(ExtractAppendedArchive(path, folder)) << path;
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, BoxText("ビューワーファイルをオープンできません", 0xF300));
  }
  EXPECT_TRUE(FolderNames(tmp.path()).empty());
}

TEST_F(AppendedArchiveTest, ArchiveBufferThatCannotBeAllocated) {
  ArchiveBuilder b;
  b.Add("JV", 0, std::string(1000, 'd'));
  WriteFile(root / "work", b.Build());
  const uint32_t size = b.ArchiveSize();
  // Refuses requests of at least the archive's size and lets smaller ones through, so that the
  // failure lands on the archive buffer and not on some small allocation before it.
  CrScopedAllocFailure fail([size](std::size_t bytes) { return bytes >= size; });
  std::string folder;
  EXPECT_FALSE(ExtractAppendedArchive(root / "work", folder));
  EXPECT_EQ(BoxCodes(), std::vector<unsigned>{0xF330});
  EXPECT_EQ(box.shown.at(0).text, BoxText("メモリ不足のためにファイルが開けません", 0xF330));
  EXPECT_TRUE(FolderNames(tmp.path()).empty());
}

// An entry that cannot be written costs only itself: it gets a box, the others are still
// extracted, and the call succeeds.
TEST_F(AppendedArchiveTest, BadEntriesAreReportedAndSkipped) {
  ArchiveBuilder b;
  const std::string document = "the document bytes";
  b.Add("JV", 0, document);                // 0
  b.Add("XV", 3, "unlisted code");         // 1: no name
  b.Add("PV", 0, "first pose");            // 2: index 0 is pose1
  b.AddRaw("AV", 0, 4, 0x10000000);        // 3: beyond the archive
  // 200 + 0xFFFFFFFF wraps to 199 in 32 bits, an end that would seem to lie within the archive.
  b.AddRaw("AV", 1, 0xFFFFFFFFu, 200);     // 4: size wraps past the end
  b.AddRaw("AV", 2, 12, 0);                // 5: the header, not data
  b.AddRaw("AV", 3, 4, 12 + 12 * 3);       // 6: inside the directory
  // Data begin at 12 + 12 * 11 = 144, so this names offset 148, the eight bytes "document" inside
  // entry 0. Sharing is allowed as long as the total to write fits the stored data: here at most
  // 58 bytes against 63. The 13 bytes of the unwritten entry 1 provide that room.
  b.AddRaw("TV", 4, 8, 12 + 12 * 11 + 4);  // 7: shares bytes with entry 0 (of 11 entries)
  b.Add("PV", 0, "second pose 1");         // 8: same file as entry 2, replaces it
  // File numbers are the index plus one. For 0xFFFF that is 65536, which needs more than 16 bits;
  // in 16 bits it would wrap to 0.
  b.Add("AV", 0xFFFF, "");                 // 9: highest index, empty
  b.Add("DV", 0, "[Viewer]\n");            // 10
  // Guards the offsets written out by hand above. Adding or removing an entry moves the data, and
  // entry 7 would then name other bytes.
  ASSERT_EQ(b.DataStart(), 12u + 12 * 11);
  WriteFile(root / "work", b.Build());

  std::string folder;
  ASSERT_TRUE(ExtractAppendedArchive(root / "work", folder));
  // An entry's code is 0xF400 plus its position in the directory, so these are entries 1, 3, 4, 5
  // and 6, in directory order.
  EXPECT_EQ(BoxCodes(), (std::vector<unsigned>{0xF401, 0xF403, 0xF404, 0xF405, 0xF406}));
  for (const auto& s : box.shown) EXPECT_TRUE(s.text.starts_with(kEntryText)) << s.text;
  const std::vector<std::string> names = {"anime65536.qxw", "data.qxt", "data5.JPG", "def.txt", "pose1.qxw"};
  EXPECT_EQ(FolderNames(folder), names);
  EXPECT_EQ(ReadFile(folder + "/data.qxt"), document);
  EXPECT_EQ(ReadFile(folder + "/data5.JPG"), document.substr(4, 8));
  EXPECT_EQ(ReadFile(folder + "/pose1.qxw"), "second pose 1");
  EXPECT_EQ(ReadFile(folder + "/anime65536.qxw"), "");
  EXPECT_TRUE(RemoveExtractFolder(folder));
  EXPECT_TRUE(FolderNames(tmp.path()).empty());
}

// The sizes of all entries to be written are added up before anything is created. If the sum
// exceeds the bytes stored behind the directory, the archive is refused as a whole instead of
// being extracted in part.
TEST_F(AppendedArchiveTest, EntriesThatWriteMoreThanTheArchiveHoldsAreRefusedWhole) {
  const char* const kTooMuchText = "ファイルが開けません\n展開するデータがアーカイブの大きさを超えています";
  struct Case {
    const char* name;
    std::function<void(ArchiveBuilder&)> fill;
    bool refused;
  };
  const Case cases[] = {
      // An 80 kB work whose 2,000 texture entries all name one 51 kB block: 100 MB.
      {"one block named 2,000 times",
       [](ArchiveBuilder& b) {
         // One JV and 2,000 TV entries put the data at 12 + 12 * 2,001 = 24,024. All of them name
         // the same 52,224 bytes, so extraction would write 104,500,224.
         const uint32_t dataStart = 12 + 12 * 2001;
         b.Add("JV", 0, std::string(51 * 1024, 'j'));
         for (uint16_t i = 0; i < 2000; ++i) b.AddRaw("TV", i, 51 * 1024, dataStart);
       },
       true},
      // Two entries sharing bytes may still write as much as the data holds, and no more.
      {"shared bytes up to the data's size",
       [](ArchiveBuilder& b) {
         b.Add("JV", 0, std::string(100, 'j'));
         // A size of 0 keeps the total at exactly the 100 stored bytes, which is still accepted.
         b.AddRaw("TV", 0, 0, 12 + 12 * 3);
         b.Add("DV", 0, "");
       },
       false},
      {"one byte more",
       [](ArchiveBuilder& b) {
         b.Add("JV", 0, std::string(100, 'j'));
         // Makes the total 101 against 100 stored bytes, the smallest excess that must be refused.
         b.AddRaw("TV", 0, 1, 12 + 12 * 3);
         b.Add("DV", 0, "");
       },
       true},
      // Only what would be written counts: entries after the end of the directory, without a
      // name or outside the archive are not written.
      {"overlaps that are never written",
       [](ArchiveBuilder& b) {
         b.Add("JV", 0, std::string(100, 'j'));
         b.AddRaw("XV", 0, 100, 12 + 12 * 5);
         b.AddRaw("TV", 0, 100, 0x7FFFFFFF);
         // The explicit length is needed: a view made from the bare literal would end at its first
         // zero byte and be empty. This code closes the directory, so the entry after it is not
         // reached. Counting any one of the three 100-byte extras would bring the total to 200 and
         // refuse the archive.
         b.Add(std::string_view("\0\0", 2), 0, "");
         b.AddRaw("TV", 1, 100, 12 + 12 * 5);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveBuilder b;
    c.fill(b);
    const std::string work = b.Build();
    WriteFile(root / "work", work);
    box.shown.clear();
    std::string folder;
    EXPECT_EQ(ExtractAppendedArchive(root / "work", folder), !c.refused);
    if (c.refused) {
      EXPECT_TRUE(folder.empty());
      ASSERT_EQ(box.shown.size(), 1u);
      EXPECT_EQ(box.shown[0].text, BoxText(kTooMuchText, 0xF340));
      EXPECT_EQ(box.shown[0].caption, "アーカイブエラー");
      EXPECT_TRUE(FolderNames(tmp.path()).empty()) << "nothing is written";
      continue;
    }
    // Entries without a name or outside the archive may still raise boxes of their own, with codes
    // from 0xF400 up. A lower code would mean that the archive as a whole was rejected.
    for (const unsigned code : BoxCodes()) EXPECT_GE(code, 0xF400u);
    EXPECT_EQ(ReadFile(folder + "/data.qxt"), std::string(100, 'j'));
    EXPECT_TRUE(RemoveExtractFolder(folder));
  }
}

TEST_F(AppendedArchiveTest, DirectoryEndsAtTheFirstEmptyCode) {
  struct Case {
    const char* name;
    std::function<void(ArchiveBuilder&)> fill;
    std::vector<std::string> files;
  };
  // What follows the empty code is neither extracted nor reported, although its bytes are in the
  // archive. An archive with nothing to extract is still a success and yields an empty folder,
  // which the caller has to remove.
  const Case cases[] = {
      {"second entry empty",
       [](ArchiveBuilder& b) {
         b.Add("JV", 0, "doc");
         b.Add(std::string_view("\0\0", 2), 0, "");
         b.Add("PV", 0, "pose");
       },
       {"data.qxt"}},
      {"first entry empty",
       [](ArchiveBuilder& b) {
         b.Add(std::string_view("\0\0", 2), 0, "");
         b.Add("JV", 0, "doc");
       },
       {}},
      {"no entries", [](ArchiveBuilder&) {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveBuilder b;
    c.fill(b);
    WriteFile(root / "work", b.Build());
    std::string folder;
    ASSERT_TRUE(ExtractAppendedArchive(root / "work", folder));
    EXPECT_TRUE(box.shown.empty());
    EXPECT_EQ(FolderNames(folder), c.files);
    EXPECT_TRUE(RemoveExtractFolder(folder));
  }
}

TEST_F(AppendedArchiveTest, GivenFolderIsUsedAsItIs) {
  ArchiveBuilder b;
  b.Add("DV", 0, "def");
  b.Add("JV", 0, "document");
  b.Add("PV", 0, "pose");
  WriteFile(root / "work", b.Build());
  const std::string given = root / "content";
  std::filesystem::create_directory(given);
  // What the folder held under the entries' names is replaced, and a link there is
  // replaced too, never written through to the file outside.
  WriteFile(given + "/def.txt", "old def");
  WriteFile(root / "outside", "must survive");
  std::filesystem::create_symlink(root / "outside", given + "/data.qxt");
  // This link points to nothing. Opening it for writing would create the target outside the
  // folder, so the link itself has to be replaced.
  std::filesystem::create_symlink(root / "nothing-yet", given + "/pose1.qxw");
  std::string folder = given + "/";
  ASSERT_TRUE(ExtractAppendedArchive(root / "work", folder));
  EXPECT_TRUE(box.shown.empty());
  // The caller's spelling comes back unchanged, trailing slash included.
  EXPECT_EQ(folder, given + "/");
  EXPECT_EQ(ReadFile(given + "/def.txt"), "def");
  EXPECT_FALSE(std::filesystem::is_symlink(given + "/data.qxt"));
  EXPECT_EQ(ReadFile(given + "/data.qxt"), "document");
  EXPECT_FALSE(std::filesystem::is_symlink(given + "/pose1.qxw"));
  EXPECT_EQ(ReadFile(given + "/pose1.qxw"), "pose");
  EXPECT_EQ(ReadFile(root / "outside"), "must survive");
  EXPECT_FALSE(std::filesystem::exists(root / "nothing-yet"));
  EXPECT_TRUE(FolderNames(tmp.path()).empty());
}

TEST_F(AppendedArchiveTest, TemporaryFolderFailures) {
  struct Case {
    const char* name;
    std::string tmpdir;
    const char* text;
    unsigned code;
  };
  // 0xF000 reports that TMPDIR does not give a usable directory, 0xF002 that the directory is
  // there but no folder could be made in it. /proc serves for the latter because not even root can
  // create folders there. The 5,000-character path exceeds the 4,096-byte limit Linux sets for
  // paths.
  const Case cases[] = {
      {"directory missing", root / "missing", "テンポラリフォルダの取得に失敗しました", 0xF000},
      {"a file, not a directory", root / "file", "テンポラリフォルダの取得に失敗しました", 0xF000},
      {"directory that takes no new folder", "/proc", "テンポラリフォルダの作成に失敗しました", 0xF002},
      {"path too long for a folder", "/" + std::string(5000, 'a'), "テンポラリフォルダの取得に失敗しました", 0xF000},
  };
  WriteFile(root / "file", "x");
  ArchiveBuilder b;
  b.Add("JV", 0, "doc");
  WriteFile(root / "work", b.Build());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("TMPDIR", c.tmpdir);
    box.shown.clear();
    EXPECT_EQ(MakeTempFolder(), "");
    std::string folder;
    EXPECT_FALSE(ExtractAppendedArchive(root / "work", folder));
    EXPECT_TRUE(folder.empty());
    // One box comes from the direct MakeTempFolder call and one from the extraction, which needs a
    // temporary folder too and must fail in the same way.
    ASSERT_EQ(box.shown.size(), 2u);
    for (const auto& s : box.shown) EXPECT_EQ(s.text, BoxText(c.text, c.code));
  }
}

TEST_F(AppendedArchiveTest, TemporaryFoldersAreNewAndPrivate) {
  const std::string a = MakeTempFolder();
  const std::string b = MakeTempFolder();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(FolderNames(tmp.path()).size(), 2u);
  {
    // Without TMPDIR the folder goes to /tmp, outside the fixture's own folders, so the test has
    // to remove it itself.
    ScopedEnv unset("TMPDIR", std::nullopt);
    const std::string c = MakeTempFolder();
    ASSERT_FALSE(c.empty());
    EXPECT_TRUE(c.starts_with("/tmp/zep")) << c;
    EXPECT_TRUE(RemoveExtractFolder(c));
  }
  EXPECT_TRUE(box.shown.empty());
}

TEST_F(AppendedArchiveTest, OnlyTmpFoldersAreRemoved) {
  struct Case {
    const char* name;
    const char* passed;  // as given to RemoveExtractFolder, relative to root
    bool removed;
  };
  // The name must end in exactly .tmp. Trailing slashes are ignored, but .TMP does not match, and
  // neither does .tmp followed by something else.
  const Case cases[] = {
      {"w.tmp", "w.tmp", true},  {"x.tmp", "x.tmp//", true},        {"y", "y", false},
      {"z.TMP", "z.TMP", false}, {"v.tmp.bak", "v.tmp.bak", false},
  };
  WriteFile(root / "outside", "must survive");
  for (const Case& c : cases) {
    const std::string folder = root / c.name;
    std::filesystem::create_directory(folder);
    WriteFile(folder + "/data.qxt", "x");
    // A link inside the folder goes, the file it points to stays.
    std::filesystem::create_symlink(root / "outside", folder + "/link");
    EXPECT_EQ(RemoveExtractFolder(root / c.passed), c.removed) << c.name;
    EXPECT_EQ(std::filesystem::exists(folder), !c.removed) << c.name;
  }
  EXPECT_EQ(ReadFile(root / "outside"), "must survive");
}

TEST_F(AppendedArchiveTest, ProgramFilePathNamesTheRunningProgram) {
  const std::string path = ProgramFilePath();
  EXPECT_TRUE(path.starts_with("/")) << path;
  // Tied to the name of the test executable; renaming that target means changing this line as
  // well.
  EXPECT_EQ(std::filesystem::path(path).filename(), "test_viewer");
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

}  // namespace
