// The document's units: the factor of each unit index, changing the unit with its rescale
// of every object, the copy buffer's objects rescaled, and a unit without a factor refused.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/Units.h"
#include "engine/model/CrMWireObj.h"
#include "platform/Service.h"
#include "platform/StringTable.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/StreamFiles.h"

namespace {

// Unit texts of a test's own choosing, by unit index.
class UnitTexts final : public platform::StringTable {
 public:
  // The map is keyed by unit index, not by text id; Load does the conversion.
  explicit UnitTexts(std::map<int32_t, std::string> texts) : texts_(std::move(texts)) {}
  std::string Load(uint32_t id) override {
    // A unit's text id is 62100 plus its index, so id 62101 looks up key 1. An index missing from
    // the map answers an empty text, the same as an entry holding "".
    const auto found = texts_.find(static_cast<int32_t>(id) - 62100);
    return found == texts_.end() ? std::string() : found->second;
  }

 private:
  std::map<int32_t, std::string> texts_;
};

class UnitsTest : public DocTest {
 protected:
  // Writes the document to a file and reads the bytes back, so that two calls can be compared for
  // any change in what is saved. The version is set before Write, and the file is closed before
  // its contents are read.
  std::vector<uint8_t> SavedRecord(CrMDocObj& doc) {
    gEngine.docVersion = -5;
    auto out = unitFiles_.Create("doc");
    doc.Write(out.get());
    out->FlushAndClose();
    return unitFiles_.Contents("doc");
  }
  StreamFiles unitFiles_;
};

TEST_F(UnitsTest, FactorOfAUnitIndexComesFromItsText) {
  struct Case {
    int32_t index;
    double factor;
  };
  // An index is cut to its low 16 bits, read as signed, and replaced by 1 if not positive. So
  // 0x10003 becomes 3 with factor 1.0, and 0x18000 becomes -32768, which falls back to unit 1 with
  // factor 1000.
  const Case cases[] = {
      {1, 1000.0},       {3, 1.0},       {5, 39.37007874015748}, {0, 1000.0},  // not positive: unit 1
      {-3, 1000.0},      {0x10003, 1.0},                                       // the low 16 bits
      {0x18000, 1000.0},                                                       // whose sign bit makes them negative
      {15, 0.1},         {16, 0.0},                                            // no text: no factor
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(UnitFactor(c.index), c.factor) << c.index;

  UnitTexts texts({{1, "12.5 and a name"}, {2, "size 3"}, {3, ""}});
  // The table is declared before the scope that points to it, so it is destroyed after it. The
  // expectations above use the fixture's own texts, those below use this table.
  platform::ScopedService<platform::StringTable> scoped(&texts);
  EXPECT_EQ(UnitFactor(1), 12.5);  // the leading number, the rest ignored
  EXPECT_EQ(UnitFactor(2), 0.0);   // no leading number
  EXPECT_EQ(UnitFactor(3), 0.0);
}

TEST_F(UnitsTest, ChangingTheUnitRescalesEveryObjectAboutTheOrigin) {
  struct Case {
    const char* what;
    int32_t from, to;
    double ratio;
  };
  // The ratio is the new factor divided by the old one: going from 10 to 1 gives 1 / 10 = 0.1.
  const Case cases[] = {
      {"factor 10 to factor 1", 1, 2, 0.1}, {"factor 1 to factor 10", 2, 1, 10.0}, {"the same unit", 1, 1, 1.0}};
  UnitTexts texts({{1, "10"}, {2, "1"}});
  platform::ScopedService<platform::StringTable> scoped(&texts);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    doc.SetUnitIndex(c.from);
    CrMGroupObj* a = AddChild<CrMGroupObj>(&doc);
    AddChild<CrMObject>(a);  // kept so that the commit keeps the group
    CrMObject* b = AddChild(&doc);
    MoveTo(a, 10, 20, 30);
    MoveTo(b, -5, 0, 2);
    // Child 0 is the guide line object that the document already holds; its whole matrix is kept
    // for the comparison at the end.
    CrMatrix wireBefore;
    doc.GetChild(0)->GetTransform(&wireBefore);
    b->SetMarked(1);
    // SetUnit answers the factor of the new unit, which is 10 for unit 1 and 1 for unit 2.
    EXPECT_EQ(SetUnit(doc, c.to), c.to == 1 ? 10.0 : 1.0);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(doc.GetUnitIndex(), c.to);
    ExpectVecNear(Origin(a), {10 * c.ratio, 20 * c.ratio, 30 * c.ratio});
    ExpectVecNear(Origin(b), {-5 * c.ratio, 0, 2 * c.ratio});
    CrMatrix m;
    a->GetTransform(&m);
    // The objects grow or shrink along with their distance from the origin: the ratio also shows
    // on the diagonal of the group's matrix, not just in its position.
    EXPECT_NEAR(m.m[0], c.ratio, 1e-12);
    EXPECT_NEAR(m.m[10], c.ratio, 1e-12);
    EXPECT_FALSE(a->IsMarked());
    EXPECT_FALSE(b->IsMarked());  // the selection is cleared
    // The guide line object keeps its size.
    CrMatrix wireAfter;
    doc.GetChild(0)->GetTransform(&wireAfter);
    EXPECT_TRUE(CrMatEqual(&wireAfter, &wireBefore));
  }
}

TEST_F(UnitsTest, AUnitWithoutAFactorIsRefusedAndChangesNothing) {
  UnitTexts texts({{1, "10"}, {2, "metres"}});
  platform::ScopedService<platform::StringTable> scoped(&texts);
  struct Case {
    const char* what;
    int32_t from, to;
  };
  // Both factors are needed for the ratio, so a missing one on either side refuses the change.
  // "metres" has no leading number, and index 9 has no entry and loads as an empty text.
  const Case cases[] = {
      {"to a unit without a factor", 1, 2}, {"from a unit without a factor", 2, 1}, {"to a unit without a text", 1, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    // Setting the index directly does not check for a factor, which lets the second case start in
    // a unit that has none.
    doc.SetUnitIndex(c.from);
    CrMObject* object = AddChild(&doc);
    MoveTo(object, 1, 2, 3);
    object->SetMarked(1);
    const std::vector<uint8_t> before = SavedRecord(doc);
    EXPECT_EQ(SetUnit(doc, c.to), 0.0);
    // A refusal is a notice, not a failure, and comes with the answer 0.0.
    EXPECT_EQ(gEngine.errorState, kCrStateNotice);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
    // The error state is global, so it is cleared before the document is written again and before
    // the next case starts.
    CrClearError();
    EXPECT_EQ(doc.GetUnitIndex(), c.from);
    // A refused change keeps the selection, whereas a successful one clears it.
    EXPECT_TRUE(object->IsMarked());
    EXPECT_EQ(SavedRecord(doc), before);
  }
}

TEST_F(UnitsTest, ScaleObjectsTakesTheMarkedChildrenOrTheCopyBuffer) {
  CrMDocObj doc;
  // Groups with a child each: the commit keeps them and undo swaps their placements.
  CrMGroupObj* marked = AddChild<CrMGroupObj>(&doc);
  CrMGroupObj* other = AddChild<CrMGroupObj>(&doc);
  AddChild(marked);
  AddChild(other);
  MoveTo(marked, 1, 2, 3);
  MoveTo(other, 1, 2, 3);
  // Commits the objects at (1, 2, 3), the placement that undo must bring back at the end of the
  // test.
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  marked->SetMarked(1);
  doc.GetChild(0)->SetMarked(1);  // the guide line object is never scaled
  auto* held = new CrMGroupObj;
  MoveTo(held, 4, 0, 0);
  gCopyBuffer.AddHeldObject(held);

  ScaleObjects(doc, 2.0, UnitScaleTarget::kMarkedChildren);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectVecNear(Origin(marked), {2, 4, 6});
  EXPECT_EQ(marked->GetEditState(), 3);  // backed up for undo
  ExpectVecNear(Origin(other), {1, 2, 3});
  ExpectVecNear(Origin(held), {4, 0, 0});
  ExpectVecNear(Origin(doc.GetChild(0)), {0, 0, 0});
  CrMatrix wire;
  doc.GetChild(0)->GetTransform(&wire);
  // Scaling about the origin would leave a position of (0, 0, 0) as it is, so the diagonal has to
  // show that the guide line object was not scaled.
  EXPECT_EQ(wire.m[0], 1.0);

  // The marked child is still marked here but stays at (2, 4, 6): the target decides which objects
  // are scaled, and the held one goes from 4 to 4 * 0.5 = 2.
  ScaleObjects(doc, 0.5, UnitScaleTarget::kCopyBuffer);
  ExpectVecNear(Origin(held), {2, 0, 0});
  ExpectVecNear(Origin(marked), {2, 4, 6});
  EXPECT_EQ(held->GetEditState(), 0);  // held objects have no undo

  // Undo gives the marked child its placement back.
  doc.UndoLastStep();
  ExpectVecNear(Origin(marked), {1, 2, 3});
}

TEST_F(UnitsTest, PastedObjectsKeepTheirRealSizeAndUndoTakesThemAway) {
  UnitTexts texts({{1, "10"}, {2, "1"}});
  platform::ScopedService<platform::StringTable> scoped(&texts);
  CrMDocObj source;
  source.SetUnitIndex(1);
  CrMGroupObj* group = AddChild<CrMGroupObj>(&source);
  AddChild<CrMObject>(group);
  MoveTo(group, 10, 0, 0);
  group->SetMarked(1);
  CopySelected(source);
  ASSERT_EQ(gEngine.errorState, 0);

  CrMDocObj target;
  target.SetUnitIndex(2);
  // Commits the empty target first, so that the undo below takes back the paste alone.
  target.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  PasteFromCopyBuffer(target);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(target.GetChildCount(), 2);
  double offset[3];
  PasteOffset(target, offset);
  // The paste offset is added before the rescale, so it shrinks too. From factor 10 to factor 1
  // the ratio is 0.1, and x becomes (10 + offset) * 0.1.
  ExpectVecNear(Origin(target.GetChild(1)), {(10 + offset[0]) * 0.1, offset[1] * 0.1, offset[2] * 0.1});
  target.UndoLastStep();
  // The guide line object is the one child left.
  EXPECT_EQ(target.GetChildCount(), 1);
}

}  // namespace
