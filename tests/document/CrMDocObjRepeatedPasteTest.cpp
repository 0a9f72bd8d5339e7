// The repeated paste: copies stepped along a line (moved, turned and scaled k steps) and
// spread round an axis, which held objects are pasted, bad input declined without change,
// a paste that runs out of memory on the way, units, and undo back to the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/MeshStatistics.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/RepeatedPaste.h"
#include "engine/model/CrMVertex.h"
#include "platform/Service.h"
#include "platform/StringTable.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/CharacterBuilder.h"

namespace {

using Step = std::array<double, kCopyStepValues>;
constexpr Step kNoStep = {0, 0, 0, 0, 0, 0, 100, 100, 100};
constexpr CrVec3 kUp = {0, 1, 0};
constexpr CrVec3 kZAxis = {0, 0, 1};

class RepeatedPasteTest : public DocTest {
 protected:
  // A mesh child holding one triangle with corners at its origin, one along x and one
  // along y, placed at (x, 0, 0).
  static CrMMeshObj* AddCornerTriangle(CrMDocObj* doc, double x) {
    auto* mesh = AddChild<CrMMeshObj>(doc);
    mesh->NewFaceFromVertices(mesh->NewVertexAt({0, 0, 0}), mesh->NewVertexAt({1, 0, 0}), mesh->NewVertexAt({0, 1, 0}),
                              mesh->NewShader());
    mesh->ClearElementSelection();
    MoveTo(mesh, x, 0, 0);
    return mesh;
  }

