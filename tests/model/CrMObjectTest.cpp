// The object base: its record in the document stream, the factory, placement backup and
// undo, cloning, boxes, marks, marker picks and box stretching.
#include "engine/model/CrMObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <typeinfo>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/base/CrSettings.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMWireObj.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/StreamFiles.h"

namespace {

class CrMObjectTest : public ModelTest {
 protected:
  // Reads one object through the factory from the given bytes.
  std::unique_ptr<CrMObject> ReadBack(const std::vector<uint8_t>& bytes) {
    files_.Store("in.qxt", bytes);
    std::unique_ptr<CrQFile> file = files_.Open("in.qxt");
    return std::unique_ptr<CrMObject>(CrCreateObjectFromStream(file.get()));
  }
  std::vector<uint8_t> Written(CrMObject& object) {
    {
      std::unique_ptr<CrQFile> file = files_.Create("out.qxt");
      object.Write(file.get());
      file->FlushAndClose();
    }
    return files_.Contents("out.qxt");
  }
  static uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  }

  StreamFiles files_;
};

TEST_F(CrMObjectTest, IdAndPartShareOneWordThatReadsBackUnsigned) {
  struct Case {
    uint32_t w;
    int32_t id, part;
    bool writable;  // the word is what writing this id and part gives
  };
  const Case cases[] = {
      {327683, 5, 1, true},                    // id 5 in the upper half, part 1 + 2 in the lower
      {40000u * 65536u + 9u, 40000, 7, true},  // an id above 32,767 fills the sign bit
      {65535u * 65536u + 100u, 65535, 98, true},
      {2, 0, 0, true},
      {1, 0, 0, false},     // part -1 is raised to 0
      {112, 0, 98, false},  // part 110 is lowered to 98
      {0xFFFFFFFFu, 65535, 98, false},
  };
  for (const Case& c : cases) {
    CrClearError();
    std::unique_ptr<CrMObject> object = ReadBack(RecordBytes().Object(kCrObjPlain, c.w, true).bytes());
    ASSERT_TRUE(object) << c.w;
    EXPECT_EQ(object->GetId(), c.id) << c.w;
    EXPECT_EQ(object->GetPartIndex(), c.part) << c.w;
    if (!c.writable) continue;
    const std::vector<uint8_t> bytes = Written(*object);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(WordAt(bytes, 4), c.w);
  }
}

TEST_F(CrMObjectTest, RecordLayoutFollowsTheDocumentVersion) {
  // A bone object is stored as kind 6 only in documents newer than -4; the object part
  // of its record is the base writer's.
  struct Case {
    int32_t version;
    uint32_t boneKind;
    size_t size;
  };
  const Case cases[] = {{-3, 4, 136}, {-4, 4, 136}, {-5, 6, 140}, {-10, 6, 140}};
  for (const Case& c : cases) {
    gEngine.docVersion = c.version;
    CrMBoneObj bone;
    bone.SetId(3);
    std::vector<uint8_t> bytes;
    {
      std::unique_ptr<CrQFile> file = files_.Create("bone.qxt");
      bone.CrMObject::Write(file.get());
      file->FlushAndClose();
      bytes = files_.Contents("bone.qxt");
    }
    ASSERT_EQ(bytes.size(), c.size) << c.version;
    EXPECT_EQ(WordAt(bytes, 0), c.boneKind) << c.version;
    EXPECT_EQ(WordAt(bytes, 4), 3u * 65536u + 2u) << c.version;
    if (c.size == 140) {
      EXPECT_EQ(WordAt(bytes, 136), 0u) << c.version;
    }

    CrMObject plain;
    EXPECT_EQ(WordAt(Written(plain), 0), 1u) << c.version;
  }
}

