// Bone objects in the document file: a character written by the engine reads back and is
// written again byte for byte at the versions that carry bone sections, older versions
// hold a plain mesh, and damaged bone sections (counts, indices, truncation anywhere in
// them, a binding that does not fit the driven meshes) are refused as damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/PartCommands.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/StreamFiles.h"

namespace {

int32_t GetI32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<int32_t>((uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                              (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3]);
}

void PutI32(std::vector<uint8_t>* bytes, size_t at, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int k = 0; k < 4; ++k) (*bytes)[at + k] = static_cast<uint8_t>(u >> (24 - 8 * k));
}

// Where the bone sections' fields stand in a big-endian record (version -5): found by
// walking the sections from their start.
struct SectionOffsets {
  size_t start = 0;           // bones-on
  size_t influenceCount = 0;  // N
  size_t firstItemCount = 0;  // n of the first influence
  size_t firstBone = 0;       // bone index of the first item of the first influence
  size_t firstFixed = 0;      // fixed word of the first influence
  size_t firstLocked = 0;     // locked word of the first bone record
  size_t secondBone = 0;      // the same of the second item of the second influence
  size_t restCount = 0;       // R
  size_t boneCount = 0;       // B
  size_t pinLength = 0;       // L
  size_t end = 0;             // just past the pin record
};

SectionOffsets Walk(const std::vector<uint8_t>& bytes, size_t start) {
  SectionOffsets o;
  o.start = start;
  o.influenceCount = start + 8;
  size_t at = o.influenceCount + 4;
  const int32_t n = GetI32(bytes, o.influenceCount);
  for (int32_t i = 0; i < n; ++i) {
    if (i == 0) {
      o.firstItemCount = at;
      o.firstBone = at + 4;
      o.firstFixed = at + 4 + 20 * static_cast<size_t>(GetI32(bytes, at));
    }
    if (i == 1) o.secondBone = at + 4 + 20;
    at += 4 + 20 * static_cast<size_t>(GetI32(bytes, at)) + 4;
  }
  o.restCount = at;
  at += 4 + 24 * static_cast<size_t>(GetI32(bytes, at));
  o.boneCount = at;
  o.firstLocked = at + 4 + 208;
  at += 4 + 212 * static_cast<size_t>(GetI32(bytes, at));
  o.pinLength = at;
  o.end = at + 4 + static_cast<size_t>(GetI32(bytes, at));
  return o;
}

class CrMDocObjBoneTest : public DocTest {
 protected:
  std::vector<uint8_t> Write(CrMDocObj& doc, int32_t version) {
    gEngine.docVersion = version;
    auto out = files_.Create("record");
    out->swapMiddle = Swaps(version);
    doc.Write(out.get());
    out->FlushAndClose();
    return files_.Contents("record");
  }

  // Reads bytes into doc; the error state tells how it went.
  void Read(CrMDocObj& doc, const std::vector<uint8_t>& bytes, int32_t version) {
    files_.Store("in", bytes);
    gEngine.docVersion = version;
    auto in = files_.Open("in");
    in->swapMiddle = Swaps(version);
    doc.Read(in.get());
  }

  // The sample character's document written at version -5, and where its bone sections
  // stand in it.
  std::vector<uint8_t> SampleBytes(SectionOffsets* offsets) {
    CrMDocObj doc;
    SampleCharacter s = AddSampleCharacter(&doc);
    std::vector<uint8_t> bytes = Write(doc, -5);
    // The bone object's own record, and its mesh part alone: the sections follow it.
    gEngine.docVersion = -5;
    auto whole = files_.Create("bones");
    s.bones->Write(whole.get());
    whole->FlushAndClose();
    const std::vector<uint8_t> record = files_.Contents("bones");
    auto meshOnly = files_.Create("mesh");
    s.bones->CrMMeshObj::Write(meshOnly.get());
    meshOnly->FlushAndClose();
    const size_t meshBytes = files_.Contents("mesh").size();
    // Found past its kind and id words (the id is the document writer's numbering).
    auto found = std::search(bytes.begin(), bytes.end(), record.begin() + 8, record.end());
    if (found != bytes.end()) found -= 8;
    EXPECT_NE(found, bytes.end());
    *offsets = Walk(bytes, static_cast<size_t>(found - bytes.begin()) + meshBytes);
    EXPECT_EQ(offsets->end, static_cast<size_t>(found - bytes.begin()) + record.size());
    return bytes;
  }

