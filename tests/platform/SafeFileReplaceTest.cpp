// Saving through SafeFileReplace: what each kind of target becomes, a write that fails,
// a save killed half way and two saves at the same time in one folder.
#include "platform/SafeFileReplace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using platform::SafeFileReplace;
using Failure = SafeFileReplace::Failure;

// A fresh folder for one test or case, deleted with all its content at the end of the scope.
// Copying is ruled out because the first copy destroyed would delete the folder under the other.
class SaveFolder {
 public:
  SaveFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "crsave-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so pattern holds the real folder name
    // afterwards and has to be a writable buffer.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~SaveFolder() {
    std::error_code ec;
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  SaveFolder(const SaveFolder&) = delete;
  SaveFolder& operator=(const SaveFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty string, so this alone cannot tell a missing file
// from an empty one.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Store(const std::string& path, const std::string& bytes, mode_t mode) {
  // The stream is a temporary object that ends with this statement, so the bytes are flushed and
  // the file is closed before chmod. Setting the mode explicitly makes it exact, whatever the
  // umask took away at creation.
  std::ofstream(path, std::ios::binary) << bytes;
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path);
}

// The save temporaries in folder and below.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  // Subfolders are searched too, because a save through a link may work in the folder of the
  // link's target. Links to folders are not followed, so the walk stays inside the test's folder.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (SafeFileReplace::IsSaveTemporaryName(e.path().filename().string())) found.push_back(e.path().string());
  return found;
}

