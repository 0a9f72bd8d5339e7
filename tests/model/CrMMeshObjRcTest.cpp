// The mesh record: a cube of six quads written from hand-made bytes at three document
// versions, the default material, the selection word, the extension block, and damaged
// records (cut short, huge counts, ids outside their sections, impossible lengths).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CrQFile.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMObject.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/StreamFiles.h"

namespace {

// Record bytes in an engine file's byte order: doubles big-endian, integers big-endian or,
// with swap, the value's bytes 0, 2, 1, 3 (least significant first).
class Bytes {
 public:
  explicit Bytes(bool swap) : swap_(swap) {}
  Bytes& I32(int64_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    if (swap_)
      out_.insert(out_.end(), {b[0], b[2], b[1], b[3]});
    else
      out_.insert(out_.end(), {b[3], b[2], b[1], b[0]});
    return *this;
  }
  Bytes& F64(double value) {
    uint64_t v;
    std::memcpy(&v, &value, 8);
    for (int i = 7; i >= 0; --i) out_.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  std::vector<uint8_t>& bytes() { return out_; }

 private:
  bool swap_;
  std::vector<uint8_t> out_;
};

// A cube whose six sides are quads, each two triangles across the diagonal from its first
// to its third corner. Corner i sits at (i & 1, i >> 1 & 1, i >> 2); the sides run
// counter-clockwise seen from outside.
constexpr int kQuads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

struct CubeTopology {
  std::vector<std::array<int, 3>> triangles;
  struct Line {
    int a, b;
    bool diagonal;
    int faceAB = -1, faceBA = -1;
    int wings[4] = {};  // before at A, after at A, after at B, before at B
  };
  std::vector<Line> lines;

