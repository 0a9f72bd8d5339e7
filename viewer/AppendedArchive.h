#pragma once
// The work's content travels in an archive appended behind the viewer's own program file.
// The last 12 bytes of the file (the trailer) point to the archive; the archive starts with
// a copy of the trailer (the header), then a directory of 12-byte entries, then the entry
// data. All integers are little-endian. At start the viewer extracts every entry into a
// fresh temporary folder under a fixed name, loads from there and deletes the folder again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Trailer and header: magic "VQ", entry count, archive size (header and directory
// included), file offset of the archive's header.
struct ArchiveTrailer {
  std::array<uint8_t, 2> magic{};
  uint16_t count = 0;
  uint32_t size = 0;
  uint32_t offset = 0;

  bool operator==(const ArchiveTrailer&) const = default;
};

// Directory entry: two-letter code (first letter in the first byte), index, size of the
// entry's data and its offset from the start of the archive. A code of 0 ends the directory.
struct ArchiveEntry {
  std::array<uint8_t, 2> code{};
  uint16_t index = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
};

inline constexpr std::size_t kArchiveTrailerSize = 12;
inline constexpr std::size_t kArchiveEntrySize = 12;
inline constexpr std::array<uint8_t, 2> kArchiveMagic = {'V', 'Q'};

// Entry codes and the content they carry.
inline constexpr std::array<uint8_t, 2> kArchiveCodeDocument = {'J', 'V'};  // data.qxt
inline constexpr std::array<uint8_t, 2> kArchiveCodePose = {'P', 'V'};      // pose%d.qxw
inline constexpr std::array<uint8_t, 2> kArchiveCodeAnime = {'A', 'V'};     // anime%d.qxw
inline constexpr std::array<uint8_t, 2> kArchiveCodeDefTxt = {'D', 'V'};    // def.txt
inline constexpr std::array<uint8_t, 2> kArchiveCodeButton = {'B', 'V'};    // button.bmp
inline constexpr std::array<uint8_t, 2> kArchiveCodeTexture = {'T', 'V'};   // data%d.JPG

// Error codes shown with the archive's message boxes.
enum ArchiveErrorCode : uint32_t {
  kArchiveErrTempDirNotFound = 0xF000,
  kArchiveErrTempNameNotMade = 0xF001,
  kArchiveErrTempFolderNotCreated = 0xF002,
  kArchiveErrNotOpened = 0xF300,
  kArchiveErrBadTrailer = 0xF310,
  kArchiveErrBadHeader = 0xF320,
  kArchiveErrNoMemory = 0xF330,
  kArchiveErrTooMuchData = 0xF340,      // the entries together hold more than the archive's data
  kArchiveErrEntryNotWritten = 0xF400,  // plus the entry's position in the directory
};

void EncodeArchiveTrailer(const ArchiveTrailer& trailer, uint8_t out[kArchiveTrailerSize]);
ArchiveTrailer DecodeArchiveTrailer(const uint8_t in[kArchiveTrailerSize]);
void EncodeArchiveEntry(const ArchiveEntry& entry, uint8_t out[kArchiveEntrySize]);
ArchiveEntry DecodeArchiveEntry(const uint8_t in[kArchiveEntrySize]);

// The file name (without folder) that an entry is extracted to: "data.qxt", "pose%d.qxw"
// with %d = index + 1, and so on. Built from the code and the number only, so that no entry
// can name a file outside the folder. Empty for a code that carries no known content.
std::string ArchiveEntryFileName(const std::array<uint8_t, 2>& code, uint16_t index);

// The path of the running program's own file; empty when the system cannot tell.
std::string ProgramFilePath();

// Reads the archive appended to programPath and writes each entry into folder. When folder
// is empty a new temporary folder is made first and its path stored there. Every failure
// shows its archive error box; an entry that cannot be written is reported and skipped.
// Returns false when the archive could not be read or the folder not made: the viewer
// cannot start and closes. Entries may share data, but all that is written together is at
// most the archive's data: an archive whose entries would write more (the same block
// named over and over) is refused whole, before any folder is made or file written.
bool ExtractAppendedArchive(const std::string& programPath, std::string& folder);

// Makes a new, private folder "zep<unique>.tmp" in the user's temporary directory
// ($TMPDIR, else /tmp) and returns its path; empty after its error box.
std::string MakeTempFolder();

// Deletes folder and the files in it, but only when its name ends in ".tmp": a content
// folder the user named is never touched.
bool RemoveExtractFolder(const std::string& folder);

// Deletes every file in folder (not its subfolders), then the folder itself.
bool DeleteFolderTree(const std::string& folder);

// Shows text followed by " [0x%.4x]" with code, caption "アーカイブエラー", error icon.
void ArchiveErrorBox(const std::string& text, uint32_t code);
