// The document holder puts a pose record on the document only when it is not the one the
// document already holds since its last frame: a still model that turns is not posed, nor
// its smooth surfaces rebuilt, every frame, and what it shows stays the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/document/CrMDocObj.h"
#include "tests/viewer/MainWindowTestSupport.h"
#include "tests/viewer/ViewerTestSupport.h"
#include "viewer/DocHolder.h"
#include "viewer/PosePlayer.h"
#include "viewer/ViewerApp.h"
#include "viewer/ViewerDlg.h"

namespace {

using viewertest::SamePicture;

bool AnyCacheBuilt(const CrMDocObj* document) {
  uint8_t a = 0, b = 0, c = 0;
  document->GetDisplayCacheFlags(&a, &b, &c);
  return a || b || c;
}

class DocHolderPoseTest : public viewertest::MainWindowTest {};

TEST_F(DocHolderPoseTest, TheRecordTheDocumentHoldsIsNotPutOnAgain) {
  ASSERT_TRUE(StartPre());
  ViewerDlg& viewer = *dialog;
  DocHolder* holder = viewer.GetDocHolder();
  const CrMDocObj* document = holder->GetDocument();
  ASSERT_TRUE(viewer.RenderFrame(true));
  platform::Bitmap first;
  ASSERT_TRUE(first.CopyFrom(window.Frame()));
  ASSERT_TRUE(AnyCacheBuilt(document)) << "a frame builds the display caches";

  // The same player with the same record: nothing is put on, the caches stay built.
  holder->ApplyPose(viewer.CurrentPose());
  EXPECT_TRUE(AnyCacheBuilt(document));

  // A copy of the record in another player is put on (the holder cannot tell it is the
  // same), and the picture does not change.
  PosePlayer copy;
  ASSERT_EQ(copy.Blend(viewer.CurrentPose(), viewer.CurrentPose(), 0.0), 0);
  holder->ApplyPose(copy);
  EXPECT_FALSE(AnyCacheBuilt(document));
  ASSERT_TRUE(viewer.RenderFrame(true));
  EXPECT_TRUE(SamePicture(window.Frame(), first));

  // A record changed in place is put on again.
  ASSERT_TRUE(AnyCacheBuilt(document));
  copy.GetPose();
  holder->ApplyPose(copy);
  EXPECT_FALSE(AnyCacheBuilt(document));

  // Before any frame has been drawn since, the record is put on whatever it is.
  holder->ApplyPose(copy);
  EXPECT_FALSE(AnyCacheBuilt(document));

  // The window's own frames: the first after the other player's pose puts the current
  // one on again, the next does not, and both show the first picture.
  ASSERT_TRUE(viewer.RenderFrame(true));
  EXPECT_TRUE(SamePicture(window.Frame(), first));
  ASSERT_TRUE(viewer.RenderFrame(true));
  EXPECT_TRUE(SamePicture(window.Frame(), first));
  Close();
}

}  // namespace