  int LineOf(int u, int v) const {
    for (size_t i = 0; i < lines.size(); ++i)
      if ((lines[i].a == u && lines[i].b == v) || (lines[i].a == v && lines[i].b == u)) return int(i);
    return -1;
  }
  // The triangle holding the directed side u -> v, and its third corner.
  int TriangleWith(int u, int v, int* third) const {
    for (size_t t = 0; t < triangles.size(); ++t)
      for (int k = 0; k < 3; ++k)
        if (triangles[t][k] == u && triangles[t][(k + 1) % 3] == v) {
          *third = triangles[t][(k + 2) % 3];
          return int(t);
        }
    return -1;
  }
};

// The winged edges of the cube as the line record documents them: face AB runs A to B
// with the wing after at B following the line and the wing before at A preceding it; face
// BA runs B to A with the wing after at A following and the wing before at B preceding.
CubeTopology DeriveCube() {
  CubeTopology cube;
  for (const auto& q : kQuads) {
    cube.triangles.push_back({q[0], q[1], q[2]});
    cube.triangles.push_back({q[0], q[2], q[3]});
  }
  for (const auto& t : cube.triangles)
    for (int k = 0; k < 3; ++k) {
      const int u = t[k], v = t[(k + 1) % 3];
      if (cube.LineOf(u, v) >= 0) continue;
      bool diagonal = false;
      for (const auto& q : kQuads) diagonal = diagonal || (u == q[0] && v == q[2]) || (u == q[2] && v == q[0]);
      cube.lines.push_back({u, v, diagonal});
    }
  for (auto& l : cube.lines) {
    int w = -1, x = -1;
    l.faceAB = cube.TriangleWith(l.a, l.b, &w);
    l.faceBA = cube.TriangleWith(l.b, l.a, &x);
    l.wings[0] = cube.LineOf(w, l.a);
    l.wings[1] = cube.LineOf(l.a, x);
    l.wings[2] = cube.LineOf(l.b, w);
    l.wings[3] = cube.LineOf(x, l.b);
  }
  return cube;
}

struct RecordOptions {
  int32_t version = -5;
  int32_t shaders = 1;
  int32_t selectionWord = 0;
  int32_t extraValue = 7;
};

// The whole stream of one cube mesh, kind word included.
std::vector<uint8_t> CubeRecord(const RecordOptions& o) {
  const bool swap = o.version == -4 || o.version == -6;
  const bool extension = o.version < -4;
  const CubeTopology cube = DeriveCube();
  Bytes r(swap);
  // Object part: kind 4, id 3 in part 1, a translation.
  r.I32(4).I32(3 * 65536 + 1 + 2);
  for (int i = 0; i < 16; ++i) r.F64(i == 12 ? 2.5 : i == 14 ? -1.0 : i % 5 == 0 ? 1.0 : 0.0);
  if (extension) r.I32(0);
  r.I32(0).I32(2).F64(1e-6);  // reserved, smooth, tolerance

  r.I32(8);
  for (int v = 0; v < 8; ++v) {
    int first = -1, count = 0;
    for (size_t i = 0; i < cube.lines.size(); ++i)
      if (cube.lines[i].a == v || cube.lines[i].b == v) {
        if (first < 0) first = int(i);
        ++count;
      }
    r.I32(v).F64(v & 1).F64(v >> 1 & 1).F64(v >> 2);
    r.I32(first).I32(-1).I32(count).I32(0).I32(-1).I32(-1).I32(v);
    r.F64(0).F64(0).F64(0);
    if (extension) r.I32(0);
  }
  r.I32(int32_t(cube.lines.size()));
  for (size_t i = 0; i < cube.lines.size(); ++i) {
    const auto& l = cube.lines[i];
    r.I32(int32_t(i)).I32(l.a).I32(l.b);
    for (int w : l.wings) r.I32(w);
    r.I32(l.faceAB).I32(l.faceBA).I32(-1);
    r.I32(l.diagonal ? 0x20 : 0x00010000).I32(-1).I32(0).I32(0x102030);
    if (extension) r.I32(0);
  }
  r.I32(int32_t(cube.triangles.size()));
  for (size_t t = 0; t < cube.triangles.size(); ++t) {
    const auto& c = cube.triangles[t];
    r.I32(int32_t(t)).I32(c[0]).I32(c[1]).I32(c[2]);
    r.I32(cube.LineOf(c[0], c[1])).I32(cube.LineOf(c[1], c[2])).I32(cube.LineOf(c[2], c[0]));
    r.I32(0).I32(0).I32(0);  // material, no texture, reserved
    if (extension) r.I32(0);
  }
  r.I32(o.shaders);
  for (int s = 0; s < o.shaders; ++s) {
    r.I32(s);
    for (double v : {0.5, 0.5, 0.5, 0.75, 0.75, 0.75, 0.3, 1.0, 1.0, 1.0, 1.0}) r.F64(v);
    r.I32(0);
    if (extension) {
      r.I32(52).I32(0);
      for (int i = 0; i < 6; ++i) r.F64(0);
    }
  }
  r.I32(0);                              // groups
  r.I32(0).I32(0).I32(o.selectionWord);  // two index lists, the selection word
  if (extension) r.I32(12).I32(8).I32(0).I32(o.extraValue);
  return r.bytes();
}

class CrMMeshObjRcTest : public ModelTest {
 protected:
  // Reads one object from bytes at the version; null with the failure left recorded.
  std::unique_ptr<CrMObject> ReadBack(const std::vector<uint8_t>& bytes, int32_t version) {
    gEngine.docVersion = version;
    files_.Store("in.qxt", bytes);
    std::unique_ptr<CrQFile> file = files_.Open("in.qxt");
    file->swapMiddle = version == -4 || version == -6;
    return std::unique_ptr<CrMObject>(CrCreateObjectFromStream(file.get()));
  }
  std::vector<uint8_t> Written(CrMObject* object, int32_t version) {
    gEngine.docVersion = version;
    std::unique_ptr<CrQFile> file = files_.Create("out.qxt");
    file->swapMiddle = version == -4 || version == -6;
    object->Write(file.get());
    file->FlushAndClose();
    return files_.Contents("out.qxt");
  }
  void ExpectDamaged(const std::vector<uint8_t>& bytes, int32_t version, const std::string& what) {
    CrClearError();
    EXPECT_FALSE(ReadBack(bytes, version)) << what;
    EXPECT_EQ(gEngine.errorState, kCrStateFailed) << what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << what;
    // Pooled elements are out of the leak checker's sight: the pools must be empty again.
    EXPECT_EQ(PooledCellsInUse(), 0) << what;
    CrClearError();
  }
  static int64_t PooledCellsInUse() {
    int64_t n = 0;
    for (int32_t kind = 0; kind < kCrPoolKindCount; ++kind)
      if (const CrMPool* pool = CrExistingElementPool(static_cast<CrMPoolKind>(kind)))
        n += pool->CellCount() - pool->FreeCellCount();
    return n;
  }
  StreamFiles files_;
};

TEST_F(CrMMeshObjRcTest, CubeOfQuadsReadsAndWritesBackByteForByteAtEachVersion) {
  for (int32_t version : {-4, -5, -6}) {
    RecordOptions o;
    o.version = version;
    const std::vector<uint8_t> bytes = CubeRecord(o);
    std::unique_ptr<CrMObject> object = ReadBack(bytes, version);
    ASSERT_TRUE(object) << version << " " << gEngine.errorKind;
    CrMMeshObj* mesh = dynamic_cast<CrMMeshObj*>(object.get());
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->GetId(), 3);
    EXPECT_EQ(mesh->GetPartIndex(), 1);
    EXPECT_TRUE(mesh->IsSmooth());
    EXPECT_FALSE(mesh->IsMirrored());
    EXPECT_EQ(mesh->GetTolerance(), 1e-6);
    EXPECT_EQ(mesh->GetExtraValue(), version < -4 ? 7 : 0);
    int32_t v = 0, l = 0, f = 0;
    mesh->CountElements(&v, &l, &f, nullptr);
    EXPECT_EQ((std::array<int32_t, 3>{v, l, f}), (std::array<int32_t, 3>{8, 18, 12})) << version;

    // Lists are in file order, and every triangle has its partner across its side's
    // diagonal.
    int32_t index = 0;
    for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next, ++index) {
      const CrVec3 p = static_cast<CrMVertex*>(e)->position;
      ExpectVecNear(p, {double(index & 1), double(index >> 1 & 1), double(index >> 2)});
    }
    std::vector<CrMFace*> faces;
    for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) faces.push_back(static_cast<CrMFace*>(e));
    for (size_t t = 0; t < faces.size(); ++t) EXPECT_EQ(mesh->GetQuadPartner(faces[t]), faces[t ^ 1]) << t;

