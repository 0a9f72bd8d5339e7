// mkwork OUT PROGRAM FOLDER
//
// Builds a work: a copy of the viewer program file PROGRAM followed by the archive of the
// content in FOLDER and the trailer that points to it, written to OUT with PROGRAM's mode.
// Content files are recognised by name without regard to case: data.qxt, def.txt,
// button.bmp, pose<N>.qxw, anime<N>.qxw and data<N>.jpg (N from 1, no leading zeros, so
// that the viewer extracts each under the name it came from). Other files are left out
// with a note.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "viewer/AppendedArchive.h"

namespace {

struct Content {
  ArchiveEntry entry;
  std::string path;
  std::string name;
};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The entry a content file becomes; false for a file that is not content.
bool EntryFor(const std::string& fileName, ArchiveEntry& entry) {
  const std::string name = Lower(fileName);
  struct Fixed { const char* name; std::array<uint8_t, 2> code; };
  const Fixed fixed[] = {{"data.qxt", kArchiveCodeDocument}, {"def.txt", kArchiveCodeDefTxt},
                         {"button.bmp", kArchiveCodeButton}};
  for (const Fixed& f : fixed) {
    if (name == f.name) {
      entry.code = f.code;
      entry.index = 0;
      return true;
    }
  }
  struct Numbered { const char* prefix; const char* suffix; std::array<uint8_t, 2> code; };
  const Numbered numbered[] = {{"pose", ".qxw", kArchiveCodePose}, {"anime", ".qxw", kArchiveCodeAnime},
                               {"data", ".jpg", kArchiveCodeTexture}};
  for (const Numbered& n : numbered) {
    const std::size_t p = std::strlen(n.prefix), s = std::strlen(n.suffix);
    if (name.size() <= p + s || name.compare(0, p, n.prefix) != 0 ||
        name.compare(name.size() - s, s, n.suffix) != 0)
      continue;
    const std::string digits = name.substr(p, name.size() - p - s);
    if (digits.size() > 5 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const unsigned long number = std::stoul(digits);
    if (number < 1 || number > 65536) continue;
    entry.code = n.code;
    entry.index = static_cast<uint16_t>(number - 1);
    // The viewer extracts the entry under this name: it must be the file's own.
    return Lower(ArchiveEntryFileName(entry.code, entry.index)) == name;
  }
  return false;
}

int CodeRank(const std::array<uint8_t, 2>& code) {
  const std::array<uint8_t, 2> order[] = {kArchiveCodeDocument, kArchiveCodeDefTxt, kArchiveCodeButton,
                                          kArchiveCodePose, kArchiveCodeAnime, kArchiveCodeTexture};
  for (int i = 0; i < 6; ++i)
    if (order[i] == code) return i;
  return 6;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mkwork OUT PROGRAM FOLDER\n");
    return 2;
  }
  const std::string out = argv[1], program = argv[2], folder = argv[3];

  struct stat programStat, outStat;
  if (stat(program.c_str(), &programStat) != 0 || !S_ISREG(programStat.st_mode))
    return Fail("cannot read program file " + program);
  if (stat(out.c_str(), &outStat) == 0 && outStat.st_dev == programStat.st_dev && outStat.st_ino == programStat.st_ino)
    return Fail("OUT and PROGRAM are the same file");

  std::vector<Content> contents;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return Fail("cannot open content folder " + folder);
  while (dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    Content c;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !EntryFor(name, c.entry)) {
      std::fprintf(stderr, "mkwork: left out %s (not content)\n", path.c_str());
      continue;
    }
    c.path = path;
    c.name = name;
    contents.push_back(c);
  }
  closedir(dir);

  std::sort(contents.begin(), contents.end(), [](const Content& a, const Content& b) {
    const int ra = CodeRank(a.entry.code), rb = CodeRank(b.entry.code);
    return ra != rb ? ra < rb : a.entry.index < b.entry.index;
  });
  for (std::size_t i = 1; i < contents.size(); ++i) {
    if (contents[i].entry.code == contents[i - 1].entry.code && contents[i].entry.index == contents[i - 1].entry.index)
      return Fail("two files give the same entry: " + contents[i - 1].name + " and " + contents[i].name);
  }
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