TEST_F(CrMObjectTest, ReadObjectHasItsPlacementBackedUpAndSkipsExtensions) {
  // Two records in a row, the first with a three-byte extension and a transform whose
  // element 15 is not 1: both read, the second from the right place.
  RecordBytes bytes;
  bytes.I32(kCrObjPlain).U32(7u * 65536u + 4u);
  for (int i = 0; i < 16; ++i) bytes.F64(i == 12 ? 5.0 : i == 15 ? 2.0 : i % 5 == 0 ? 1.0 : 0.0);
  bytes.I32(3).Raw({9, 9, 9});
  bytes.Object(kCrObjPlain, 8u * 65536u + 3u, true);
  files_.Store("two.qxt", bytes.bytes());
  std::unique_ptr<CrQFile> file = files_.Open("two.qxt");
  std::unique_ptr<CrMObject> first(CrCreateObjectFromStream(file.get()));
  std::unique_ptr<CrMObject> second(CrCreateObjectFromStream(file.get()));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(second->GetId(), 8);
  EXPECT_EQ(second->GetPartIndex(), 1);

  CrMatrix m;
  first->GetTransform(&m);
  EXPECT_EQ(m.m[12], 5.0);
  EXPECT_EQ(m.m[15], 1.0);
  EXPECT_EQ(first->GetEditState(), 3);
  first->SwapSavedTransform();  // back to the placement before reading
  first->GetTransform(&m);
  EXPECT_EQ(m.m[12], 0.0);
  EXPECT_EQ(first->GetPartIndex(), 0);
}

TEST_F(CrMObjectTest, DamagedObjectRecordsFailWithoutAnObject) {
  const RecordBytes group = RecordBytes().Object(kCrObjGroup, 2, true).I32(0).I32(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty file", {}},
      {"kind 0", RecordBytes().Object(0, 2, true).bytes()},
      {"kind 5 (the document) inside a document", RecordBytes().Object(kCrObjDocument, 2, true).bytes()},
      {"kind 7", RecordBytes().Object(7, 2, true).bytes()},
      {"negative kind", RecordBytes().Object(-1, 2, true).bytes()},
      {"truncated transform", RecordBytes().Object(kCrObjPlain, 2, true).Truncated(20)},
      {"truncated group", group.Truncated(1)},
      {"negative extension length", RecordBytes().Object(kCrObjPlain, 2, false).I32(-4).bytes()},
      {"extension past the end", RecordBytes().Object(kCrObjPlain, 2, false).I32(1 << 30).bytes()},
  };
  for (const Case& c : cases) {
    CrClearError();
    EXPECT_FALSE(ReadBack(c.bytes)) << c.what;
    EXPECT_EQ(gEngine.errorState, kCrStateFailed) << c.what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
  }
}

TEST_F(CrMObjectTest, PlacementsThatAreNoNumbersAreDamage) {
  // A matrix element that is not finite, at each place the reader keeps, or one that
  // makes the inverse placement overflow. Element 15 is set to 1 on reading, so whatever
  // it held does no harm.
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  struct Case {
    int element;
    double value;
    bool damaged;
  };
  const Case cases[] = {{0, nan, true},
                        {5, inf, true},
                        {12, -inf, true},
                        {14, nan, true},
                        {3, nan, true},
                        {11, inf, true},
                        {15, nan, false},
                        {15, inf, false},
                        {13, 1e308, false},
                        // Squashed so nearly flat that the way back overflows; a tiny scale
                        // that can still be undone is a placement.
                        {10, 5e-315, true},
                        {10, 1e-100, false}};
  for (const Case& c : cases) {
    for (const bool extensions : {false, true}) {
      CrClearError();
      gEngine.docVersion = extensions ? -5 : -3;
      RecordBytes bytes;
      bytes.I32(kCrObjPlain).U32(2);
      for (int i = 0; i < 16; ++i) bytes.F64(i == c.element ? c.value : i % 5 == 0 ? 1.0 : 0.0);
      if (extensions) bytes.I32(0);
      std::unique_ptr<CrMObject> read = ReadBack(bytes.bytes());
      EXPECT_EQ(read == nullptr, c.damaged) << c.element << " " << c.value;
      EXPECT_EQ(gEngine.errorKind, c.damaged ? kCrErrDamaged : 0) << c.element << " " << c.value;
    }
  }
}