    EXPECT_EQ(Written(mesh, version), bytes) << version;
  }
}

TEST_F(CrMMeshObjRcTest, CubeBuiltByTheFactoriesSurvivesTheRoundTrip) {
  MeshBuilder b;
  CrMVertex* v[8];
  for (int i = 0; i < 8; ++i) v[i] = b.Vertex(i & 1, i >> 1 & 1, i >> 2);
  for (const auto& q : kQuads) {
    b.Face(v[q[0]], v[q[1]], v[q[2]]);
    b.Face(v[q[0]], v[q[2]], v[q[3]]);
  }
  for (const auto& q : kQuads) ASSERT_TRUE(b.mesh()->JoinQuad(v[q[0]]->FindLineTo(v[q[2]])));
  ASSERT_EQ(gEngine.errorState, 0);
  // Known, the selection cache is written as it reads back.
  EXPECT_FALSE(b.mesh()->HasSelectedVertex());
  const std::vector<uint8_t> first = Written(b.mesh(), -6);
  std::unique_ptr<CrMObject> object = ReadBack(first, -6);
  ASSERT_TRUE(object) << gEngine.errorKind;
  CrMMeshObj* mesh = static_cast<CrMMeshObj*>(object.get());
  const std::vector<uint8_t> second = Written(mesh, -6);
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(second[i], first[i]) << i;
  int32_t quadFaces = 0;
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next)
    if (mesh->GetQuadPartner(static_cast<CrMFace*>(e))) ++quadFaces;
  EXPECT_EQ(quadFaces, 12);
}