  // The source triangle at (10, 0, 0), copied into the buffer and marked again; the
  // document committed.
  CrMMeshObj* CopiedTriangle(CrMDocObj& doc) {
    CrMMeshObj* source = AddCornerTriangle(&doc, 10);
    source->SetMarked(1);
    CopySelected(doc);
    EXPECT_EQ(CrErrorState(), 0);
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    return source;
  }
};

// Where the vertex that started at `local` in mesh stands in the document: the vertices
// of a clone keep their list order.
CrVec3 CornerInDocument(CrMDocObj& doc, CrMObject* object, int32_t corner) {
  auto* mesh = static_cast<CrMMeshObj*>(object);
  int32_t k = 0;
  for (CrMVertex* v : *mesh->VertexList()) {
    if (k++ != corner) continue;
    CrMatrix toDocument, fromDocument;
    GetObjectDocTransform(doc, mesh, &toDocument, &fromDocument);
    return Apply(toDocument, v->position);
  }
  ADD_FAILURE() << "no corner " << corner;
  return {0, 0, 0};
}

// The list index of the corner that started at (1, 0, 0): the vertex list order is the
// mesh's own, so it is looked up once on the source.
int32_t CornerAlongX(CrMMeshObj* mesh) {
  int32_t k = 0;
  for (CrMVertex* v : *mesh->VertexList()) {
    if (v->position.x == 1.0) return k;
    ++k;
  }
  ADD_FAILURE() << "no corner along x";
  return 0;
}

TEST_F(RepeatedPasteTest, LinearCopiesMoveAndGrowByTheirStepCount) {
  CrMDocObj doc;
  CrMMeshObj* source = CopiedTriangle(doc);
  const int32_t alongX = CornerAlongX(source);
  doc.SetCurrentPart(3);
  const Step step = {10, 0, 0, 0, 0, 0, 110, 100, 100};
  PasteRepeated(doc, false, 3, step.data(), false, kUp);
  ASSERT_EQ(CrErrorState(), 0);
  ASSERT_EQ(doc.GetChildCount(), 5);
  for (int32_t i = 0; i < 3; ++i) {
    CrMObject* copy = doc.GetChild(2 + i);
    const double k = i + 1;
    SCOPED_TRACE(i);
    // Moved k steps along x, and k times 10 % wider: its corner along x lies at 1 + 0.1 k.
    ExpectVecNear(Origin(copy), {10 + 10 * k, 0, 0});
    ExpectVecNear(CornerInDocument(doc, copy, alongX), {10 + 10 * k + 1 + 0.1 * k, 0, 0});
    EXPECT_TRUE(copy->IsMarked());
    EXPECT_EQ(copy->GetEditState(), 1);
    EXPECT_EQ(copy->GetPartIndex(), 3);
  }
  EXPECT_TRUE(source->IsMarked());  // marked before, marked after
  ExpectVecNear(Origin(source), {10, 0, 0});
}

TEST_F(RepeatedPasteTest, LinearTurnsAddUpAboutTheCopysOwnOrigin) {
  CrMDocObj doc;
  CrMMeshObj* source = CopiedTriangle(doc);
  const int32_t alongX = CornerAlongX(source);
  // A quarter turn about z a step, in the placement's sense (x toward -y): the corner along
  // x points along -y, then along -x.
  const Step step = {0, 5, 0, 0, 0, 90, 100, 100, 100};
  PasteRepeated(doc, false, 2, step.data(), false, kUp);
  ASSERT_EQ(CrErrorState(), 0);
  ASSERT_EQ(doc.GetChildCount(), 4);
  ExpectVecNear(CornerInDocument(doc, doc.GetChild(2), alongX), {10, 5 - 1, 0});
  ExpectVecNear(CornerInDocument(doc, doc.GetChild(3), alongX), {10 - 1, 10, 0});
}

TEST_F(RepeatedPasteTest, RingCopiesSpreadRoundTheAxisAndTurnWhenAsked) {
  struct Case {
    bool rotate;
    CrVec3 axis;
  };
  // The copies and the source divide the turn into quarters: by the right-hand rule about
  // y, x goes to -z, then to -x, then to z. A longer axis is the same axis.
  const Case cases[] = {{false, kUp}, {true, kUp}, {true, {0, 3, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotate);
    CrMDocObj doc;
    CrMMeshObj* source = CopiedTriangle(doc);
    const int32_t alongX = CornerAlongX(source);
    PasteRepeated(doc, true, 3, kNoStep.data(), c.rotate, c.axis);
    ASSERT_EQ(CrErrorState(), 0);
    ASSERT_EQ(doc.GetChildCount(), 5);
    const CrVec3 origins[] = {{0, 0, -10}, {-10, 0, 0}, {0, 0, 10}};
    const CrVec3 turned[] = {{0, 0, -1}, {-1, 0, 0}, {0, 0, 1}};
    for (int32_t i = 0; i < 3; ++i) {
      CrMObject* copy = doc.GetChild(2 + i);
      ExpectVecNear(Origin(copy), origins[i]);
      const CrVec3 corner = c.rotate ? turned[i] : CrVec3{1, 0, 0};
      ExpectVecNear(CornerInDocument(doc, copy, alongX), CrVecAdd(origins[i], corner));
    }
    gCopyBuffer.Clear();
  }
}

TEST_F(RepeatedPasteTest, RingStepsOfTheLargestCopyNumbersStayFinite) {
  CrMDocObj doc;
  CrMMeshObj* object = AddCornerTriangle(&doc, 0);
  MoveTo(object, 4, 0, 0);
  double out[kCopyStepValues];
  for (int32_t copy : {INT32_MAX - 1, INT32_MAX}) {
    RingCopyStep(copy, INT32_MAX, true, kZAxis, object, out);
    for (double value : out) EXPECT_TRUE(std::isfinite(value)) << copy;
  }
  // Copy n of n has gone the full turn round: back where it began.
  ExpectVecNear({out[0], out[1], out[2]}, {0, 0, 0});
}

TEST_F(RepeatedPasteTest, RingStepOfATurnedObjectCarriesItsTurnAlong) {
  // An object already turned a quarter about x, a third of the way round z: the step's
  // turn, added to the object's own, places it as the turn after its placement would.
  CrMDocObj doc;
  CrMMeshObj* object = AddCornerTriangle(&doc, 0);
  const CrMatrix placed = Then(RotationX(std::numbers::pi / 2), Translation3(4, 0, 0));
  object->SetTransform(&placed);
  double out[kCopyStepValues];
  RingCopyStep(0, 2, true, kZAxis, object, out);
  // 120 degrees about z carries (4, 0, 0) to (-2, 2 sqrt 3, 0).
  ExpectVecNear({out[0], out[1], out[2]}, {-6, 2 * std::sqrt(3.0), 0});
  EXPECT_EQ(out[6], 100);
  // Applied as a paste applies it, the copy's placement is the object's followed by the turn.
  CrMatrix turn;
  CrMatIdentity(&turn);
  CrMatRotateAxis(&turn, 2 * std::numbers::pi / 3, &kZAxis, &turn);
  CrMatrix expected;
  CrMatMultiply(&turn, &placed, &expected);
  double rotY, rotX, rotZ;
  CrVec3 scale, t;
  CrMatDecompose(&placed, &rotY, &rotX, &rotZ, &scale, &t);
  const double radians = std::numbers::pi / 180;
  CrMatrix stepped;
  const CrVec3 moved = CrVecAdd(t, {out[0], out[1], out[2]});
  CrMatCompose(rotY + out[3] * radians, rotX + out[4] * radians, rotZ + out[5] * radians, &scale, &moved, nullptr,
               &stepped);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(stepped.m[k], expected.m[k], 1e-9) << k;
}

TEST_F(RepeatedPasteTest, InAMirroredDocumentCopiesKeepToTheirSideOfThePlane) {
  // A held half at x = 0 keeps x and turns only about x; a whole object at x = -10 steps
  // towards the plane and stops on it.
  CrMDocObj doc;
  doc.SetMirrorFlag(1);
  CrMMeshObj* half = AddCornerTriangle(&doc, 0);
  half->SetMirrored(1);
  CrMMeshObj* whole = AddCornerTriangle(&doc, -10);
  half->SetMarked(1);
  whole->SetMarked(1);
  CopySelected(doc);
  ASSERT_EQ(CrErrorState(), 0);
  PasteRepeated(doc, false, 3, Step{5, 1, 0, 10, 20, 30, 100, 100, 100}.data(), false, kUp);
  ASSERT_EQ(CrErrorState(), 0);
  ASSERT_EQ(doc.GetChildCount(), 9);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const double k = i + 1;
    CrMObject* halfCopy = doc.GetChild(3 + i);
    CrMObject* wholeCopy = doc.GetChild(6 + i);
    ExpectVecNear(Origin(halfCopy), {0, k, 0});
    ExpectVecNear(Origin(wholeCopy), {std::min(-10 + 5 * k, 0.0), k, 0});
    double rotY, rotX, rotZ;
    CrVec3 scale, t;
    CrMatrix m;
    halfCopy->GetTransform(&m);
    CrMatDecompose(&m, &rotY, &rotX, &rotZ, &scale, &t);
    EXPECT_NEAR(rotY, 0, 1e-12);
    EXPECT_NEAR(rotX, k * 20 * std::numbers::pi / 180, 1e-12);
    EXPECT_NEAR(rotZ, 0, 1e-12);
  }
}

TEST_F(RepeatedPasteTest, CopiesFromAMirroredDocumentAreMadeWholeAsASinglePasteMakesThem) {
  // A half held on the plane and a whole triangle at x = -10, copied in a mirrored
  // document, pasted into a plain one: one repeated copy with a step up by 2 gives what a
  // single paste moved up by 2 gives (the half made whole, the whole one with its mirror
  // image at x = +10); two copies give each their own.
  auto pasteInto = [&](CrMDocObj& target, bool repeated, int32_t count) {
    {
      CrMDocObj source;
      source.SetMirrorFlag(1);
      CrMMeshObj* half = AddCornerTriangle(&source, 0);
      half->SetMirrored(1);
      CrMMeshObj* whole = AddCornerTriangle(&source, -10);
      half->SetMarked(1);
      whole->SetMarked(1);
      CopySelected(source);
      ASSERT_EQ(CrErrorState(), 0);
    }
    target.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    if (repeated) {
      PasteRepeated(target, false, count, Step{0, 2, 0, 0, 0, 0, 100, 100, 100}.data(), false, kUp);
    } else {
      const double offset[3] = {0, 2, 0};
      PasteFromCopyBuffer(target, offset);
    }
    ASSERT_EQ(CrErrorState(), 0);
  };
  // Each object: its origin and the document positions of its vertices, in list order.
  auto shapeOf = [](CrMDocObj& doc) {
    std::vector<std::vector<double>> out;
    for (int32_t i = 1; i < doc.GetChildCount(); ++i) {
      auto* mesh = static_cast<CrMMeshObj*>(doc.GetChild(i));
      CrMatrix toDocument;
      GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
      std::vector<double> values;
      for (CrMVertex* v : *mesh->VertexList()) {
        const CrVec3 p = Apply(toDocument, v->position);
        values.insert(values.end(), {p.x, p.y, p.z});
      }
      int32_t faces = 0;
      mesh->CountElements(nullptr, nullptr, &faces, nullptr);
      values.push_back(mesh->IsMirrored() ? 1.0 : 0.0);
      values.push_back(faces);
      out.push_back(values);
    }
    return out;
  };
  CrMDocObj single, repeated;
  pasteInto(single, false, 1);
  pasteInto(repeated, true, 1);
  ASSERT_EQ(single.GetChildCount(), 4);
  ASSERT_EQ(repeated.GetChildCount(), 4);
  const auto want = shapeOf(single);
  const auto got = shapeOf(repeated);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << i;
    for (size_t k = 0; k < want[i].size(); ++k) EXPECT_NEAR(got[i][k], want[i][k], 1e-9) << i << " " << k;
  }
  // The half is whole: its two triangles, no longer mirrored.
  auto* madeWhole = static_cast<CrMMeshObj*>(repeated.GetChild(1));
  EXPECT_FALSE(madeWhole->IsMirrored());
  int32_t madeWholeFaces = 0;
  madeWhole->CountElements(nullptr, nullptr, &madeWholeFaces, nullptr);
  EXPECT_EQ(madeWholeFaces, 2);
  ExpectVecNear(Origin(repeated.GetChild(3)), {10, 2, 0});
  VerifyAllMeshes(repeated);