  void ExpectDamaged(const std::vector<uint8_t>& bytes, const std::string& what, int32_t version = -5) {
    CrMDocObj doc;
    Read(doc, bytes, version);
    EXPECT_EQ(gEngine.errorState, kCrStateFailed) << what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << what;
    CrClearError();
  }

  StreamFiles files_;
};

// The bone object of a read document: the sample character is child 1, the bone object
// its first child.
CrMBoneObj* BonesOf(CrMDocObj& doc) {
  auto* group = static_cast<CrMGroupObj*>(doc.GetChild(1));
  CrMObject* first = group->GetChild(0);
  return first->IsBoneObject() ? static_cast<CrMBoneObj*>(first) : nullptr;
}

TEST_F(CrMDocObjBoneTest, CharacterReadsBackAndWritesTheSameBytes) {
  for (int32_t version : {-5, -6}) {
    SCOPED_TRACE(version);
    CrMDocObj doc;
    SampleCharacter s = AddSampleCharacter(&doc);
    const std::vector<uint8_t> first = Write(doc, version);
    ASSERT_EQ(gEngine.errorState, 0);

    CrMDocObj copy;
    Read(copy, first, version);
    ASSERT_EQ(gEngine.errorState, 0);
    CrMBoneObj* bones = BonesOf(copy);
    ASSERT_NE(bones, nullptr);
    EXPECT_EQ(bones->GetKind(), kCrObjMesh);
    EXPECT_EQ(bones->GetBonesOn(), 1);
    EXPECT_TRUE(bones->GetFlag());
    ASSERT_EQ(bones->BoneRecords().Count(), 2);
    ASSERT_EQ(bones->Influences().Count(), 8);
    ASSERT_EQ(bones->RestPositions().Count(), 8);
    EXPECT_EQ(bones->CountDrivenMeshes(), 2);
    // Records follow the lines, each naming its own line; every bone starts changed.
    int32_t i = 0;
    for (CrMElement* e = bones->LineList()->First(); e; e = e->next, ++i) {
      const CrMBoneRecord& r = bones->BoneRecords()[i];
      EXPECT_EQ(r.line, static_cast<CrMLine*>(e));
      EXPECT_EQ(r.changed, 1);
      const CrMBoneRecord& source = s.bones->BoneRecords()[i];
      ExpectVecNear(r.restHead, source.restHead, 0);
      ExpectVecNear(r.restTail, source.restTail, 0);
      EXPECT_EQ(r.locked, source.locked);
      EXPECT_EQ(r.twist, source.twist);
      EXPECT_EQ(r.savedTwist, source.twist);
      EXPECT_EQ(0, std::memcmp(r.pose.m, source.pose.m, sizeof r.pose.m));
      EXPECT_EQ(0, std::memcmp(r.savedPose.m, source.pose.m, sizeof r.pose.m));
    }
    for (int32_t k = 0; k < 8; ++k) {
      const CrMBoneInfluence& a = bones->Influences()[k];
      const CrMBoneInfluence& b = s.bones->Influences()[k];
      ASSERT_EQ(a.count, b.count) << k;
      EXPECT_EQ(a.fixed, b.fixed) << k;
      for (int32_t j = 0; j < a.count; ++j) {
        EXPECT_EQ(a.bone[j], b.bone[j]);
        EXPECT_EQ(a.weight[j], b.weight[j]);
        EXPECT_EQ(a.param[j], b.param[j]);
      }
      ExpectVecNear(bones->RestPositions()[k], s.bones->RestPositions()[k], 0);
      ExpectVecNear(bones->SavedRestPositions()[k], s.bones->RestPositions()[k], 0);
    }
    EXPECT_EQ(bones->PinList().Count(), 1);
    const std::vector<uint8_t> second = Write(copy, version);
    EXPECT_TRUE(second == first) << FirstDifference(second, first);

    // Before any matrices pass the body stays where the file put it; the first pass then
    // finds every bone changed.
    const CrVec3 before =
        static_cast<CrMVertex*>(
            static_cast<CrMMeshObj*>(static_cast<CrMGroupObj*>(copy.GetChild(1))->GetChild(1))->VertexList()->First())
            ->position;
    bones->UpdateJointsPass();
    ASSERT_EQ(gEngine.errorState, 0);
    const CrVec3 after =
        static_cast<CrMVertex*>(
            static_cast<CrMMeshObj*>(static_cast<CrMGroupObj*>(copy.GetChild(1))->GetChild(1))->VertexList()->First())
            ->position;
    ExpectVecNear(after, before, 1e-12);
    bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
    for (const CrMBoneRecord& r : bones->BoneRecords()) EXPECT_EQ(r.changed, 1);
  }
}