TEST_F(CrMMeshObjRcTest, LinesInsideFacesReadBackIntoTheirFaces) {
  // Lines that lie inside a face, among lines that do not, at the front, inside and at the
  // back of the line list: each reads back inside the face at its face's place.
  MeshBuilder b;
  CrMMeshObj* built = b.mesh();
  CrMFace* f0 = b.Face(b.Vertex(0, 0, 0), b.Vertex(4, 0, 0), b.Vertex(0, 4, 0));
  CrMFace* f1 = b.Face(b.Vertex(10, 0, 0), b.Vertex(14, 0, 0), b.Vertex(10, 4, 0));
  ASSERT_NE(built->NewLineOnFace(b.Vertex(11, 1, 0), b.Vertex(12, 1, 0), nullptr, nullptr, nullptr, nullptr, f1),
            nullptr);
  b.Face(b.Vertex(20, 0, 0), b.Vertex(24, 0, 0), b.Vertex(20, 4, 0));
  ASSERT_NE(built->NewLineOnFace(b.Vertex(1, 1, 0), b.Vertex(2, 1, 0), nullptr, nullptr, nullptr, nullptr, f0),
            nullptr);
  ASSERT_NE(built->NewLineOnFace(b.Vertex(1, 2, 0), b.Vertex(1, 3, 0), nullptr, nullptr, nullptr, nullptr, f0),
            nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  // The place of each line's link face in the face list, -1 for none.
  auto linkPlaces = [](CrMMeshObj* mesh) {
    std::vector<CrMFace*> faces;
    for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) faces.push_back(static_cast<CrMFace*>(e));
    std::vector<int> places;
    for (CrMElement* e = mesh->LineList()->First(); e; e = e->next) {
      const CrMFace* link = static_cast<CrMLine*>(e)->GetLinkFace();
      places.push_back(link ? static_cast<int>(std::find(faces.begin(), faces.end(), link) - faces.begin()) : -1);
    }
    return places;
  };
  const std::vector<int> expected = linkPlaces(built);
  ASSERT_EQ(std::count_if(expected.begin(), expected.end(), [](int p) { return p >= 0; }), 3);
  // Known, the selection cache is written as it reads back.
  EXPECT_FALSE(built->HasSelectedVertex());
  const std::vector<uint8_t> first = Written(built, -6);
  std::unique_ptr<CrMObject> object = ReadBack(first, -6);
  ASSERT_TRUE(object) << gEngine.errorKind;
  CrMMeshObj* mesh = static_cast<CrMMeshObj*>(object.get());
  EXPECT_EQ(linkPlaces(mesh), expected);
  EXPECT_EQ(Written(mesh, -6), first);
}

TEST_F(CrMMeshObjRcTest, RecordWithoutMaterialsGetsOneAndTheSelectionWordReadsAsAFlag) {
  struct Case {
    int32_t word;
    int32_t readBack;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {-1, 1}, {5, 1}};
  for (const Case& c : cases) {
    RecordOptions o;
    o.shaders = 0;
    o.selectionWord = c.word;
    std::unique_ptr<CrMObject> object = ReadBack(CubeRecord(o), -5);
    ASSERT_TRUE(object) << c.word;
    CrMMeshObj* mesh = static_cast<CrMMeshObj*>(object.get());
    ASSERT_FALSE(mesh->ShaderList()->IsEmpty());
    EXPECT_EQ(mesh->ShaderList()->First()->next, nullptr);
    for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next)
      EXPECT_EQ(static_cast<CrMFace*>(e)->GetShader(), mesh->ShaderList()->First());
    // Written again, the record holds its one material and the flag as read.
    o.shaders = 1;
    o.selectionWord = c.readBack;
    EXPECT_EQ(Written(mesh, -5), CubeRecord(o)) << c.word;
  }
  // A new mesh's selection is unknown and is written so; it reads back as selected.
  CrMMeshObj fresh;
  std::unique_ptr<CrMObject> back = ReadBack(Written(&fresh, -5), -5);
  ASSERT_TRUE(back);
  EXPECT_TRUE(static_cast<CrMMeshObj*>(back.get())->HasSelectedVertex());
}

TEST_F(CrMMeshObjRcTest, FlagsWordIsTakenAsASignedValue) {
  struct Case {
    int32_t flags;
    bool smooth;
  };
  const Case cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {-1, false}, {-2, false}, {7, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = CubeRecord(RecordOptions{});
    // The flags word follows the object part (4 + 4 + 128 + 4 bytes) and the reserved word.
    Bytes word(false);
    word.I32(c.flags);
    std::copy(word.bytes().begin(), word.bytes().end(), bytes.begin() + 144);
    std::unique_ptr<CrMObject> object = ReadBack(bytes, -5);
    ASSERT_TRUE(object) << c.flags;
    auto* mesh = static_cast<CrMMeshObj*>(object.get());
    // The reader sets the mirrored flag from the vertices, whatever bit 0 said: no vertex
    // of the cube holds the mirror plane.
    EXPECT_FALSE(mesh->IsMirrored()) << c.flags;
    EXPECT_EQ(mesh->IsSmooth(), c.smooth) << c.flags;
  }
}

