#include "engine/document/CrQFileKind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMShader.h"
#include "tests/support/StreamFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Truncated(Bytes b, size_t dropped) {
  b.resize(b.size() - dropped);
  return b;
}

// Two 32-bit words in plain big-endian order.
Bytes Words(int32_t first, int32_t second) { return RecordBytes().I32(first).I32(second).bytes(); }

// A version word followed by the document object's kind (5) in the swapped integer order
// of versions -4 and -6.
Bytes SwappedDocument(int32_t version) { return Cat(RecordBytes().I32(version).bytes(), {5, 0, 0, 0}); }

// The 128-byte block some documents carry in front of them.
Bytes Prefixed(const Bytes& b) { return Cat(Bytes(128, 0xAB), b); }

// A LightWave container: "FORM", a size, the form type, then a chunk name.
Bytes Form(const char* type, const char* container = "FORM") {
  return Cat(Cat(Cat(Text(container), {0, 0, 0, 0x10}), Text(type)), Text("TAGS"));
}

constexpr int32_t kAnyPosition = -1;

struct Case {
  const char* name;  // the name handed to the detection, not the stored file's name
  Bytes bytes;
  int32_t kind;
  int32_t position;  // where the stream must be left, or kAnyPosition
};

const Case kCases[] = {
    // The extension alone decides.
    {"model.dxf", {}, kCrFileKindDxf, kAnyPosition},
    {"MODEL.DXF", Text("not a drawing"), kCrFileKindDxf, kAnyPosition},
    {"m.zep", {}, kCrFileKindZep, kAnyPosition},
    {"m.obj", Words(-5, 5), kCrFileKindObj, kAnyPosition},
    {"m.qxw", {}, kCrFileKindPose, kAnyPosition},
    {"m.Qxv", {}, kCrFileKindAnimation, kAnyPosition},
    // .lwo: the form type at bytes 8..11 picks the layout.
    {"m.lwo", Form("LWO2"), kCrFileKindLwo2, kAnyPosition},
    {"m.lwo", Form("LWOB"), kCrFileKindLwob, kAnyPosition},
    {"m.LWO", Truncated(Form("LWO2"), 5), kCrFileKindLwob, kAnyPosition},  // "LWO" and nothing more
    {"m.lwo", {}, kCrFileKindLwob, kAnyPosition},
    // Documents by name: the signature at 0 or behind the prefix.
    {"doc.QXT", Words(-5, 5), kCrFileKindDocument, 0},
    {"doc.qxs", Cat(Words(-1, 5), Bytes(300, 7)), kCrFileKindDocument, 0},
    {"doc.qxt", Prefixed(Words(-5, 5)), kCrFileKindDocument, 128},
    {"doc.qxt", {}, kCrFileKindDocument, kAnyPosition},
    {"doc.qxt", Truncated(Words(-5, 5), 1), kCrFileKindUnknown, kAnyPosition},
    {"doc.qxt", Truncated(Prefixed(Words(-5, 5)), 1), kCrFileKindUnknown, kAnyPosition},
    {"doc.qxt", Text("  0\nSECTION\n  2\nENTITIES\n"), kCrFileKindDxf, kAnyPosition},
    {"doc.qxt", SwappedDocument(-4), kCrFileKindSwappedDocument, 0},
    // Documents by content.
    {"doc.bin", Words(-99, 5), kCrFileKindDocument, 0},
    {"doc.bin", Prefixed(Words(-5, 5)), kCrFileKindDocument, 128},
    {"doc.bin", Words(-100, 5), kCrFileKindUnknown, kAnyPosition},
    {"doc.bin", Words(0, 5), kCrFileKindUnknown, kAnyPosition},
    {"doc.bin", Words(-5, 6), kCrFileKindUnknown, kAnyPosition},
    {"doc.bin", SwappedDocument(-6), kCrFileKindSwappedDocument, 0},
    {"doc.bin", SwappedDocument(-5), kCrFileKindUnknown, kAnyPosition},
    {"doc.bin", SwappedDocument(-8), kCrFileKindUnknown, kAnyPosition},
    {"doc.bin", {}, kCrFileKindUnknown, kAnyPosition},
    // The older model format, at 0 or behind the prefix; the stream stays after six bytes.
    {"m.bin", Text("ZEPA4\nrest"), kCrFileKindZep, 6},
    {"m.bin", Text("ZEPA4"), kCrFileKindZep, kAnyPosition},
    {"m.bin", Prefixed(Text("ZEPA4 ")), kCrFileKindZep, 134},
    {"m.bin", Text("ZEPA"), kCrFileKindUnknown, kAnyPosition},
    {"m.bin", Text("zepa4 "), kCrFileKindUnknown, kAnyPosition},
    {"m.bin", Prefixed(Text("ZEPA")), kCrFileKindUnknown, kAnyPosition},
    // DXF text, after any number of comment pairs, with either line ending.
    {"m.txt", Text("999\nmade by hand\n999\nsecond\n999\nthird\n  0\nSECTION\n  2\nHEADER\n"), kCrFileKindDxf,
     kAnyPosition},
    {"m.txt", Text("  0\r\nSECTION\r\n"), kCrFileKindDxf, kAnyPosition},
    {"m.txt", Text("0\nSECTIONS"), kCrFileKindDxf, kAnyPosition},
    {"m.txt", Text("0\nHEADER\n"), kCrFileKindUnknown, kAnyPosition},
    {"m.txt", Text("1\nSECTION\n"), kCrFileKindUnknown, kAnyPosition},
    {"m.txt", Text("999\nonly a comment\n"), kCrFileKindUnknown, kAnyPosition},
    {"m.txt", Text("999\n"), kCrFileKindUnknown, kAnyPosition},
    {"m.txt", Text("0\n"), kCrFileKindUnknown, kAnyPosition},
    // LightWave by content: only the older layout is recognised.
    {"m.bin", Form("LWOB"), kCrFileKindLwob, kAnyPosition},
    {"m.bin", Form("LWO2"), kCrFileKindUnknown, kAnyPosition},
    {"m.bin", Truncated(Form("LWOB"), 5), kCrFileKindUnknown, kAnyPosition},
    {"m.bin", Form("LWOB", "FORX"), kCrFileKindUnknown, kAnyPosition},
    // How the extension is taken from names and paths.
    {"dxfmodel", {}, kCrFileKindDxf, kAnyPosition},  // no ".": the first three characters
    {"ob", Words(-5, 5), kCrFileKindDocument, 0},
    // A folder's name is no extension, with or without a "." in it.
    {"obj/chair", Words(-5, 5), kCrFileKindDocument, 0},
    {"zep\\chair", Words(-5, 5), kCrFileKindDocument, 0},
    {"v1.dxf/chair", {}, kCrFileKindUnknown, kAnyPosition},
    {"C:\\models\\chair.OBJ", {}, kCrFileKindObj, kAnyPosition},
    {"backup.qxt.bin", Prefixed(Words(-5, 5)), kCrFileKindDocument, 128},
    {"trailing.", Words(-5, 5), kCrFileKindDocument, 0},
};

