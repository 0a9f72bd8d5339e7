// The document's marked-part fit command: every character with its landmarks placed has
// its part fitted, as one step that undo takes back; a character without them is passed
// over, and a document where none fits declines with its saved record unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/FeatureSets.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/SkinCommands.h"
#include "engine/model/CrMVertex.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/MarkedPartFigure.h"
#include "tests/support/StreamFiles.h"

namespace {

// Each test builds figures with BuildMarkedPartFigure, commits them through InvalidateObjects,
// runs FitMarkedPartToBody and then checks the outcome. Results are read in two ways: the part's
// six points in its bone's space, or the bytes of the written document. The outcome of a command
// is left in the global error state, so it has to be cleared before a later step that expects
// none.
class CrMDocObjMarkedPartFitTest : public DocTest {
 protected:
  // Returns the bytes by value, so a record taken earlier survives the next write under the same
  // name. The version is set before each write so that two records differ only where the document
  // does.
  std::vector<uint8_t> RecordOf(CrMDocObj& doc) {
    gEngine.docVersion = -5;
    auto out = files_.Create("doc");
    doc.Write(out.get());
    out->FlushAndClose();
    return files_.Contents("doc");
  }

  // The points are compared relative to the part's bone, so the tables hold bone coordinates. The
  // given array must have at least six entries.
  static void ExpectPartAt(const MarkedPartFigure& f, const CrVec3* points, const std::string& what) {
    for (int32_t i = 0; i < 6; ++i) {
      const CrVec3 p = f.InBone(f.part, f.points[i]);
      EXPECT_NEAR(p.x, points[i].x, 1e-9) << what << " " << i;
      EXPECT_NEAR(p.y, points[i].y, 1e-9) << what << " " << i;
      EXPECT_NEAR(p.z, points[i].z, 1e-9) << what << " " << i;
    }
  }

  StreamFiles files_;
};

TEST_F(CrMDocObjMarkedPartFitTest, CharactersWithLandmarksAreFittedAndUndoTakesItBack) {
  auto doc = std::make_unique<CrMDocObj>();
  const MarkedPartShape shape{.placed = true};
  MarkedPartFigure fitted = BuildMarkedPartFigure(doc.get(), shape);
  MarkedPartFigure bare = BuildMarkedPartFigure(doc.get(), shape);
  // Both figures have the same shape; only this one loses its landmarks, so the two checks below
  // tell fitting from passing over.
  ResetFeatureSets(*bare.bones);
  doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  ASSERT_FALSE(CrErrorSet());

  FitMarkedPartToBody(*doc);
  ASSERT_FALSE(CrErrorSet());
  ExpectPartAt(fitted, kMarkedPartFitted, "fitted");
  ExpectPartAt(bare, kMarkedPartPoints, "without landmarks");

  doc->UndoLastStep();
  ASSERT_FALSE(CrErrorSet());
  ExpectPartAt(fitted, kMarkedPartPoints, "undone");
}

TEST_F(CrMDocObjMarkedPartFitTest, WhenNoCharacterFitsTheCommandDeclinesAndTheRecordStays) {
  auto doc = std::make_unique<CrMDocObj>();
  MarkedPartFigure f = BuildMarkedPartFigure(doc.get(), MarkedPartShape{.placed = true});
  PlaceLandmarks(f.bones, {});
  doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  ASSERT_FALSE(CrErrorSet());
  const std::vector<uint8_t> before = RecordOf(*doc);
  FitMarkedPartToBody(*doc);
  EXPECT_EQ(gEngineError.errorState, kCrStateNotice);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  // The notice is dropped first, so the second record is written without a pending error, like the
  // first.
  CrClearError();
  EXPECT_EQ(RecordOf(*doc), before);

  // A document without characters has nothing to fit either.
  auto empty = std::make_unique<CrMDocObj>();
  FitMarkedPartToBody(*empty);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
}

TEST_F(CrMDocObjMarkedPartFitTest, RunningOutOfMemoryStopsTheCommandWithTheFailure) {
  auto doc = std::make_unique<CrMDocObj>();
  MarkedPartFigure f = BuildMarkedPartFigure(doc.get(), MarkedPartShape{});
  doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  ASSERT_FALSE(CrErrorSet());
  {
    // The predicate refuses every size. The block ends before the checks, which may need memory
    // themselves.
    CrScopedAllocFailure failing([](std::size_t) { return true; });
    FitMarkedPartToBody(*doc);
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory);
  ExpectPartAt(f, kMarkedPartPoints, "unchanged");
}

}  // namespace
