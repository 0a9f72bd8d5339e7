// make_seeds OUTDIR
//
// Writes the seed corpus of every fuzz target into OUTDIR/<target>/, each seed built in code
// by the test builders and written by the project's own writers (documents, poses, the
// settings store, JPEG files) or laid out byte by byte from the format (the work container
// through ArchiveBuilder, .bmp pictures, def.txt, feature lists, the file-kind probe's
// inputs), so that nothing binary is kept without the code that made it, and into
// OUTDIR/editing-documents the documents the editing target starts from. Exit status 0
// when every seed was written.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/image/CrJpeg.h"
#include "fuzz/EditingSeeds.h"
#include "fuzz/SampleWork.h"
#include "platform/Registry.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/FlatJpeg.h"
#include "tools/ToolSupport.h"
#include "viewer/ViewHolder.h"

namespace fs = std::filesystem;

namespace {

bool failed = false;

void Check(bool ok, const fs::path& path) {
  if (!ok) {
    std::fprintf(stderr, "make_seeds: %s not written\n", path.c_str());
    failed = true;
  }
}

void Store(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  Check(static_cast<bool>(out), path);
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void LE16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void LE32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A .bmp file: file header, 40-byte information header, colour table of `colours` greys,
// then bits as given.
std::string Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t colours,
                const std::string& pixelBits) {
  std::string info;
  LE32(info, 40);
  LE32(info, static_cast<uint32_t>(width));
  LE32(info, static_cast<uint32_t>(height));
  LE16(info, 1);
  LE16(info, bits);
  LE32(info, compression);
  LE32(info, static_cast<uint32_t>(pixelBits.size()));
  LE32(info, 2835);
  LE32(info, 2835);
  LE32(info, colours);
  LE32(info, 0);
  for (uint32_t i = 0; i < colours; ++i) {
    const char g = static_cast<char>(colours > 1 ? i * 255 / (colours - 1) : 0);
    info += {g, static_cast<char>(255 - g), g, 0};
  }
  std::string file = "BM";
  LE32(file, static_cast<uint32_t>(14 + info.size() + pixelBits.size()));
  LE32(file, 0);
  LE32(file, static_cast<uint32_t>(14 + info.size()));
  return file + info + pixelBits;
}

void DocumentSeeds(const fs::path& dir) {
  // Character 0 with a texture kept at its size, character 1 without one, and one
  // document whose texture is resized when read.
  for (const int32_t character : {0, 1}) {
    for (const int32_t version : {-1, -2, -5, -6, -10}) {
      const fs::path path = dir / ("c" + std::to_string(character) + "v" + std::to_string(-version) + ".qxt");
      Check(WriteSampleDocument(path, character, version, character == 0 ? 64 : 0), path);
    }
  }
  Check(WriteSampleDocument(dir / "resized.qxt", 1, -5, 4), dir / "resized.qxt");
}

void PoseSeeds(const fs::path& dir) {
  for (const int32_t character : {0, 1}) {
    const fs::path path = dir / ("pose" + std::to_string(character + 1) + ".qxw");
    Check(WriteSamplePose(path, character), path);
  }
}

void ArchiveSeeds(const fs::path& dir, const fs::path& documents, const fs::path& poses) {
  const std::string document = Contents(documents / "c1v5.qxt");
  const std::string pose = Contents(poses / "pose1.qxw");
  const std::string def = "[Viewer]\r\nName=Sample\r\nPoseNumber=1\r\n[Animation]\r\nNumber=1\r\nanime1=3\r\n";
  std::vector<uint8_t> jpeg = FlatGreyJpeg(16, 8);
  ArchiveBuilder whole;
  whole.Add("JV", 0, document);
  whole.Add("DV", 0, def);
  whole.Add("PV", 0, pose);
  whole.Add("AV", 0, pose);
  whole.Add("TV", 0, std::string(jpeg.begin(), jpeg.end()));
  Store(dir / "whole.work", whole.Build());
  // Two entries over the same bytes, as a packer that shares data writes them.
  ArchiveBuilder shared;
  const std::size_t first = shared.Add("PV", 0, pose);
  (void)first;
  shared.AddRaw("PV", 1, static_cast<uint32_t>(pose.size()), shared.DataStart());
  Store(dir / "shared.work", shared.Build());
  Store(dir / "empty.work", ArchiveBuilder().Build());
}

void DefTxtSeeds(const fs::path& dir) {
  Store(dir / "utf8.txt",
        "\xEF\xBB\xBF[Viewer]\nName = \"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\"\nCopyright=(c) 2020\n"
        "URL=https://example.com/\nPoseNumber=0x3\nFPS=0b1010\nButtonImage=true\n"
        "[Animation]\nNumber=2\nanime1=-5\nanime2=0o777\n");
  // "テスト" in Shift-JIS, a backslash kept as 0x5C, and a key without "=".
  Store(dir / "sjis.txt",
        "[viewer]\r\nname=\x83\x65\x83\x58\x83\x67\\\r\nfps\r\n; comment\r\n[ANIMATION]\r\nANIME1=201\r\n");
}

void RegistrySeeds(const fs::path& dir) {
  const fs::path path = dir / "registry";
  platform::RegistryStore store(path.string());
  const bool ok = store.Update([](platform::RegistryTree& tree) {
    platform::RegistryKey* key = tree.Create("Software\\Morvane\\Viewer\\Sample");
    platform::RegistryKey* other = tree.Create("Software\\Other");
    if (!key || !other) return false;
    key->SetDword("Left", 300);
    key->SetDword("Top", 0xFFFFFFFFu);
    key->SetString("Title", "\xE3\x83\x86 a\\b \"q\"\ttab");
    other->SetString("", "default value");
    return true;
  });
  Check(ok, path);
  fs::remove(path.string() + ".lock");  // the store's lock file is no seed
}

void JpegSeeds(const fs::path& dir) {
  const auto storeBytes = [&](const char* name, const std::vector<uint8_t>& bytes) {
    Store(dir / name, std::string(bytes.begin(), bytes.end()));
  };
  storeBytes("flat16x8.jpg", FlatGreyJpeg(16, 8));
  storeBytes("flat-cut.jpg", FlatGreyJpeg(64, 64, 10));
  for (const auto& [w, h] : {std::pair{8, 8}, std::pair{17, 9}}) {
    std::vector<uint8_t> rgb(static_cast<std::size_t>(w * h * 3));
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37);
    const fs::path path = dir / ("colour" + std::to_string(w) + "x" + std::to_string(h) + ".jpg");
    Check(CrWriteJpegFile(path.c_str(), w, h, rgb.data(), 90), path);
  }
}