TEST(CrQFileKindTest, DetectsEachKindFromNameAndLeadingBytes) {
  StreamFiles files;
  int index = 0;
  for (const Case& c : kCases) {
    const std::string stored = "case" + std::to_string(index++);
    files.Store(stored, c.bytes);
    auto file = files.Open(stored);
    const std::string label = std::string(c.name) + " (" + stored + ")";
    EXPECT_EQ(CrDetectFileKind(file.get(), c.name), c.kind) << label;
    if (c.position != kAnyPosition) {
      uint32_t position = 0;
      file->GetPosition(&position);
      EXPECT_EQ(position, static_cast<uint32_t>(c.position)) << label;
    }
  }
}

TEST(CrQFileKindTest, UnreadableFilesAreOfNoKind) {
  StreamFiles files;
  // A folder opens for reading but cannot be read.
  std::filesystem::create_directory(files.PathOf("folder.qxt"));
  for (const char* name : {"folder.qxt", "folder.lwo", "folder.bin"}) {
    CrQFile folder(files.PathOf("folder.qxt").c_str(), kCrFileRead);
    EXPECT_EQ(CrDetectFileKind(&folder, name), kCrFileKindUnknown) << name;
  }
  // A stream without a file: it has no length, which must not pass for an empty document.
  CrQFile none(CrQFile::OnHandle{});
  EXPECT_EQ(CrDetectFileKind(&none, "doc.qxt"), kCrFileKindUnknown);
}