TEST_F(CrMDocObjBoneTest, OlderDocumentsHoldThePlainMesh) {
  for (int32_t version : {-1, -2, -4}) {
    SCOPED_TRACE(version);
    CrMDocObj doc;
    SampleCharacter s = AddSampleCharacter(&doc);
    const std::vector<uint8_t> first = Write(doc, version);
    ASSERT_EQ(gEngine.errorState, 0);

    CrMDocObj copy;
    Read(copy, first, version);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(BonesOf(copy), nullptr);
    auto* group = static_cast<CrMGroupObj*>(copy.GetChild(1));
    CrMObject* mesh = group->GetChild(0);
    EXPECT_EQ(mesh->GetKind(), kCrObjMesh);
    int32_t joints = 0, lines = 0;
    static_cast<CrMMeshObj*>(mesh)->CountElements(&joints, &lines, nullptr, nullptr);
    EXPECT_EQ(joints, 3);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(s.bones->BoneRecords().Count(), 2);

    const std::vector<uint8_t> second = Write(copy, version);
    EXPECT_TRUE(second == first) << FirstDifference(second, first);
  }
}

TEST_F(CrMDocObjBoneTest, PinSectionLengthsAreKeptToTheirRoom) {
  SectionOffsets o;
  const std::vector<uint8_t> bytes = SampleBytes(&o);
  ASSERT_FALSE(bytes.empty());

  // Extra bytes behind the pin record, inside a longer section, are skipped.
  {
    std::vector<uint8_t> longer(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(o.end));
    longer.insert(longer.end(), {1, 2, 3, 4, 5, 6});
    longer.insert(longer.end(), bytes.begin() + static_cast<std::ptrdiff_t>(o.end), bytes.end());
    PutI32(&longer, o.pinLength, GetI32(bytes, o.pinLength) + 6);
    CrMDocObj doc;
    Read(doc, longer, -5);
    EXPECT_EQ(gEngine.errorState, 0);
    ASSERT_NE(BonesOf(doc), nullptr);
    EXPECT_EQ(BonesOf(doc)->PinList().Count(), 1);
    CrClearError();
  }
  // A length of 0 holds no pin record: the pin list is empty.
  {
    std::vector<uint8_t> none(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(o.pinLength + 4));
    none.insert(none.end(), bytes.begin() + static_cast<std::ptrdiff_t>(o.end), bytes.end());
    PutI32(&none, o.pinLength, 0);
    CrMDocObj doc;
    Read(doc, none, -5);
    EXPECT_EQ(gEngine.errorState, 0);
    ASSERT_NE(BonesOf(doc), nullptr);
    EXPECT_EQ(BonesOf(doc)->PinList().Count(), 0);
    CrClearError();
  }
}

