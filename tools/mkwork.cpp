// mkwork OUT PROGRAM FOLDER
//
// Builds a work: a copy of the viewer program file PROGRAM followed by the archive of the
// content in FOLDER and the trailer that points to it, written to OUT with PROGRAM's mode.
//
// FOLDER holds def.txt, and def.txt says what goes in: the document data.qxt, the pose
// files pose1.qxw ... up to [Viewer] PoseNumber, the key-pose files anime1.qxw ... up to
// [Animation] Number, def.txt itself, button.bmp when [Viewer] ButtonImage is "true", and
// every JPEG picture data<N>.jpg (N from 1, no leading zeros, so that the viewer extracts
// each under the name it came from). Names are matched without regard to case. A file that
// def.txt asks for and the folder lacks is an error; other files are left out with a note.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "viewer/AppendedArchive.h"
#include "viewer/DefTxt.h"

namespace {

// Entry indices are 16-bit and a file's number is its index + 1.
constexpr int32_t kMaxNumber = 65536;

struct Content {
  ArchiveEntry entry;
  std::string path;
};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "mkwork: %s\n", what.c_str());
  return 1;
}

// The regular files of a content folder by their lower-case names. Two files whose names
// differ only in case would both claim one entry: that is refused when the entry is asked
// for.
class Folder {
 public:
  bool Open(const std::string& path) {
    path_ = path;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    while (dirent* d = readdir(dir)) {
      const std::string name = d->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (stat((path + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "mkwork: left out %s/%s (not a file)\n", path.c_str(), name.c_str());
        continue;
      }
      files_[Lower(name)].push_back(name);
    }
    closedir(dir);
    return true;
  }

  // Finds the file of lower-case name; false with a message when it is missing or named twice.
  bool Take(const std::string& lowerName, std::string& path, std::string& error) {
    const auto it = files_.find(lowerName);
    if (it == files_.end()) {
      error = "the content folder has no " + lowerName;
      return false;
    }
    if (it->second.size() > 1) {
      error = "two files give the same entry: " + it->second[0] + " and " + it->second[1];
      return false;
    }
    taken_.insert(lowerName);
    path = path_ + "/" + it->second[0];
    return true;
  }

  // The numbers N of the files prefix<N>suffix (lower case), in increasing order.
  std::vector<int32_t> Numbered(const std::string& prefix, const std::string& suffix) const {
    std::vector<int32_t> numbers;
    for (const auto& [name, names] : files_) {
      if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        continue;
      const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
      if (digits.size() > 5 || digits[0] == '0' ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      const int32_t number = std::stoi(digits);
      if (number <= kMaxNumber) numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  void NoteLeftOut() const {
    for (const auto& [name, names] : files_) {
      if (taken_.count(name) != 0) continue;
      for (const std::string& n : names) std::fprintf(stderr, "mkwork: left out %s/%s\n", path_.c_str(), n.c_str());
    }
  }

 private:
  std::string path_;
  std::map<std::string, std::vector<std::string>> files_;
  std::set<std::string> taken_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mkwork OUT PROGRAM FOLDER\n");
    return 2;
  }
  const std::string out = argv[1], program = argv[2], folderPath = argv[3];

  struct stat programStat, outStat;
  if (stat(program.c_str(), &programStat) != 0 || !S_ISREG(programStat.st_mode))
    return Fail("cannot read program file " + program);
  if (stat(out.c_str(), &outStat) == 0 && outStat.st_dev == programStat.st_dev && outStat.st_ino == programStat.st_ino)
    return Fail("OUT and PROGRAM are the same file");

  Folder folder;
  if (!folder.Open(folderPath)) return Fail("cannot open content folder " + folderPath);

  std::vector<Content> contents;
  std::string error;
  auto take = [&](const std::array<uint8_t, 2>& code, uint16_t index) {
    Content c;
    c.entry.code = code;
    c.entry.index = index;
    if (!folder.Take(Lower(ArchiveEntryFileName(code, index)), c.path, error)) return false;
    contents.push_back(c);
    return true;
  };

  std::string defPath;
  if (!folder.Take("def.txt", defPath, error)) return Fail(error);
  const DefTxt def = ReadDefTxt(defPath);
  if (def.poseNumber > kMaxNumber || def.animationNumber > kMaxNumber)
    return Fail("def.txt counts more files than an archive can carry");

  if (!take(kArchiveCodeDocument, 0)) return Fail(error);
  if (!take(kArchiveCodeDefTxt, 0)) return Fail(error);
  if (def.buttonImage && !take(kArchiveCodeButton, 0)) return Fail(error);
  for (int32_t n = 1; n <= def.poseNumber; ++n)
    if (!take(kArchiveCodePose, static_cast<uint16_t>(n - 1))) return Fail(error);
  for (int32_t n = 1; n <= def.animationNumber; ++n)
    if (!take(kArchiveCodeAnime, static_cast<uint16_t>(n - 1))) return Fail(error);
  for (int32_t n : folder.Numbered("data", ".jpg"))
    if (!take(kArchiveCodeTexture, static_cast<uint16_t>(n - 1))) return Fail(error);
  folder.NoteLeftOut();
  if (contents.size() > 0xFFFF) return Fail("too many content files");

  std::vector<uint8_t> programBytes;
  if (!ReadFile(program, programBytes)) return Fail("cannot read program file " + program);

  // Archive: header, directory, then the files' data one after the other.
  const uint64_t directoryEnd = kArchiveTrailerSize + contents.size() * kArchiveEntrySize;
  std::vector<uint8_t> data;
  for (Content& c : contents) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(c.path, bytes)) return Fail("cannot read " + c.path);
    const uint64_t offset = directoryEnd + data.size();
    if (offset + bytes.size() > 0xFFFFFFFFu) return Fail("content does not fit the archive's 32-bit sizes");
    c.entry.offset = static_cast<uint32_t>(offset);
    c.entry.size = static_cast<uint32_t>(bytes.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  const uint64_t archiveSize = directoryEnd + data.size();
  if (programBytes.size() > 0xFFFFFFFFu || archiveSize > 0xFFFFFFFFu)
    return Fail("the work does not fit the archive's 32-bit offsets");

  ArchiveTrailer trailer;
  trailer.magic = kArchiveMagic;
  trailer.count = static_cast<uint16_t>(contents.size());
  trailer.size = static_cast<uint32_t>(archiveSize);
  trailer.offset = static_cast<uint32_t>(programBytes.size());
  uint8_t record[kArchiveTrailerSize];
  EncodeArchiveTrailer(trailer, record);

  std::vector<uint8_t> work = std::move(programBytes);
  work.insert(work.end(), record, record + sizeof record);
  for (const Content& c : contents) {
    uint8_t entry[kArchiveEntrySize];
    EncodeArchiveEntry(c.entry, entry);
    work.insert(work.end(), entry, entry + sizeof entry);
  }
  work.insert(work.end(), data.begin(), data.end());
  work.insert(work.end(), record, record + sizeof record);

  FILE* f = std::fopen(out.c_str(), "wb");
  if (f == nullptr) return Fail("cannot write " + out + ": " + std::strerror(errno));
  const bool written = std::fwrite(work.data(), 1, work.size(), f) == work.size();
  if (std::fclose(f) != 0 || !written) return Fail("cannot write " + out);
  chmod(out.c_str(), programStat.st_mode & 07777);
  return 0;
}