// The stream's bytes with the extension block of the cube replaced by tail, followed by
// a plain object record that must read from the right place.
std::vector<uint8_t> WithExtension(const std::vector<int64_t>& tail) {
  std::vector<uint8_t> bytes = CubeRecord(RecordOptions{});
  bytes.resize(bytes.size() - 16);
  Bytes extra(false);
  for (int64_t w : tail) extra.I32(w);
  extra.I32(1).I32(9 * 65536 + 2);
  for (int i = 0; i < 16; ++i) extra.F64(i % 5 == 0 ? 1.0 : 0.0);
  extra.I32(0);
  bytes.insert(bytes.end(), extra.bytes().begin(), extra.bytes().end());
  return bytes;
}

TEST_F(CrMMeshObjRcTest, ExtensionIsReadByItsLengthWhateverItHolds) {
  struct Case {
    const char* what;
    std::vector<int64_t> tail;
    int32_t extraValue;
  };
  const Case cases[] = {
      {"empty", {0}, 0},
      {"only the morph part", {8, 8, 0}, 0},
      {"morph part and value", {12, 8, 0, 41}, 41},
      {"longer than both", {20, 8, 0, 41, 0x55, 0x66}, 41},
      {"a morph part longer than its records", {20, 16, 0, 1, 2, 41}, 41},
  };
  for (const Case& c : cases) {
    gEngine.docVersion = -5;
    files_.Store("two.qxt", WithExtension(c.tail));
    std::unique_ptr<CrQFile> file = files_.Open("two.qxt");
    std::unique_ptr<CrMObject> mesh(CrCreateObjectFromStream(file.get()));
    ASSERT_TRUE(mesh) << c.what << " " << gEngine.errorKind;
    EXPECT_EQ(static_cast<CrMMeshObj*>(mesh.get())->GetExtraValue(), c.extraValue) << c.what;
    std::unique_ptr<CrMObject> next(CrCreateObjectFromStream(file.get()));
    ASSERT_TRUE(next) << c.what;
    EXPECT_EQ(next->GetId(), 9) << c.what;
  }
}

TEST_F(CrMMeshObjRcTest, ImpossibleExtensionLengthsAreDamaged) {
  struct Case {
    const char* what;
    std::vector<int64_t> tail;
  };
  const Case cases[] = {
      // A length that wraps round when the parts are taken from it one by one.
      {"morph part longer than the extension", {8, 12, 0, 0}},
      {"a value cut in the middle", {10, 8, 0, 0}},
      {"morph size below its own header", {12, 4, 0, 0}},
      {"length near 4 GB", {0xFFFFFFF0, 8, 0, 0}},
      {"length past the end of the file", {4000, 8, 0, 0}},
      {"more morph targets than the part holds", {20, 16, 3, 1, 2, 41}},
  };
  for (const Case& c : cases) ExpectDamaged(WithExtension(c.tail), -5, c.what);
}

TEST_F(CrMMeshObjRcTest, RecordCutShortAnywhereIsDamaged) {
  // Strides prime to the word size cut words in every place.
  for (auto [version, stride] : {std::pair{-4, 7}, std::pair{-6, 3}}) {
    RecordOptions o;
    o.version = version;
    const std::vector<uint8_t> bytes = CubeRecord(o);
    for (size_t keep = 4; keep < bytes.size(); keep += stride)
      ExpectDamaged(std::vector<uint8_t>(bytes.begin(), bytes.begin() + keep), version,
                    "cut at " + std::to_string(keep) + " of version " + std::to_string(version));
  }
}

// Offsets of the words of the -5 cube record, found from the record's layout.
struct Layout {
  static constexpr size_t kObject = 4 + 4 + 128 + 4;
  static constexpr size_t kVertexCount = kObject + 4 + 4 + 8;
  static constexpr size_t kVertexBytes = 84;
  static constexpr size_t kLineCount = kVertexCount + 4 + 8 * kVertexBytes;
  static constexpr size_t kLineBytes = 60;
  static constexpr size_t kFaceCount = kLineCount + 4 + 18 * kLineBytes;
  static constexpr size_t kFaceBytes = 44;
  static constexpr size_t kShaderCount = kFaceCount + 4 + 12 * kFaceBytes;
  static constexpr size_t kGroupCount = kShaderCount + 4 + 152;
  static constexpr size_t kFirstIndexList = kGroupCount + 4;
};