TEST_F(CrMObjectTest, FactoryMakesTheClassOfEachKind) {
  struct Case {
    int32_t kind;
    int32_t kindInMemory;
    bool group, wire, mesh, bone;
  };
  const Case cases[] = {{1, 1, false, false, false, false},
                        {2, 2, true, false, false, false},
                        {3, 3, false, true, false, false},
                        {4, 4, false, false, true, false},
                        {6, 4, false, false, true, true}};
  for (const Case& c : cases) {
    std::unique_ptr<CrMObject> object(CrCreateObjectOfKind(c.kind));
    ASSERT_TRUE(object) << c.kind;
    EXPECT_EQ(object->GetKind(), c.kindInMemory) << c.kind;
    EXPECT_EQ(dynamic_cast<CrMGroupObj*>(object.get()) != nullptr, c.group) << c.kind;
    EXPECT_EQ(dynamic_cast<CrMWireObj*>(object.get()) != nullptr, c.wire) << c.kind;
    EXPECT_EQ(dynamic_cast<CrMMeshObj*>(object.get()) != nullptr, c.mesh) << c.kind;
    EXPECT_EQ(object->IsBoneObject(), c.bone) << c.kind;
  }
  // Objects made by the factory from a stream read their record; a stored mesh or bone
  // object whose mesh record is missing is damaged instead of coming back empty.
  for (int32_t kind : {1, 2, 3}) {
    RecordBytes bytes;
    bytes.Object(kind, 2, true);
    if (kind == 2) bytes.I32(0).I32(0);
    CrClearError();
    std::unique_ptr<CrMObject> object = ReadBack(bytes.bytes());
    ASSERT_TRUE(object) << kind;
    EXPECT_EQ(object->GetKind(), kind);
  }
  for (int32_t kind : {4, 6}) {
    CrClearError();
    EXPECT_FALSE(ReadBack(RecordBytes().Object(kind, 2, true).bytes())) << kind;
    EXPECT_TRUE(CrFailed()) << kind;
  }
}

TEST_F(CrMObjectTest, FactoryReportsNoMemoryAndRefusesKindsCodeCannotMake) {
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_FALSE(ReadBack(RecordBytes().Object(kCrObjGroup, 2, true).I32(0).I32(0).bytes()));
  }
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_EXIT(CrCreateObjectOfKind(kCrObjDocument), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "CrMObject 147");
}

TEST_F(CrMObjectTest, TransformIsKeptAffineAndItsBackupUndoes) {
  CrMObject object;
  CrMatrix m = Translation(1, 2, 3);
  m.m[3] = 0.5;
  m.m[15] = 2.0;
  object.SetTransform(&m);
  CrMatrix got;
  object.GetTransform(&got);
  EXPECT_EQ(got.m[3], 0.0);
  EXPECT_EQ(got.m[15], 1.0);
  EXPECT_EQ(got.m[13], 2.0);

  object.SetEditState(0);
  object.BackupTransform();  // keeps (1, 2, 3), enters state 3
  EXPECT_EQ(object.GetEditState(), 3);
  const CrMatrix moved = Translation(7, 0, 0);
  object.SetTransform(&moved);
  object.SetPartIndex(4);
  object.BackupTransform();  // a second backup in the same step keeps the first
  EXPECT_FALSE(object.IsTransformUnchanged());
  object.SwapSavedTransform();
  object.GetTransform(&got);
  EXPECT_EQ(got.m[12], 1.0);
  EXPECT_EQ(object.GetPartIndex(), 0);
  object.SwapSavedTransform();
  object.GetTransform(&got);
  EXPECT_EQ(got.m[12], 7.0);
  EXPECT_EQ(object.GetPartIndex(), 4);

  // The inverse follows the transform.
  CrMatrix inverse;
  object.GetDerivedTransform(&inverse);
  ExpectVecNear(Apply(inverse, {7, 0, 0}), {0, 0, 0});
}