TEST_F(CrMDocObjBoneTest, StoredFlagWordsReadByTheirRules) {
  SectionOffsets o;
  const std::vector<uint8_t> bytes = SampleBytes(&o);
  ASSERT_FALSE(bytes.empty());
  // The fixed and locked words count only when odd and positive; the bound flag word
  // counts whenever it is not 0.
  struct Case {
    int32_t word;
    uint8_t fixedOrLocked;
    bool flag;
  };
  const Case cases[] = {{0, 0, false}, {1, 1, true}, {3, 1, true}, {2, 0, true}, {-1, 0, true}, {-2, 0, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> changed = bytes;
    PutI32(&changed, o.firstFixed, c.word);
    PutI32(&changed, o.firstLocked, c.word);
    PutI32(&changed, o.start + 4, c.word);
    CrMDocObj doc;
    Read(doc, changed, -5);
    ASSERT_EQ(gEngine.errorState, 0) << c.word;
    CrMBoneObj* bones = BonesOf(doc);
    ASSERT_NE(bones, nullptr);
    EXPECT_EQ(bones->Influences()[0].fixed, c.fixedOrLocked) << c.word;
    EXPECT_EQ(bones->BoneRecords()[0].locked, c.fixedOrLocked) << c.word;
    EXPECT_EQ(bones->GetFlag(), c.flag) << c.word;
  }
}

TEST_F(CrMDocObjBoneTest, DamagedCountsAndIndicesAreRefused) {
  SectionOffsets o;
  const std::vector<uint8_t> bytes = SampleBytes(&o);
  ASSERT_FALSE(bytes.empty());
  const int32_t pin = GetI32(bytes, o.pinLength);
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
  const Case cases[] = {
      {"negative influence count", o.influenceCount, -1},
      {"influence count beyond the file", o.influenceCount, 0x7fffffff},
      {"influence count one too many", o.influenceCount, 9},
      {"influence count one too few", o.influenceCount, 7},
      {"five items", o.firstItemCount, 5},
      {"negative items", o.firstItemCount, -1},
      {"bone index past the records", o.firstBone, 2},
      {"negative bone index", o.firstBone, -1},
      {"second item's bone index past the records", o.secondBone, 1000},
      {"negative rest count", o.restCount, -1},
      {"rest count beyond the file", o.restCount, 0x40000000},
      {"rest count not the influences'", o.restCount, 7},
      {"negative bone count", o.boneCount, -1},
      {"bone count beyond the file", o.boneCount, 0x10000000},
      {"bone count one too few", o.boneCount, 1},
      {"bone count one too many", o.boneCount, 3},
      {"negative pin length", o.pinLength, -1},
      {"pin length beyond the file", o.pinLength, 0x7fffffff},
      {"pin length shorter than the pin record", o.pinLength, pin - 1},
      {"pin length too short for any pin record", o.pinLength, 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = bytes;
    PutI32(&damaged, c.at, c.value);
    ExpectDamaged(damaged, c.what);
  }
  // A rest position or bone value that is not a number.
  for (size_t at : {o.restCount + 4, o.boneCount + 4, o.boneCount + 4 + 80}) {
    std::vector<uint8_t> damaged = bytes;
    for (size_t k = 0; k < 8; ++k) damaged[at + k] = k < 2 ? 0xff : 0x00;
    ExpectDamaged(damaged, "not a number at " + std::to_string(at));
  }
}

TEST_F(CrMDocObjBoneTest, TruncationAnywhereInTheBoneSectionsIsDamaged) {
  SectionOffsets o;
  const std::vector<uint8_t> bytes = SampleBytes(&o);
  ASSERT_FALSE(bytes.empty());
  for (size_t length = o.start; length < o.end; ++length) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    ExpectDamaged(cut, "cut at " + std::to_string(length));
  }
  // The swapped byte order lays the same fields out in the same places.
  CrMDocObj doc;
  AddSampleCharacter(&doc);
  const std::vector<uint8_t> swapped = Write(doc, -6);
  ASSERT_EQ(swapped.size(), bytes.size());
  for (size_t length = o.start; length < o.end; ++length) {
    const std::vector<uint8_t> cut(swapped.begin(), swapped.begin() + static_cast<std::ptrdiff_t>(length));
    ExpectDamaged(cut, "cut at " + std::to_string(length) + " at -6", -6);
  }
}

TEST_F(CrMDocObjBoneTest, BonesWhoseRestLengthIsNoNumberAreDamaged) {
  // Posing sets each bone to its rest length; finite ends whose distance overflows would
  // carry the joints and the bound vertices to no place at all.
  SectionOffsets o;
  const std::vector<uint8_t> bytes = SampleBytes(&o);
  ASSERT_FALSE(bytes.empty());
  auto putF64 = [](std::vector<uint8_t>* b, size_t at, double value) {
    uint64_t u = 0;
    std::memcpy(&u, &value, sizeof u);
    for (int k = 0; k < 8; ++k) (*b)[at + k] = static_cast<uint8_t>(u >> (56 - 8 * k));
  };
  struct Case {
    const char* what;
    double headX, tailX;
    bool damaged;
  };
  const Case cases[] = {{"1e100 either side", 1e100, -1e100, false},
                        {"1e154 from the origin", 1e154, 0, false},
                        {"1e200 either side", 1e200, -1e200, true},
                        {"1e308 either side", 1e308, -1e308, true}};
  const size_t head = o.boneCount + 4;  // the first record's rest head x; its rest tail x 24 bytes on
  for (const Case& c : cases) {
    std::vector<uint8_t> changed = bytes;
    putF64(&changed, head, c.headX);
    putF64(&changed, head + 24, c.tailX);
    if (c.damaged) {
      ExpectDamaged(changed, c.what);
      continue;
    }
    CrMDocObj doc;
    Read(doc, changed, -5);
    EXPECT_EQ(gEngine.errorState, 0) << c.what;
    ASSERT_NE(BonesOf(doc), nullptr);
    EXPECT_EQ(BonesOf(doc)->BoneRecords()[0].restHead.x, c.headX) << c.what;
    CrClearError();
  }
}

TEST_F(CrMDocObjBoneTest, PinAnchorMustBeAJointOfTheSkeleton) {
  // The sample skeleton has three joints. Exporting the pose measures every pin from the
  // anchor joint, so an anchor the skeleton does not have is damage; -1 is "no anchor".
  struct Case {
    int32_t anchor;
    bool damaged;
  };
  const Case cases[] = {{-1, false}, {0, false}, {2, false}, {3, true}, {1000, true}, {0x7fffffff, true}};
  for (const Case& c : cases) {
    CrMDocObj doc;
    SampleCharacter s = AddSampleCharacter(&doc);
    const double point[3] = {0.5, 1.5, 2.5};
    s.bones->PinList().SetTarget(0, c.anchor, point);
    const std::vector<uint8_t> bytes = Write(doc, -5);
    ASSERT_EQ(gEngine.errorState, 0) << c.anchor;
    if (c.damaged) {
      ExpectDamaged(bytes, "anchor " + std::to_string(c.anchor));
      continue;
    }
    CrMDocObj copy;
    Read(copy, bytes, -5);
    ASSERT_EQ(gEngine.errorState, 0) << c.anchor;
    ASSERT_NE(BonesOf(copy), nullptr);
    int32_t anchor = -2;
    BonesOf(copy)->PinList().GetTarget(nullptr, &anchor, nullptr);
    EXPECT_EQ(anchor, c.anchor);
    auto out = files_.Create("pose");
    EXPECT_EQ(ExportPose(copy, out.get()), 0) << c.anchor;
    EXPECT_EQ(gEngine.errorState, 0) << c.anchor;
    CrClearError();
  }
}

TEST_F(CrMDocObjBoneTest, BindingThatDoesNotFitTheDrivenMeshesIsDamaged) {
  // The subgroup's mesh loses a vertex after binding: the rest positions cover one vertex
  // more than the driven meshes hold.
  CrMDocObj doc;
  SampleCharacter s = AddSampleCharacter(&doc);
  auto* extra = new CrMMeshObj;
  s.subgroup->AddChild(extra);
  extra->NewVertexAt({5, 5, 5});
  const std::vector<uint8_t> oneMore = Write(doc, -5);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectDamaged(oneMore, "a driven vertex more than the binding covers");

  // Without a binding the counts do not matter.
  s.bones->RestPositions().Clear();
  s.bones->Influences().Clear();
  const std::vector<uint8_t> unbound = Write(doc, -5);
  CrMDocObj copy;
  Read(copy, unbound, -5);
  EXPECT_EQ(gEngine.errorState, 0);
  ASSERT_NE(BonesOf(copy), nullptr);
  EXPECT_EQ(BonesOf(copy)->CountInfluences(), 0);
}

TEST_F(CrMDocObjBoneTest, GroupingWithTheBoneFlagMakesACharacter) {
  CrMDocObj doc;
  auto* skeleton = AddChild<CrMMeshObj>(&doc);
  CrMVertex* head = skeleton->NewVertexAt({0, 0, 0});
  CrMVertex* tail = skeleton->NewVertexAt({0, 1, 0});
  CrMLine* nextAtA = nullptr;
  CrMLine* openAtA = nullptr;
  CrMLine* nextAtB = nullptr;
  CrMLine* openAtB = nullptr;
  head->FindOpenWedgeToward(tail, &nextAtA, &openAtA);
  tail->FindOpenWedgeToward(head, &nextAtB, &openAtB);
  skeleton->NewLineBetween(head, tail, nextAtA, openAtA, openAtB, nextAtB);
  skeleton->ClearElementSelection();
  MoveTo(skeleton, 1, 2, 3);
  auto* body = AddChild<CrMMeshObj>(&doc);
  AddUnitSquareFaces(body, body->NewShader());
  MoveTo(body, 4, 0, 0);
  skeleton->SetMarked(1);
  body->SetMarked(1);
  ASSERT_EQ(gEngine.errorState, 0);

  CrMGroupObj* group = GroupSelected(doc, skeleton, 1);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(group->IsMarked());
  ASSERT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(1), group);
  ASSERT_EQ(group->GetChildCount(), 2);
  // The mesh is gone; a bone object copied from it stands in its place, where it was.
  CrMObject* first = group->GetChild(0);
  ASSERT_TRUE(first->IsBoneObject());
  auto* bones = static_cast<CrMBoneObj*>(first);
  int32_t joints = 0, lines = 0;
  bones->CountElements(&joints, &lines, nullptr, nullptr);
  EXPECT_EQ(joints, 2);
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(bones->GetParent(), group);
  CrMatrix world;
  GetObjectDocTransform(doc, bones, &world, nullptr);
  ExpectVecNear(Apply(world, {0, 1, 0}), {1, 3, 3});
  EXPECT_EQ(group->GetChild(1), body);
  EXPECT_EQ(bones->CountDrivenMeshes(), 1);

  // The character saves and loads: a skeleton without bone records yet is whole. (A copy
  // starts with its selection not known; a save stores it known.)
  bones->ClearElementSelection();
  const std::vector<uint8_t> bytes = Write(doc, -5);
  ASSERT_EQ(gEngine.errorState, 0);
  CrMDocObj copy;
  Read(copy, bytes, -5);
  EXPECT_EQ(gEngine.errorState, 0);
  ASSERT_NE(BonesOf(copy), nullptr);
  const std::vector<uint8_t> again = Write(copy, -5);
  EXPECT_TRUE(again == bytes) << FirstDifference(again, bytes);

  // Undone and committed, the grouping gives back the very mesh and its neighbour, where
  // they were; the character goes.
  doc.SwapWithSavedState(CrMDocObj::SwapDirection::kUndo);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  EXPECT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc.GetChildCount(), 3);
  EXPECT_EQ(doc.GetChild(1), skeleton);
  EXPECT_EQ(doc.GetChild(2), body);
  EXPECT_FALSE(skeleton->IsBoneObject());
  ExpectVecNear(Origin(skeleton), {1, 2, 3});
  ExpectVecNear(Origin(body), {4, 0, 0});
}