  CrMDocObj twice;
  pasteInto(twice, true, 2);
  EXPECT_EQ(twice.GetChildCount(), 1 + 4 + 2);
  VerifyAllMeshes(twice);
  twice.UndoLastStep();
  EXPECT_EQ(CrErrorState(), 0);
  EXPECT_EQ(twice.GetChildCount(), 1);
}

TEST_F(RepeatedPasteTest, NothingToPasteKeepsTheSelection) {
  struct Case {
    int32_t count;
    bool emptyBuffer;
  };
  const Case cases[] = {{0, false}, {4, true}};
  for (const Case& c : cases) {
    CrMDocObj doc;
    CrMMeshObj* source = CopiedTriangle(doc);
    CrMMeshObj* other = AddCornerTriangle(&doc, 0);
    if (c.emptyBuffer) gCopyBuffer.Clear();
    PasteRepeated(doc, false, c.count, kNoStep.data(), false, kUp);
    EXPECT_EQ(CrErrorState(), 0);
    EXPECT_EQ(doc.GetChildCount(), 3);
    EXPECT_TRUE(source->IsMarked());
    EXPECT_FALSE(other->IsMarked());
    gCopyBuffer.Clear();
  }
}

TEST_F(RepeatedPasteTest, BadInputIsDeclinedWithoutChange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    bool ring;
    int32_t count;
    Step step;
    CrVec3 axis;
  };
  const Case cases[] = {
      {"negative count", false, -1, kNoStep, kUp},
      {"count far too large", false, kMaxRepeatedCopies + 1, kNoStep, kUp},
      {"count of the largest integer", true, INT32_MAX, kNoStep, kUp},
      {"step that is no number", false, 2, {nan, 0, 0, 0, 0, 0, 100, 100, 100}, kUp},
      {"step that goes beyond every number", false, 3, {1e308, 0, 0, 0, 0, 0, 100, 100, 100}, kUp},
      {"scale that goes beyond every number", false, 3, {0, 0, 0, 0, 0, 0, 1e308, 100, 100}, kUp},
      {"zero axis", true, 2, kNoStep, {0, 0, 0}},
      {"axis that is no number", true, 2, kNoStep, {nan, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    CrMMeshObj* source = CopiedTriangle(doc);
    PasteRepeated(doc, c.ring, c.count, c.step.data(), false, c.axis);
    EXPECT_EQ(CrErrorState(), kCrStateNotice);
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
    EXPECT_EQ(doc.GetChildCount(), 2);
    EXPECT_TRUE(source->IsMarked());
    CrClearError();
    gCopyBuffer.Clear();
  }
}

TEST_F(RepeatedPasteTest, HeldObjectsArePastedByTheModeOfTheCopyAndOfTheDocument) {
  struct Case {
    uint8_t copiedMode, documentMode;
    std::vector<int32_t> pasted;  // positions of the held objects that get copies
  };
  const Case cases[] = {{0, 0, {0, 1, 2}}, {0, 1, {}}, {1, 1, {2}}, {1, 0, {0}}};
  for (const Case& c : cases) {
    CrMDocObj doc;
    std::vector<CrMObject*> held;
    for (int32_t p = 0; p < 3; ++p) {
      CrMObject* object = new CrMObject;
      MoveTo(object, 100.0 * p, 0, 0);
      gCopyBuffer.AddHeldObject(object);
      held.push_back(object);
    }
    gCopyBuffer.copiedModeByte = c.copiedMode;
    doc.SetModeByte(c.documentMode);
    PasteRepeated(doc, false, 2, Step{0, 1, 0, 0, 0, 0, 100, 100, 100}.data(), false, kUp);
    ASSERT_EQ(CrErrorState(), 0);
    std::vector<CrVec3> expected;
    for (int32_t p : c.pasted)
      for (int32_t k = 1; k <= 2; ++k) expected.push_back({100.0 * p, 1.0 * k, 0});
    ASSERT_EQ(doc.GetChildCount(), static_cast<int32_t>(1 + expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
      ExpectVecNear(Origin(doc.GetChild(static_cast<int32_t>(1 + i))), expected[i]);
    gCopyBuffer.Clear();
  }
}

// Unit texts of this test's choosing, by unit index.
class PasteUnitTexts final : public platform::StringTable {
 public:
  explicit PasteUnitTexts(std::map<int32_t, std::string> texts) : texts_(std::move(texts)) {}
  std::string Load(uint32_t id) override {
    const auto found = texts_.find(static_cast<int32_t>(id) - 62100);
    return found == texts_.end() ? std::string() : found->second;
  }

 private:
  std::map<int32_t, std::string> texts_;
};

TEST_F(RepeatedPasteTest, CopiesKeepTheirRealSizeAcrossUnitsAndAUnitWithoutFactorDeclines) {
  PasteUnitTexts texts({{1, "10"}, {2, "1"}, {3, "none"}});
  platform::ScopedService<platform::StringTable> scoped(&texts);
  CrMDocObj doc;
  doc.SetUnitIndex(1);
  CrMMeshObj* source = CopiedTriangle(doc);
  const int32_t alongX = CornerAlongX(source);

  // Copied where a unit is 10, pasted where it is 1: a tenth of the numbers; the step is
  // in the new unit.
  doc.SetUnitIndex(2);
  PasteRepeated(doc, false, 1, Step{5, 0, 0, 0, 0, 0, 100, 100, 100}.data(), false, kUp);
  ASSERT_EQ(CrErrorState(), 0);
  ASSERT_EQ(doc.GetChildCount(), 3);
  ExpectVecNear(Origin(doc.GetChild(2)), {1 + 5, 0, 0});
  ExpectVecNear(CornerInDocument(doc, doc.GetChild(2), alongX), {6.1, 0, 0});

  doc.SetUnitIndex(3);
  PasteRepeated(doc, false, 1, kNoStep.data(), false, kUp);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(doc.GetChildCount(), 3);
}

TEST_F(RepeatedPasteTest, UndoTakesEveryCopyAway) {
  CrMDocObj doc;
  CrMMeshObj* source = CopiedTriangle(doc);
  PasteRepeated(doc, true, 5, kNoStep.data(), true, kUp);
  ASSERT_EQ(CrErrorState(), 0);
  ASSERT_EQ(doc.GetChildCount(), 7);
  doc.UndoLastStep();
  ASSERT_EQ(CrErrorState(), 0);
  ASSERT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(1), source);
  ExpectVecNear(Origin(source), {10, 0, 0});
}

TEST_F(RepeatedPasteTest, RunningOutOfMemoryKeepsTheCopiesMadeAndUndoTakesThemAway) {
  // Every allocation in turn fails, until the paste goes through: wherever it stops, the
  // copies made so far stand whole and marked, and undo leaves the source alone.
  bool completed = false;
  for (int32_t failAt = 0; !completed && failAt < 10000; ++failAt) {
    SCOPED_TRACE(failAt);
    CrMDocObj doc;
    CrMMeshObj* source = CopiedTriangle(doc);
    {
      int32_t allowed = failAt;
      CrScopedAllocFailure fail([&](std::size_t) { return allowed-- <= 0; });
      PasteRepeated(doc, false, 3, Step{1, 0, 0, 0, 0, 0, 100, 100, 100}.data(), false, kUp);
    }
    completed = CrErrorState() == 0;
    if (!completed) {
      EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory);
    }
    CrClearError();
    const int32_t copies = doc.GetChildCount() - 2;
    EXPECT_LE(copies, 3);
    for (int32_t i = 0; i < copies; ++i) {
      CrMObject* copy = doc.GetChild(2 + i);
      EXPECT_EQ(copy->GetEditState(), 1);
      EXPECT_EQ(static_cast<CrMMeshObj*>(copy)->VertexList()->CountElements(), 3);
    }
    doc.UndoLastStep();
    ASSERT_EQ(CrErrorState(), 0);
    EXPECT_EQ(doc.GetChildCount(), 2);
    ExpectVecNear(Origin(source), {10, 0, 0});
    gCopyBuffer.Clear();
  }
  EXPECT_TRUE(completed);
}

}  // namespace