// A material with a 2 x 2 picture.
std::unique_ptr<CrMShader> PictureMaterial(int32_t id) {
  auto texture = std::make_unique<CrMShader>();
  texture->SetId(id);
  texture->imageWidth = texture->imageHeight = 2;
  texture->pixels = static_cast<uint8_t*>(CrAlloc(16));
  for (int i = 0; i < 16; ++i) texture->pixels[i] = static_cast<uint8_t>(40 + i);
  return texture;
}

TEST(CrQFileKindTest, EachTextureFileKindWritesItsPictureBesideTheDocument) {
  StreamFiles files;
  files.Store("doc.qxt", {});
  auto owner = files.Open("doc.qxt");
  auto texture = PictureMaterial(3);
  CrClearError();
  struct Case {
    int32_t kind;
    const char* name;
    size_t size;
    std::vector<uint8_t> lead;
  };
  const Case cases[] = {{kCrFileKindPPM, "doc3.ppm", 11 + 2 * 2 * 3, {'P', '6', ' ', '2', ' ', '2', ' '}},
                        {kCrFileKindTGA, "doc3.tga", 18 + 2 * 2 * 4, {0, 0, 2}},
                        {kCrFileKindBMP, "doc.bmp", 54 + 1024 + 2 * 4, {'B', 'M'}}};
  for (const Case& c : cases) {
    std::string name = "stale";
    EXPECT_TRUE(CrOpenTextureFile(*owner, texture.get(), c.kind, &name)) << c.kind;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(gEngine.errorState, 0);
    const std::vector<uint8_t> bytes = files.Contents(c.name);
    ASSERT_EQ(bytes.size(), c.size) << c.name;
    EXPECT_TRUE(std::equal(c.lead.begin(), c.lead.end(), bytes.begin())) << c.name;
  }
  // A save that writes through a temporary file names the pictures after the document.
  files.Store("save.tmp", {});
  auto saving = files.Open("save.tmp");
  saving->SetNamedAs(files.PathOf("work.qxt"));
  std::string name;
  EXPECT_TRUE(CrOpenTextureFile(*saving, texture.get(), kCrFileKindTGA, &name));
  EXPECT_EQ(name, "work3.tga");
  EXPECT_EQ(files.Contents("work3.tga").size(), 18u + 16u);
}

TEST(CrQFileKindTest, ATextureFileThatCannotBeWrittenThrowsAndLeavesTheOldOne) {
  StreamFiles files;
  files.Store("doc.qxt", {});
  auto owner = files.Open("doc.qxt");
  auto texture = PictureMaterial(4);
  // The picture's name is taken by a folder: the finished picture cannot replace it.
  std::filesystem::create_directory(files.PathOf("doc4.tga"));
  std::string name = "stale";
  EXPECT_THROW(CrOpenTextureFile(*owner, texture.get(), kCrFileKindTGA, &name), CrFileException);
  EXPECT_EQ(name, "");
  EXPECT_TRUE(std::filesystem::is_directory(files.PathOf("doc4.tga")));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(files.PathOf("")))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"doc.qxt", "doc4.tga"}));
}

TEST(CrQFileKindTest, UnknownTextureFileKindsAreInternalErrors) {
  StreamFiles files;
  files.Store("doc.qxt", {});
  auto owner = files.Open("doc.qxt");
  CrMShader texture;
  std::string name;
  for (const int32_t kind : {100, 0, int32_t{kCrFileKindDocument}, 26}) {
    EXPECT_EXIT(CrOpenTextureFile(*owner, &texture, kind, &name), testing::ExitedWithCode(kCrInternalErrorExitStatus),
                "CrQFileKind [0-9]+")
        << kind;
  }
}

}  // namespace