// write may take fewer bytes than asked, so the loop goes on from the count already done and
// retries when a signal interrupted it. On an error errno is left as write set it, and callers
// hand it to FailWrite.
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One whole save of bytes to path; the failure it met.
Failure Save(const std::string& path, const std::string& bytes) {
  SafeFileReplace save;
  const int fd = save.Begin(path);
  if (fd < 0) return save.Failed();
  if (!WriteAll(fd, bytes)) {
    // The bytes are written outside the SafeFileReplace object, so it has to be told of the error.
    // Commit is then skipped.
    save.FailWrite(errno);
    return save.Failed();
  }
  // The result is not needed here: Failed gives the reason, and kNone stands for success.
  save.Commit();
  return save.Failed();
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. stat follows
// links, so a link reports its target's mode, and a missing file gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The umask is shared by the whole process, so the old value is kept and put back even when a test
// leaves early.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

TEST(SafeFileReplaceTest, EachKindOfTargetIsReplacedOrRefusedAsItShouldBe) {
  // Fixes the mode expected of newly made files: 0666 without the 022 bits is 0644, as in the
  // absent and dangling cases. Targets that exist keep their own mode instead.
  const ScopedUmask mask(022);
  struct Case {
    const char* what;
    const char* path;                             // saved to, in the folder
    std::function<void(const SaveFolder&)> make;  // what is there before
    Failure failure;                              // what the save answers
    const char* written;                          // the file that gets the content
    mode_t mode;                                  // its mode afterwards
    std::vector<const char*> links;               // names that stay symbolic links
  };
  auto regular = [](const char* name, mode_t mode) {
    // Captures by copy, because the returned function runs after name and mode of this call are
    // gone.
    return [=](const SaveFolder& f) { Store(f / name, "old", mode); };
  };
  // A null written marks a target that must be refused. The other cases name the file that ends up
  // with the content, which for links is the file at the end of the chain and not the path saved
  // to.
  const Case cases[] = {
      {"absent", "new", [](const SaveFolder&) {}, Failure::kNone, "new", 0644, {}},
      {"regular 0600", "doc", regular("doc", 0600), Failure::kNone, "doc", 0600, {}},
      {"regular 0640", "doc", regular("doc", 0640), Failure::kNone, "doc", 0640, {}},
      {"symbolic link",
       "link",
       [](const SaveFolder& f) {
         Store(f / "real", "old", 0640);
         ASSERT_EQ(symlink("real", (f / "link").c_str()), 0);
       },
       Failure::kNone,
       "real",
       0640,
       {"link"}},
      {"chain of relative and absolute links",
       "a",
       [](const SaveFolder& f) {
         std::filesystem::create_directory(f / "sub");
         Store(f / "real", "old", 0600);
         // a -> sub/b -> (from sub) ../c -> absolute real
         ASSERT_EQ(symlink("sub/b", (f / "a").c_str()), 0);
         ASSERT_EQ(symlink("../c", (f / "sub/b").c_str()), 0);
         ASSERT_EQ(symlink((f / "real").c_str(), (f / "c").c_str()), 0);
       },
       Failure::kNone,
       "real",
       0600,
       {"a", "sub/b", "c"}},
      {"link into another folder",
       "link",
       [](const SaveFolder& f) {
         std::filesystem::create_directory(f / "elsewhere");
         Store(f / "elsewhere/real", "old", 0640);
         ASSERT_EQ(symlink("elsewhere/real", (f / "link").c_str()), 0);
       },
       Failure::kNone,
       "elsewhere/real",
       0640,
       {"link"}},
      {"dangling link: the file it names is made",
       "dangling",
       [](const SaveFolder& f) { ASSERT_EQ(symlink("made", (f / "dangling").c_str()), 0); },
       Failure::kNone,
       "made",
       0644,
       {"dangling"}},
      {"folder",
       "dir",
       [](const SaveFolder& f) { std::filesystem::create_directory(f / "dir"); },
       Failure::kNotRegularFile,
       nullptr,
       0,
       {}},
      {"link to a folder",
       "dlink",
       [](const SaveFolder& f) {
         std::filesystem::create_directory(f / "dir");
         ASSERT_EQ(symlink("dir", (f / "dlink").c_str()), 0);
       },
       Failure::kNotRegularFile,
       nullptr,
       0,
       {"dlink"}},
      {"named pipe",
       "fifo",
       [](const SaveFolder& f) { ASSERT_EQ(mkfifo((f / "fifo").c_str(), 0600), 0); },
       Failure::kNotRegularFile,
       nullptr,
       0,
       {}},
      {"link to a character device",
       "null",
       [](const SaveFolder& f) { ASSERT_EQ(symlink("/dev/null", (f / "null").c_str()), 0); },
       Failure::kNotRegularFile,
       nullptr,
       0,
       {"null"}},
      {"loop of links",
       "loop1",
       [](const SaveFolder& f) {
         // Each link names the other, so there is no final file whose type could be judged. That
         // is why kCannotCreate is expected here and not kNotRegularFile.
         ASSERT_EQ(symlink("loop2", (f / "loop1").c_str()), 0);
         ASSERT_EQ(symlink("loop1", (f / "loop2").c_str()), 0);
       },
       Failure::kCannotCreate,
       nullptr,
       0,
       {"loop1", "loop2"}},
      {"missing folder", "no/such/doc", [](const SaveFolder&) {}, Failure::kCannotCreate, nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SaveFolder folder;
    c.make(folder);
    // symlink_status looks at the name itself and not at what it points to, so a refused link must
    // still be a link afterwards. For the missing folder the type is "not found" both times, which
    // shows that nothing was created.
    const auto before = std::filesystem::symlink_status(folder / c.path).type();
    EXPECT_EQ(Save(folder / c.path, "new content"), c.failure);
    for (const char* link : c.links) EXPECT_TRUE(std::filesystem::is_symlink(folder / link)) << link;
    if (c.written) {
      EXPECT_EQ(Contents(folder / c.written), "new content");
      EXPECT_EQ(ModeOf(folder / c.written), c.mode);
      EXPECT_FALSE(std::filesystem::is_symlink(folder / c.written));
    } else {
      EXPECT_EQ(std::filesystem::symlink_status(folder / c.path).type(), before) << "a refused target is untouched";
    }
    // Holds for accepted and refused targets alike: no outcome may leave a temporary behind.
    EXPECT_EQ(Temporaries(folder.path()), std::vector<std::string>{});
  }
  // One case above saved through a link to this device. With enough rights a wrong replacement
  // could have turned it into a regular file for the whole system.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  // Straight at a device: refused before anything is made beside it.
  SafeFileReplace device;
  EXPECT_LT(device.Begin("/dev/null"), 0);
  EXPECT_EQ(device.Failed(), Failure::kNotRegularFile);
  EXPECT_NE(device.Message().find("not a regular file"), std::string::npos) << device.Message();
}

TEST(SafeFileReplaceTest, HardLinksAllSeeTheNewContent) {
  SaveFolder folder;
  // With 5000 bytes here and 5 in the new content, a copy without truncation would leave "short"
  // followed by 4995 old bytes.
  Store(folder / "one", std::string(5000, 'o'), 0640);
  ASSERT_EQ(link((folder / "one").c_str(), (folder / "two").c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat((folder / "one").c_str(), &before), 0);
  // Shorter than before: the old tail must not survive the copy in place.
  EXPECT_EQ(Save(folder / "two", "short"), Failure::kNone);
  EXPECT_EQ(Contents(folder / "one"), "short");
  EXPECT_EQ(Contents(folder / "two"), "short");
  struct stat after;
  ASSERT_EQ(stat((folder / "two").c_str(), &after), 0);
  // Renaming a new file over "two" would give it another inode and leave "one" with the old
  // content. The same inode and a link count of 2 show that the existing file was rewritten.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(Temporaries(folder.path()), std::vector<std::string>{});
}

TEST(SafeFileReplaceTest, AWriteThatFailsSaysSoAndLeavesTheOldFile) {
  // A file-size limit of 4 KiB, in a child process so that the limit stays there.
  for (const bool hardLinked : {false, true}) {
    SCOPED_TRACE(hardLinked);
    SaveFolder folder;
    Store(folder / "doc", "old content", 0600);
    if (hardLinked) {
      // A second name selects the path that copies into the existing file. Even there a failed
      // write must not have touched the old content.
      ASSERT_EQ(link((folder / "doc").c_str(), (folder / "other").c_str()), 0);
    }
    auto limited = [&] {
      // The default action of SIGXFSZ ends the process. With the signal ignored, write returns
      // EFBIG instead and the failure can be examined.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      SafeFileReplace save;
      const int fd = save.Begin(folder / "doc");
      if (fd < 0) std::_Exit(1);
      // 64 KiB cannot fit under the 4096 byte limit, so success here means that the limit did not
      // work. Each exit code names a different step, and 3 is the one the parent expects.
      if (WriteAll(fd, std::string(64 * 1024, 'x'))) std::_Exit(2);
      save.FailWrite(errno);
      const std::string message = save.Message();
      std::fprintf(stderr, "%s\n", message.c_str());
      // _Exit runs no destructors, so the child does not delete the folder that the parent still
      // checks. It also means that the temporary must already be gone after FailWrite, without
      // help from the destructor of save.
      std::_Exit(save.Failed() == Failure::kWriteFailed && save.OsError() == EFBIG ? 3 : 4);
    };
    EXPECT_EXIT(limited(), testing::ExitedWithCode(3), "writing '.*doc' failed: File too large");
    EXPECT_EQ(Contents(folder / "doc"), "old content");
    EXPECT_EQ(Temporaries(folder.path()), std::vector<std::string>{});
  }
}

// A child that begins a save into folder, writes part of it, reports its temporary's path
// on report and waits for a byte on go; then it finishes writing and commits. Its exit
// status is 0 when the commit succeeded.
pid_t StartStalledSave(const std::string& target, int report, int go) {
  // The parent returns at once with the child's id, or -1 if fork failed. The child leaves through
  // _Exit on every path, so it does not return into the test and does not run the parent's
  // SaveFolder destructor.
  const pid_t child = fork();
  if (child != 0) return child;
  SafeFileReplace save;
  const int fd = save.Begin(target);
  if (fd < 0 || !WriteAll(fd, "first half, ")) std::_Exit(1);
  // The newline ends the path for ReadLine. The report goes out after the first half is written,
  // so a parent that has the line knows that the temporary exists and holds part of the content.
  const std::string temporary = save.TemporaryPath() + "\n";
  if (!WriteAll(report, temporary)) std::_Exit(1);
  char byte;
  if (read(go, &byte, 1) != 1) std::_Exit(1);
  if (!WriteAll(fd, "second half")) std::_Exit(1);
  std::_Exit(save.Commit() ? 0 : 1);
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe. End of file
// or an error also ends the line, with whatever has come so far.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(SafeFileReplaceTest, AKilledSavesTemporaryGoesAtTheNextSaveIntoItsFolder) {
  SaveFolder folder;
  Store(folder / "doc", "old content", 0600);
  // Files that only look like temporaries, or are not this user's kind of file, stay.
  const std::vector<std::string> bystanders = {".doc.crsave-0123456789ABCDEF", "doc.crsave-0123456789abcdef",
                                               ".doc.crsave-0123456789abcde", "doc.XXXXXX", "notes.txt"};
  // The first three names each miss the form in one way: capital hex digits, no leading dot, 15
  // digits instead of 16.
  for (const std::string& name : bystanders) Store(folder / name, "keep", 0600);
  // This name has none of those faults, yet it is a symbolic link and not a regular file, so a
  // matching name alone must not get an entry deleted.
  ASSERT_EQ(symlink("notes.txt", (folder / ".x.crsave-00000000000000ff").c_str()), 0);

  int report[2], go[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = StartStalledSave(folder / "doc", report[1], go[0]);
  ASSERT_GT(child, 0);
  const std::string temporary = ReadLine(report[0]);
  ASSERT_TRUE(SafeFileReplace::IsSaveTemporaryName(std::filesystem::path(temporary).filename().string())) << temporary;
  ASSERT_TRUE(std::filesystem::exists(temporary));
  // SIGKILL cannot be caught, so the child gets no chance to clean up after itself.
  kill(child, SIGKILL);
  int status = 0;
  // Waiting makes sure that the child is gone before the next save, which then meets an abandoned
  // temporary and not one still in use.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(std::filesystem::exists(temporary)) << "a killed save leaves its temporary";
  EXPECT_EQ(Contents(folder / "doc"), "old content");

  // The next save of any file of that folder takes it away; the bystanders stay.
  EXPECT_EQ(Save(folder / "other", "x"), Failure::kNone);
  EXPECT_FALSE(std::filesystem::exists(temporary));
  for (const std::string& name : bystanders) EXPECT_EQ(Contents(folder / name), "keep") << name;
  EXPECT_TRUE(std::filesystem::is_symlink(folder / ".x.crsave-00000000000000ff"));
  EXPECT_EQ(Contents(folder / "doc"), "old content");
  close(report[0]);
  close(report[1]);
  close(go[0]);
  close(go[1]);
}

TEST(SafeFileReplaceTest, SavesAtTheSameTimeKeepEachOthersTemporaries) {
  SaveFolder folder;
  int report[2], go[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(go), 0);
  // Another process is half way through saving "doc".
  const pid_t child = StartStalledSave(folder / "doc", report[1], go[0]);
  ASSERT_GT(child, 0);
  const std::string temporary = ReadLine(report[0]);
  ASSERT_TRUE(std::filesystem::exists(temporary));

  // Saves of this process into the same folder, one of them still open while the next
  // begins, clear nothing that is being written.
  SafeFileReplace open;
  const int fd = open.Begin(folder / "mine");
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "mine"));
  // This save begins and ends while two others are open, one in the child and one in this process.
  // Their temporaries must be told apart from the abandoned one of the previous test, since both
  // lie in the folder being saved to.
  EXPECT_EQ(Save(folder / "other", "other"), Failure::kNone);
  EXPECT_TRUE(std::filesystem::exists(temporary));
  EXPECT_TRUE(std::filesystem::exists(open.TemporaryPath()));
  EXPECT_TRUE(open.Commit());
  EXPECT_EQ(Contents(folder / "mine"), "mine");

  // The other process finishes its save.
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  // The file is read after the child has exited, and exit status 0 says that its Commit succeeded.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Both halves show that the part written before the other saves survived them.
  EXPECT_EQ(Contents(folder / "doc"), "first half, second half");
  EXPECT_EQ(Temporaries(folder.path()), std::vector<std::string>{});
  close(report[0]);
  close(report[1]);
  close(go[0]);
  close(go[1]);
}

}  // namespace