TEST_F(CrMMeshObjRcTest, CountsAndIdsThatCannotBeAreDamaged) {
  struct Case {
    const char* what;
    size_t offset;
    int64_t value;
  };
  const Case cases[] = {
      {"vertex count past the file", Layout::kVertexCount, 1000},
      {"vertex count near 2^31", Layout::kVertexCount, 0x7FFFFFFF},
      {"vertex count with the sign bit", Layout::kVertexCount, 0xFFFFFFFF},
      {"line count huge", Layout::kLineCount, 0x40000000},
      {"face count huge", Layout::kFaceCount, 0x10000000},
      {"material count huge", Layout::kShaderCount, 0x01000000},
      {"group count huge", Layout::kGroupCount, 0x7FFFFFF0},
      {"index list huge", Layout::kFirstIndexList, 0x3FFFFFFF},
      {"first line of a vertex beyond the lines", Layout::kVertexCount + 4 + 4 + 24, 18},
      {"end of a line beyond the vertices", Layout::kLineCount + 4 + 4, 8},
      {"wing of a line beyond the lines", Layout::kLineCount + 4 + 12, 99},
      {"wing of a line below zero", Layout::kLineCount + 4 + 12, -1},
      {"face of a line beyond the faces", Layout::kLineCount + 4 + 28, 12},
      {"first side of a face beyond the lines", Layout::kFaceCount + 4 + 16, 18},
      {"ring of a vertex beyond the vertices", Layout::kVertexCount + 4 + 4 + 24 + 24, 8},
      // Sound ids that do not make winged edges.
      {"wing of a line that is another line", Layout::kLineCount + 4 + 12, 5},
      {"face of a line swapped for another", Layout::kLineCount + 4 + 28, 7},
      {"line count of a vertex wrong", Layout::kVertexCount + 4 + 4 + 24 + 8, 9},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = CubeRecord(RecordOptions{});
    Bytes word(false);
    word.I32(c.value);
    std::copy(word.bytes().begin(), word.bytes().end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    ExpectDamaged(bytes, -5, c.what);
  }
}

TEST_F(CrMMeshObjRcTest, TheRecordsTopologyCheckAgreesWithTheElementsOwn) {
  // The mesh reader checks the links on its tables of ids and the lines it has resolved; the element sections alone,
  // read element by element, are checked on the elements. Whatever id of a vertex, line
  // or face is changed, both must accept or refuse alike.
  const std::vector<uint8_t> sound = CubeRecord(RecordOptions{});
  struct Field {
    const char* what;
    size_t start;   // the first record
    size_t stride;  // bytes per record
    int32_t records;
    std::vector<size_t> words;  // byte offsets of the ids within a record
  };
  const Field fields[] = {
      {"vertex", Layout::kVertexCount + 4, Layout::kVertexBytes, 8, {28, 36, 48, 52}},
      {"line", Layout::kLineCount + 4, Layout::kLineBytes, 18, {4, 8, 12, 16, 20, 24, 28, 32}},
      {"face", Layout::kFaceCount + 4, Layout::kFaceBytes, 12, {16}},
  };
  int32_t refused = 0;
  int32_t cases = 0;
  for (const Field& field : fields) {
    for (int32_t record = 0; record < field.records; ++record) {
      for (size_t word : field.words) {
        for (int32_t value : {-1, 0, 3, 7, 11}) {
          std::vector<uint8_t> bytes = sound;
          Bytes w(false);
          w.I32(value);
          const size_t at = field.start + static_cast<size_t>(record) * field.stride + word;
          if (std::equal(w.bytes().begin(), w.bytes().end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) continue;
          std::copy(w.bytes().begin(), w.bytes().end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
          CrClearError();
          const bool readerAccepts = ReadBack(bytes, -5) != nullptr;
          const int32_t readerKind = gEngine.errorKind;

          CrClearError();
          files_.Store("elements.qxt",
                       std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(Layout::kVertexCount),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(Layout::kShaderCount)));
          bool elementsAccept = false;
          {
            MeshBuilder b;
            std::unique_ptr<CrQFile> file = files_.Open("elements.qxt");
            b.ReadElements(file.get());
            elementsAccept = !CrFailed();
          }
          EXPECT_EQ(readerAccepts, elementsAccept) << field.what << " " << record << " @" << word << " := " << value;
          if (!readerAccepts) {
            EXPECT_EQ(readerKind, kCrErrDamaged) << field.what << " " << record << " @" << word << " := " << value;
            ++refused;
          }
          ++cases;
        }
      }
    }
  }
  CrClearError();
  // Most changes break the cube; some (a first line moved to another line of the same
  // vertex or face) do not.
  EXPECT_GT(refused, cases / 2);
  EXPECT_LT(refused, cases);
}

}  // namespace