void BmpSeeds(const fs::path& dir) {
  // 3 x 2 pixels of 24 bits, rows padded to 12 bytes.
  Store(dir / "rgb24.bmp", Bmp(3, 2, 24, 0, 0,
                               std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\0\0\0"
                                           "\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\0\0\0",
                                           24)));
  Store(dir / "pal8.bmp", Bmp(2, 2, 8, 0, 4, std::string("\x00\x01\0\0\x02\x03\0\0", 8)));
  Store(dir / "mono1.bmp", Bmp(9, 1, 1, 0, 2, std::string("\xAA\x80\0\0", 4)));
  // RLE8: a run, end of line, an absolute run, a move, end of bitmap.
  Store(dir / "rle8.bmp",
        Bmp(4, 3, 8, 1, 4, std::string("\x04\x01\x00\x00\x00\x03\x01\x02\x03\x00\x00\x02\x01\x01\x00\x01", 16)));
  // RLE4: runs of alternating nibbles, an absolute run of 4, end of bitmap.
  Store(dir / "rle4.bmp", Bmp(4, 2, 4, 2, 16, std::string("\x04\x12\x00\x00\x00\x04\x34\x56\x00\x01", 10)));
}

// Button pictures: the strip is the top-left 160 x 128 pixels of a picture at least that
// large, at any depth; one a pixel too narrow falls back to the built-in faces.
void ToolStripSeeds(const fs::path& dir) {
  auto rows = [](int32_t width, int32_t height, int32_t bits) {
    const int32_t rowBytes = ((width * bits + 31) / 32) * 4;
    std::string pixels(static_cast<std::size_t>(rowBytes) * height, '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7 % 251);
    return pixels;
  };
  Store(dir / "rgb24.bmp", Bmp(160, 128, 24, 0, 0, rows(160, 128, 24)));
  Store(dir / "pal8.bmp", Bmp(170, 130, 8, 0, 256, rows(170, 130, 8)));
  Store(dir / "pal4.bmp", Bmp(160, 128, 4, 0, 16, rows(160, 128, 4)));
  Store(dir / "narrow.bmp", Bmp(159, 128, 24, 0, 0, rows(159, 128, 24)));
  // RLE8: every row one run of 160 pixels, then end of line; end of bitmap.
  std::string rle;
  for (int32_t y = 0; y < 128; ++y) rle += std::string{'\xA0', static_cast<char>(y), '\0', '\0'};
  rle += std::string("\0\x01", 2);
  Store(dir / "rle8.bmp", Bmp(160, 128, 8, 1, 256, rle));
}

void FeatureSeeds(const fs::path& dir) {
  Store(dir / "crlf.txt", "5\r\n1\r\n2\r\n12\r\n65535\r\n-1\r\n\r\n7\r\n0\r\n0\r\n");
  Store(dir / "lf.txt", "12 wrist\n0\n0\n  9x\n300\n70000\n\n109\n1\n1\n0\n2\n3\n");
}

// A probe input is a byte that chooses the file's name (fuzz_filekind's table: 0 .qxt,
// 2 .dxf, 3 .lwo, 8 no extension), then the file.
void FileKindSeeds(const fs::path& dir, const fs::path& documents) {
  const std::string document = Contents(documents / "c1v5.qxt");
  const std::string swapped = Contents(documents / "c1v6.qxt");
  Store(dir / "document.qxt", std::string(1, 0) + document);
  Store(dir / "prefixed", std::string(1, 8) + std::string(128, 'p') + document);
  Store(dir / "swapped", std::string(1, 8) + swapped);
  Store(dir / "empty.qxt", std::string(1, 0));
  Store(dir / "dxf", std::string(1, 8) + "999\nmade by hand\n  0\r\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n");
  Store(dir / "lwob", std::string(1, 8) + std::string("FORM\0\0\0\x04LWOB", 12));
  Store(dir / "lwo2.lwo", std::string(1, 3) + std::string("FORM\0\0\0\x04LWO2", 12));
  Store(dir / "zep", std::string(1, 8) + std::string(128, 0) + "ZEPA4\n");
}

void ViewSeeds(const fs::path& dir) {
  for (const uint8_t swapped : {0, 1}) {
    const fs::path list = dir / "list.tmp";
    try {
      CrQFile file(list.c_str(), kCrFileCreateWrite);
      file.swapMiddle = swapped;
      ViewHolder views(nullptr);
      views.WriteViews(&file);
      file.FlushAndClose();
    } catch (const CrFileException&) {
      Check(false, list);
    }
    CrClearError();
    Store(dir / (swapped ? "swapped.views" : "plain.views"),
          std::string(1, static_cast<char>(swapped)) + Contents(list));
    fs::remove(list);
  }
}

// The byte that chooses the named operation in an editing input.
char StepByte(const char* name) {
  const std::vector<const doccmd::Operation*> operations = EditingOperations();
  for (size_t i = 0; i < operations.size(); ++i)
    if (std::string(operations[i]->name) == name) return static_cast<char>(i);
  std::fprintf(stderr, "make_seeds: no editing operation %s\n", name);
  failed = true;
  return 0;
}

// Editing inputs: for each seed document, no steps (the document as read must save and
// read again), and a few short edits whose argument bytes follow fuzz_editing's reading
// (an integer byte b below 200 is b % 10 - 1, a decimal byte below 48 picks from its list:
// 1 is "1", 4 is "2", 14 is "1e308"; a path byte picks the object at b % count, depth
// first from /0). The documents themselves go to documentsDir, named as the breach
// reports name them, for doccmd to run the steps on.
void EditingSeeds(const fs::path& dir, const fs::path& documentsDir) {
  const std::string selectAll = {StepByte("SetAllSelected"), 2};
  const std::string selectFirst = {StepByte("SelectObjects"), 1, 0};
  const std::vector<std::pair<const char*, std::string>> edits = {
      {"none", ""},
      {"delete", selectAll + StepByte("DeleteSelection")},
      {"cut-paste", selectAll + StepByte("CutSelection") + StepByte("PasteFromCopyBuffer")},
      {"scale-undo", selectFirst + std::string{StepByte("ScaleSelectedObjects"), 4, 1, 1, StepByte("UndoLastStep")}},
      {"duplicate", selectFirst + std::string{StepByte("DuplicateSelected"), 1, 4, 0, 0}},
      {"faces", std::string{StepByte("SelectElements"), 1, 2, 1, 0, 0, StepByte("DeleteSelection")}},
      // Steps undone at once (an odd byte after the arguments): undo must give back every
      // list in its old order and every object where it stood.
      {"delete-undo", selectAll + std::string{StepByte("DeleteSelection"), 1}},
      {"faces-undo", std::string{StepByte("SelectElements"), 1, 2, 1, 0, 2, 3, 5, StepByte("DeleteSelection"), 1}},
      {"extrude-undo",
       std::string{StepByte("SelectElements"), 1, 2, 1, 0, 1, 1, StepByte("ExtrudeSelection"), 2, 3, 1}},
      {"move-undo", selectFirst + std::string{StepByte("MoveSelection"), 1, 4, 1, 1}},
      // The whole document simplified and saved with its step open: a morph target's
      // entries of vertices taken away name none.
      {"simplify", std::string{StepByte("DispatchMeshCommand"), 0x47, 0x28, 0x52}},
      {"scale-uniform-undo", selectFirst + std::string{StepByte("ScaleSelectedObjectsUniform"), 0, 0, 0, 4, 1}},
      {"mirror-off-undo", std::string{StepByte("SetMirrorFlag"), 1, 1}},
      {"divide-undo", std::string{StepByte("DivideWholeMesh"), 5, 8, 1}},
  };
  for (int32_t k = 0; k < kEditingSeedKinds; ++k) {
    const auto kind = static_cast<EditingSeed>(k);
    const fs::path document = documentsDir / (std::string(EditingSeedName(kind)) + ".qxt");
    Check(WriteEditingSeed(document.string(), kind), document);
    for (const auto& [name, steps] : edits)
      Store(dir / (std::string(EditingSeedName(kind)) + "-" + name), std::string(1, static_cast<char>(k)) + steps);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
    return 64;
  }
  const ViewerEngineSetup engine;
  const fs::path out = argv[1];
  for (const char* target : {"document", "pose", "archive", "deftxt", "registry", "jpeg", "bmp", "views", "features",
                             "filekind", "toolstrip", "editing", "editing-documents"})
    fs::create_directories(out / target);
  DocumentSeeds(out / "document");
  PoseSeeds(out / "pose");
  ArchiveSeeds(out / "archive", out / "document", out / "pose");
  DefTxtSeeds(out / "deftxt");
  RegistrySeeds(out / "registry");
  JpegSeeds(out / "jpeg");
  BmpSeeds(out / "bmp");
  ToolStripSeeds(out / "toolstrip");
  ViewSeeds(out / "views");
  FeatureSeeds(out / "features");
  FileKindSeeds(out / "filekind", out / "document");
  EditingSeeds(out / "editing", out / "editing-documents");
  return failed ? 1 : 0;
}