TEST_F(CrMDocObjBoneTest, AGroupGivenWithTheBoneFlagBecomesOneBoneObjectOfAllItsMeshes) {
  // The group at (1, 0, 0) holds two one-bone meshes, one of them moved up by 2 inside it;
  // the bone object made of it has both bones where they stood, and the group goes.
  CrMDocObj doc;
  auto* group = AddChild<CrMGroupObj>(&doc);
  MoveTo(group, 1, 0, 0);
  auto oneBone = [&](double y) {
    auto* mesh = AddChild<CrMMeshObj>(group);
    CrMVertex* head = mesh->NewVertexAt({0, 0, 0});
    CrMVertex* tail = mesh->NewVertexAt({0, 1, 0});
    CrMLine *nextAtA = nullptr, *openAtA = nullptr, *nextAtB = nullptr, *openAtB = nullptr;
    head->FindOpenWedgeToward(tail, &nextAtA, &openAtA);
    tail->FindOpenWedgeToward(head, &nextAtB, &openAtB);
    mesh->NewLineBetween(head, tail, nextAtA, openAtA, openAtB, nextAtB);
    mesh->ClearElementSelection();
    MoveTo(mesh, 0, y, 0);
  };
  oneBone(0);
  oneBone(2);
  auto* body = AddChild<CrMMeshObj>(&doc);
  AddUnitSquareFaces(body, body->NewShader());
  group->SetMarked(1);
  body->SetMarked(1);
  ASSERT_EQ(gEngine.errorState, 0);

  CrMGroupObj* character = GroupSelected(doc, group, 1);
  ASSERT_NE(character, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(1), character);
  ASSERT_EQ(character->GetChildCount(), 2);
  ASSERT_TRUE(character->GetChild(0)->IsBoneObject());
  auto* bones = static_cast<CrMBoneObj*>(character->GetChild(0));
  int32_t joints = 0, lines = 0;
  bones->CountElements(&joints, &lines, nullptr, nullptr);
  EXPECT_EQ(joints, 4);
  EXPECT_EQ(lines, 2);
  CrMatrix world;
  GetObjectDocTransform(doc, bones, &world, nullptr);
  std::vector<double> heights;
  for (CrMVertex* v : *bones->VertexList()) {
    const CrVec3 p = Apply(world, v->position);
    EXPECT_NEAR(p.x, 1.0, 1e-12);
    EXPECT_NEAR(p.z, 0.0, 1e-12);
    heights.push_back(p.y);
  }
  std::sort(heights.begin(), heights.end());
  EXPECT_EQ(heights, (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(character->GetChild(1), body);

  // Undone, the group and its meshes come back as they were.
  doc.SwapWithSavedState(CrMDocObj::SwapDirection::kUndo);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  EXPECT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc.GetChildCount(), 3);
  EXPECT_EQ(doc.GetChild(1), group);
  EXPECT_EQ(group->GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(2), body);
}

TEST_F(CrMDocObjBoneTest, GroupingAGuideObjectWithTheBoneFlagIsDeclined) {
  // An object without vertices and lines has no joints and bones to give.
  CrMDocObj doc;
  auto* plain = AddChild<CrMObject>(&doc);
  auto* other = AddChild<CrMMeshObj>(&doc);
  plain->SetMarked(1);
  other->SetMarked(1);
  EXPECT_EQ(GroupSelected(doc, plain, 1), nullptr);
  EXPECT_EQ(gEngine.errorState, kCrStateNotice);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  ASSERT_EQ(doc.GetChildCount(), 3);
  EXPECT_EQ(doc.GetChild(1), plain);
  EXPECT_EQ(doc.GetChild(2), other);
}

TEST_F(CrMDocObjBoneTest, RunningOutOfMemoryWhileReadingOrCopyingLeavesNothingHalfMade) {
  CrMDocObj doc;
  SampleCharacter s = AddSampleCharacter(&doc);
  const std::vector<uint8_t> bytes = Write(doc, -5);
  ASSERT_EQ(gEngine.errorState, 0);
  // Every allocation in turn fails, until the read needs no more than are allowed.
  bool read = false;
  for (int limit = 0; limit < 100000 && !read; ++limit) {
    CrMDocObj copy;
    {
      int allowed = limit;
      CrScopedAllocFailure fail([&](std::size_t) { return allowed-- <= 0; });
      Read(copy, bytes, -5);
    }
    if (gEngine.errorState == 0) {
      read = true;
      ASSERT_NE(BonesOf(copy), nullptr);
      EXPECT_EQ(BonesOf(copy)->CountInfluences(), 8);
    } else {
      ASSERT_EQ(gEngine.errorKind, kCrErrNoMemory) << limit;
    }
    CrClearError();
  }
  EXPECT_TRUE(read);

  bool copied = false;
  for (int limit = 0; limit < 100000 && !copied; ++limit) {
    CrMObject* clone = nullptr;
    {
      int allowed = limit;
      CrScopedAllocFailure fail([&](std::size_t) { return allowed-- <= 0; });
      clone = s.bones->Clone();
    }
    if (clone) {
      copied = true;
      EXPECT_EQ(gEngine.errorState, 0);
      delete clone;
    } else {
      ASSERT_EQ(gEngine.errorKind, kCrErrNoMemory) << limit;
    }
    CrClearError();
  }
  EXPECT_TRUE(copied);
}

TEST_F(CrMDocObjBoneTest, DrivenMeshesDoNotDependOnThePartsOnShow) {
  // The body in a hidden part, with the switch that leaves hidden parts out of the
  // document's passes: the bone object still drives it, so the binding keeps numbering
  // the same vertices and the passes run.
  CrMDocObj doc;
  SampleCharacter s = AddSampleCharacter(&doc);
  doc.SetPartCount(2);
  s.body->SetPartIndex(1);
  SetPartFlags(doc, 1, 0, 0);
  doc.SetSkipHiddenParts(1);
  CrMMeshArray shown;
  doc.CollectMeshObjects(s.group, &shown);
  EXPECT_EQ(shown.Count(), 2);

  CrMDrivenMeshes driven;
  CrGatherDrivenMeshes(s.group, &driven);
  ASSERT_EQ(driven.meshes.Count(), 3);
  EXPECT_EQ(driven.meshes[1], s.body);
  const CrVec3 before = static_cast<CrMVertex*>(s.body->VertexList()->First())->position;
  s.foot->SetPosition({1, 1, 0});
  s.bones->RebuildAfterEdit();
  EXPECT_EQ(gEngine.errorState, 0);
  ExpectVecNear(static_cast<CrMVertex*>(s.body->VertexList()->First())->position, before, 1e-12);
  ExpectVecNear(s.foot->position, {0, 2, 0}, 0);
}

TEST_F(CrMDocObjBoneTest, VerticesWithoutBonesStayWherePosingLeavesThem) {
  CrMDocObj doc;
  SampleCharacter s = AddSampleCharacter(&doc);
  // Binding order: the body's vertices (list order), then the second mesh's; every fourth
  // from index 2 has no bones.
  CrMVertex* unbound = nullptr;
  int32_t i = 0;
  for (CrMElement* e = s.body->VertexList()->First(); e; e = e->next, ++i)
    if (i == 2) unbound = static_cast<CrMVertex*>(e);
  ASSERT_NE(unbound, nullptr);
  ASSERT_EQ(s.bones->Influences()[2].count, 0);
  unbound->SetPosition({7, 7, 7});
  s.bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kEvery);
  s.bones->UpdateJointsPass();
  EXPECT_EQ(gEngine.errorState, 0);
  ExpectVecNear(unbound->position, {7, 7, 7}, 0);
}

}  // namespace