TEST_F(CrMObjectTest, CloneKeepsTheMarkAndTheClassButStartsANewLife) {
  CrMGroupObj parent;
  CrMObject* plain = new CrMObject;
  CrMWireObj* wire = new CrMWireObj;
  CrMMeshObj* mesh = new CrMMeshObj;
  mesh->SetMirrored(1);
  const std::vector<CrMObject*> children = {plain, wire, mesh};
  for (CrMObject* child : children) {
    parent.AddChild(child);
    child->SetId(9);
    child->SetMarked(1);
    child->SetPartIndex(6);
  }
  const CrMatrix t = Translation(4, 5, 6);
  plain->SetTransform(&t);
  for (CrMObject* original : children) {
    std::unique_ptr<CrMObject> copy(original->Clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(typeid(*copy), typeid(*original));
    EXPECT_EQ(copy->GetKind(), original->GetKind());
    EXPECT_EQ(copy->IsMarked(), original->IsMarked());
    EXPECT_EQ(copy->GetEditState(), 0);
    EXPECT_EQ(copy->GetParent(), nullptr);
    EXPECT_EQ(copy->GetId(), 0);
    EXPECT_EQ(copy->GetPartIndex(), 6);
    EXPECT_EQ(copy->GetExtraFlag(), original->GetExtraFlag());
  }
  std::unique_ptr<CrMObject> copy(plain->Clone());
  CrMatrix m;
  copy->GetTransform(&m);
  EXPECT_EQ(m.m[14], 6.0);

  CrScopedAllocFailure fail([](std::size_t) { return true; });
  EXPECT_EQ(plain->Clone(), nullptr);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
}

TEST_F(CrMObjectTest, BoxesProjectionsAndMarks) {
  CrMObject plain;
  CrBox box;
  plain.GetWorldBox(&box);
  EXPECT_TRUE(box.empty);
  CrMatrix identity;
  CrMatIdentity(&identity);
  plain.ProjectBoundingBox(&identity, true);
  for (int i = 0; i < 8; ++i) ExpectVecNear(plain.ProjectedCorners()[i], {0, 0, -1});
  for (int i = 0; i < 6; ++i) ExpectVecNear(plain.ProjectedHandles()[i], {0, 0, -1});

  // A wire object has a box; moved, its world box moves with it.
  CrMWireObj wire;
  const CrMatrix t = Translation(10, 0, 0);
  wire.SetTransform(&t);
  wire.GetWorldBox(&box);
  ASSERT_FALSE(box.empty);
  ExpectVecNear(box.min, {-40, 0, -50});
  ExpectVecNear(box.max, {60, 100, 50});
  wire.ProjectBoundingBox(&identity, true);
  ExpectVecNear(wire.ProjectedCorners()[0], {-40, 0, 1});  // (min x, min y), depth is w
  ExpectVecNear(wire.ProjectedCorners()[4 + 2], {60, 100, 1});

  // Marks: the origin of a marked object carried by its transform and then the parent's.
  CrMSegmentArray segments;
  const CrMatrix parentMatrix = Translation(0, 0, 3);
  plain.AppendOriginMark(&segments, &parentMatrix, 0);
  EXPECT_EQ(segments.Count(), 0);  // not marked
  plain.SetMarked(1);
  const CrMatrix own = Translation(1, 2, 0);
  plain.SetTransform(&own);
  plain.AppendOriginMark(&segments, &parentMatrix, 0);
  ASSERT_EQ(segments.Count(), 1);
  EXPECT_EQ(segments[0].code, 7);
  ExpectVecNear(segments[0].a, {1, 2, 3});
  ExpectVecNear(segments[0].b, {1, 2, 3});
  wire.AppendBoxMarks(&segments, &parentMatrix, 0);
  ASSERT_EQ(segments.Count(), 13);
  for (int i = 1; i < 13; ++i) {
    EXPECT_EQ(segments[i].code, 6);
    CrVec3 d;
    CrVecSub(&segments[i].b, &segments[i].a, &d);
    // Every edge runs along exactly one axis over the full box.
    const double length = CrVecLength(&d);
    EXPECT_TRUE(length == 100.0) << i;
  }
}

TEST_F(CrMObjectTest, MarkerPickFindsTheNearestCornerOrFaceHandle) {
  // A group holding the guide object has the guide's box and can be marked.
  CrMGroupObj group;
  group.AddChild(new CrMWireObj);
  CrMatrix identity;
  CrMatIdentity(&identity);
  group.ProjectBoundingBox(&identity, true);
  const CrVec3 start = {0, 0, -100}, end = {0, 0, 100};
  uint8_t handle[7] = {};
  double distance = -1;
  EXPECT_EQ(group.PickMarker(-50, 0, &start, &end, &distance, handle), nullptr);  // not marked

  group.SetMarked(1);
  // Corner (min x, min y): the two corners there project to one point; the first wins.
  ASSERT_EQ(group.PickMarker(-49, 1, &start, &end, &distance, handle), &group);
  EXPECT_EQ((std::vector<int>{handle[0], handle[1], handle[2], handle[3], handle[4], handle[5]}),
            (std::vector<int>{0, 0, 0, 0, 0, 0}));
  EXPECT_NEAR(distance, 0.25, 1e-12);  // z = -50 lies a quarter along the ray

  // The handle outside the maximum y face, 2 % of the diagonal beyond it.
  const double margin = 0.02 * std::sqrt(3.0 * 100.0 * 100.0);
  ASSERT_EQ(group.PickMarker(0, 100 + margin, &start, &end, &distance, handle), &group);
  EXPECT_EQ((std::vector<int>{handle[3], handle[4], handle[5], handle[6]}), (std::vector<int>{0, 1, 0, 1}));
  EXPECT_NEAR(distance, 0.5, 1e-12);
  EXPECT_EQ(group.PickMarker(0, 80, &start, &end, &distance, handle), nullptr);

  CrSettings settings;
  gEngine.settings = &settings;
  settings.handleSwitch = 1;  // the handle switch: no face handles
  EXPECT_EQ(group.PickMarker(0, 100 + margin, &start, &end, &distance, handle), nullptr);
  gEngine.settings = nullptr;
}

TEST_F(CrMObjectTest, StretchBoxScalesAboutTheAnchorFace) {
  CrBox box = {{0, 0, 0}, {10, 20, 40}, 0};
  CrMatrix base;
  CrMatIdentity(&base);
  CrMObject object;
  uint8_t side[3] = {1, 1, 0};
  const double drag[3] = {10, 0, 20};  // x's max face out by 10, z's min face in by 20
  EXPECT_FALSE(object.StretchBox(&box, &base, drag, side, false));
  CrMatrix m;
  object.GetTransform(&m);
  ExpectVecNear(Apply(m, {0, 0, 40}), {0, 0, 40});  // the anchors stay
  ExpectVecNear(Apply(m, {10, 20, 0}), {20, 20, 20});

  // A face dragged past its anchor stops close to it and the sides swap.
  uint8_t side2[3] = {0, 1, 1};
  const double across[3] = {15, 0, 0};
  EXPECT_TRUE(object.StretchBox(&box, &base, across, side2, false));
  EXPECT_EQ(side2[0], 1);
  object.GetTransform(&m);
  EXPECT_NEAR(m.m[0], 0.01, 1e-12);  // 1.1 * 0.07 / 10 is below the least scale

  // Uniform: growing takes the largest scale.
  uint8_t side3[3] = {1, 1, 1};
  const double grow[3] = {10, 0, 0};
  EXPECT_FALSE(object.StretchBox(&box, &base, grow, side3, true));
  object.GetTransform(&m);
  EXPECT_NEAR(m.m[0], 2.0, 1e-12);
  EXPECT_NEAR(m.m[5], 2.0, 1e-12);
  EXPECT_NEAR(m.m[10], 2.0, 1e-12);

  const CrBox point = {{1, 1, 1}, {1, 1, 1}, 0};
  EXPECT_TRUE(object.StretchBox(&point, &base, grow, side3, false));
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, 16);
}

}  // namespace
