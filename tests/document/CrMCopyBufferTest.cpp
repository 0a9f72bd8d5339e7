// The copy buffer: the held and saved sets, the current material with its source, and
// the material's picture on the clipboard.
#include "engine/document/CrMCopyBuffer.h"
#include "engine/model/CrMCurrentMaterial.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/bone/CrMPose.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMShader.h"
#include "platform/Clipboard.h"
#include "tests/document/DocumentTestSupport.h"

namespace {

using CrMCopyBufferTest = DocTest;

// The destructor adds to a static count, so a test can tell that the buffer deleted an object
// without touching the freed pointer. The count outlives a test, so one that reads it has to zero
// it first.
class CountedObject : public CrMObject {
 public:
  ~CountedObject() override { ++destroyed; }
  static inline int destroyed = 0;
};

// Copies the held pointers into a plain vector so that contents and order can be compared in one
// check. The objects stay with the buffer: the deletion counts expected after a call leave no room
// for the local array deleting them.
std::vector<CrMObject*> Held() {
  CrMObjectArray held;
  gCopyBuffer.AppendHeldObjectsTo(&held);
  return std::vector<CrMObject*>(held.begin(), held.end());
}

TEST_F(CrMCopyBufferTest, SavedSetTakesTheHeldObjectsAsideAndBringsThemBack) {
  CountedObject::destroyed = 0;
  CrMObject* a = new CountedObject;
  CrMObject* b = new CountedObject;
  gCopyBuffer.AddHeldObject(a);
  gCopyBuffer.AddHeldObject(b);
  // Saving moves the pointers instead of cloning the objects: the held count drops to 0, the saved
  // count becomes 2, and the restore below gives back the same two addresses in the same order.
  gCopyBuffer.SaveHeldSet();
  EXPECT_EQ(gCopyBuffer.GetHeldObjectCount(), 0);
  EXPECT_EQ(gCopyBuffer.GetSavedObjectCount(), 2);
  gCopyBuffer.AddHeldObject(new CountedObject);
  gCopyBuffer.RestoreHeldSet();  // the one held meanwhile is deleted
  EXPECT_EQ(CountedObject::destroyed, 1);
  EXPECT_EQ(Held(), (std::vector<CrMObject*>{a, b}));
  EXPECT_EQ(gCopyBuffer.GetSavedObjectCount(), 0);

  // A second save deletes what the first one saved.
  gCopyBuffer.SaveHeldSet();
  gCopyBuffer.AddHeldObject(new CountedObject);
  // The saved set holds a and b here, and this save deletes both before the single new object
  // takes their place, so the count goes from 1 to 3.
  gCopyBuffer.SaveHeldSet();
  EXPECT_EQ(CountedObject::destroyed, 3);
  EXPECT_EQ(gCopyBuffer.GetSavedObjectCount(), 1);
  gCopyBuffer.Clear();
  EXPECT_EQ(CountedObject::destroyed, 3);  // the saved set is not the held one
  gCopyBuffer.ClearSavedSet();
  EXPECT_EQ(CountedObject::destroyed, 4);
  EXPECT_EQ(gEngine.errorState, 0);
}

// Does for poses what CountedObject does for objects, with a separate count.
class CountedPose : public CrMPose {
 public:
  ~CountedPose() override { ++destroyed; }
  static inline int destroyed = 0;
};

// A morph list of one morph with that shape name.
CrMMorphList* MorphListOf(const char* shape) {
  auto* list = new CrMMorphList;
  auto* morph = new CrMMorph;
  morph->SetShapeName(shape);
  list->PushFront(morph);
  return list;
}

// The pose and the morph list follow the object rules, but each is a single pointer that is null
// when nothing is held. Five poses are made in this test, and the count reaches 5 once both sets
// are cleared.
TEST_F(CrMCopyBufferTest, SavedSetCarriesThePoseAndTheMorphListToo) {
  CountedPose::destroyed = 0;
  CrMPose* pose = new CountedPose;
  CrMMorphList* morphs = MorphListOf("smile");
  gCopyBuffer.SetHeldPose(pose);
  gCopyBuffer.SetHeldMorphs(morphs);
  gCopyBuffer.SaveHeldSet();
  EXPECT_EQ(gCopyBuffer.GetHeldPose(), nullptr);
  EXPECT_EQ(gCopyBuffer.GetHeldMorphs(), nullptr);
  EXPECT_EQ(gCopyBuffer.GetSavedPose(), pose);
  EXPECT_EQ(gCopyBuffer.GetSavedMorphs(), morphs);

  // Held meanwhile, then dropped by the restore.
  gCopyBuffer.SetHeldPose(new CountedPose);
  gCopyBuffer.SetHeldMorphs(MorphListOf("frown"));
  gCopyBuffer.RestoreHeldSet();
  EXPECT_EQ(CountedPose::destroyed, 1);
  EXPECT_EQ(gCopyBuffer.GetHeldPose(), pose);
  // Stops the test on a mismatch, because the next check reads through this pointer.
  ASSERT_EQ(gCopyBuffer.GetHeldMorphs(), morphs);
  EXPECT_STREQ(morphs->First()->GetShapeName(), "smile");
  EXPECT_EQ(gCopyBuffer.GetSavedPose(), nullptr);
  EXPECT_EQ(gCopyBuffer.GetSavedMorphs(), nullptr);

  // A new pose replaces the held one; a second save deletes what the first one saved.
  gCopyBuffer.SetHeldPose(new CountedPose);
  EXPECT_EQ(CountedPose::destroyed, 2);
  gCopyBuffer.SaveHeldSet();
  gCopyBuffer.SetHeldPose(new CountedPose);
  // No morph list has been held since the previous save, so this one stores null over the saved
  // "smile" list. A save replaces the whole set, including the parts that are empty now.
  gCopyBuffer.SaveHeldSet();
  EXPECT_EQ(CountedPose::destroyed, 3);
  EXPECT_EQ(gCopyBuffer.GetSavedMorphs(), nullptr);
  // Clearing the held set leaves the saved one; clearing that deletes the rest.
  gCopyBuffer.SetHeldPose(new CountedPose);
  gCopyBuffer.Clear();
  EXPECT_EQ(CountedPose::destroyed, 4);
  EXPECT_NE(gCopyBuffer.GetSavedPose(), nullptr);
  gCopyBuffer.ClearSavedSet();
  EXPECT_EQ(CountedPose::destroyed, 5);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMCopyBufferTest, NoMemoryForAHeldObjectLeavesItWithTheCaller) {
  // Ten fill the array's first block; the eleventh needs a larger one.
  for (int i = 0; i < 10; ++i) gCopyBuffer.AddHeldObject(new CrMObject);
  // This object lives on the stack, so it must not end up in a buffer that deletes what it holds.
  // The count of 10 below shows that the failed add did not take it.
  CrMObject extra;
  {
    // The predicate accepts any size, so growing the array fails whatever it asks for. The inner
    // braces end the failure before the checks run.
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    gCopyBuffer.AddHeldObject(&extra);
  }
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_EQ(gCopyBuffer.GetHeldObjectCount(), 10);
}

TEST_F(CrMCopyBufferTest, MaterialValuesAndBandsGoInAndComeOut) {
  const double bands[7] = {0.0, 0.1, 0.2, 0.3, 0.7, 0.8, 0.9};
  gCurrentMaterial.SetMaterial(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.25, 0.75, bands);
  double v[8], out[7];
  gCurrentMaterial.GetMaterial(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], out);
  EXPECT_EQ(std::vector<double>(v, v + 8), (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.25, 0.75}));
  // The first band entry comes back as a sign rather than as the number given: 0.0 is read as 1.0,
  // and -0.5 further down as -1.0. Zero therefore counts as the positive case. The other six come
  // back unchanged.
  EXPECT_EQ(std::vector<double>(out, out + 7), (std::vector<double>{1.0, 0.1, 0.2, 0.3, 0.7, 0.8, 0.9}));

  const double off[7] = {-0.5, 0, 0, 0, 0, 0, 0};
  gCurrentMaterial.SetMaterial(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.25, 0.75, off);
  gCurrentMaterial.GetMaterial(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], out);
  EXPECT_EQ(out[0], -1.0);

  // Puts the first band entry back to 1.0, so that the -1.0 read after the reset comes from the
  // reset and not from the earlier call.
  gCurrentMaterial.SetMaterial(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.25, 0.75, bands);
  gCurrentMaterial.ResetMaterial();
  gCurrentMaterial.GetMaterial(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], out);
  EXPECT_EQ(std::vector<double>(v, v + 8), (std::vector<double>{0.5, 0.5, 0.5, 0.75, 0.75, 0.75, 0.3, 1.0}));
  EXPECT_EQ(out[0], -1.0);
  EXPECT_EQ(out[4], 0.7);  // the band colours keep their values

  // A deleted material is made afresh when it is asked for.
  gCurrentMaterial.DeleteMaterial();
  EXPECT_EQ(gCurrentMaterial.GetMaterialOpacity(), 1.0);
  // The band output may be null when the caller wants only the eight values.
  gCurrentMaterial.GetMaterial(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], nullptr);
  EXPECT_EQ(v[3], 0.75);
  EXPECT_NE(gCurrentMaterial.GetMaterialShader(), nullptr);
}

TEST_F(CrMCopyBufferTest, PickingUpAndTakingTheMaterialSetTheSourceAndEverySetterClearsIt) {
  CrMMeshObj mesh;
  CrMShader shader;
  gCurrentMaterial.SetMaterial(0.1, 0.1, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, nullptr);
  // Picking up writes the current material into the given shader: the sixth argument, 0.4, lands
  // in diffuseColour[2] and the eighth, 0.6, in alpha. TakeMaterialFrom copies the other way.
  gCurrentMaterial.PickUpMaterial(&mesh, &shader);
  EXPECT_EQ(shader.diffuseColour[2], 0.4);
  EXPECT_EQ(shader.alpha, 0.6);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceObject(), &mesh);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceShader(), &shader);

  shader.alpha = 0.3;
  // The reset clears the source and sets the opacity to 1.0, so the 0.3 and the shader found below
  // can only come from TakeMaterialFrom.
  gCurrentMaterial.ResetMaterial();
  gCurrentMaterial.TakeMaterialFrom(&mesh, &shader);
  EXPECT_EQ(gCurrentMaterial.GetMaterialOpacity(), 0.3);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceShader(), &shader);

  CrImage grey;
  grey.Allocate(64, 64);
  const std::vector<std::function<void()>> setters = {
      [] { gCurrentMaterial.SetMaterial(0, 0, 0, 0, 0, 0, 0, 1, nullptr); },
      [] { gCurrentMaterial.ResetMaterial(); },
      [] { gCurrentMaterial.SetMaterialImage(nullptr, 0); },
      [&] { gCurrentMaterial.SetMaterialAlphaMap(&grey); },
      [] { gCurrentMaterial.ForgetMaterialSource(); },
  };
  for (size_t i = 0; i < setters.size(); ++i) {
    // The source is set again in each round, since the setter before it has cleared it. The index
    // printed on failure tells which setter kept it.
    gCurrentMaterial.TakeMaterialFrom(&mesh, &shader);
    setters[i]();
    EXPECT_EQ(gCurrentMaterial.GetMaterialSourceObject(), nullptr) << i;
    EXPECT_EQ(gCurrentMaterial.GetMaterialSourceShader(), nullptr) << i;
  }
  gCurrentMaterial.TakeMaterialFrom(&mesh, &shader);
  gCurrentMaterial.SetMaterialAlphaMap(nullptr);  // no map: nothing happens
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceShader(), &shader);
}

TEST_F(CrMCopyBufferTest, AnImageOfKindFourMakesAnOpaqueMaterialSlightlyTranslucent) {
  struct Case {
    double alpha;
    int32_t kind;
    double expected;
  };
  // Only full opacity together with kind 4 is changed, from 1.0 to 0.99. An opacity of 0.5 stays
  // as it is, and kinds 0 and 1 leave 1.0 alone.
  const Case cases[] = {{1.0, 4, 0.99}, {0.5, 4, 0.5}, {1.0, 0, 1.0}, {1.0, 1, 1.0}};
  CrImage image;
  image.Allocate(64, 64);
  for (const Case& c : cases) {
    gCurrentMaterial.SetMaterial(0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.3, c.alpha, nullptr);
    gCurrentMaterial.SetMaterialImage(&image, c.kind);
    EXPECT_EQ(gCurrentMaterial.GetMaterialOpacity(), c.expected) << c.alpha << " kind " << c.kind;
    EXPECT_TRUE(gCurrentMaterial.HasMaterialImage());
  }
  CrMImageRef ref = {};
  EXPECT_TRUE(gCurrentMaterial.GetMaterialImage(&ref));
  EXPECT_EQ(ref.width, 64);
  EXPECT_NE(ref.pixels, nullptr);

  // With the switch at 0 the material reports no image although one is set, while its opacity, 1.0
  // from the last case, is still returned.
  gEngine.textureSwitch = 0;
  ref = {};
  EXPECT_FALSE(gCurrentMaterial.HasMaterialImage());
  EXPECT_FALSE(gCurrentMaterial.GetMaterialImage(&ref));
  EXPECT_EQ(gCurrentMaterial.GetMaterialOpacityAndImage(&ref), 1.0);
  EXPECT_EQ(ref.pixels, nullptr);
  // Must be back at 1 before the last check, or HasMaterialImage would be false because of the
  // switch and not because the image was removed.
  gEngine.textureSwitch = 1;

  gCurrentMaterial.SetMaterialImage(nullptr, 4);
  EXPECT_FALSE(gCurrentMaterial.HasMaterialImage());
}

// A clipboard that keeps what it is given.
class RecordingClipboard : public platform::Clipboard {
 public:
  bool SetBitmap(platform::Bitmap bitmap) override {
    ++calls;
    kept = std::move(bitmap);
    return true;
  }
  int calls = 0;
  platform::Bitmap kept;
};

TEST_F(CrMCopyBufferTest, MaterialPictureGoesToTheClipboardTheRightWayUp) {
  RecordingClipboard clipboard;
  // Declared after the clipboard, so it is destroyed first and the recording object outlives its
  // installation.
  platform::ScopedService<platform::Clipboard> installed(&clipboard);

  gCurrentMaterial.CopyMaterialImageToClipboard();  // no picture: nothing to put there
  EXPECT_EQ(clipboard.calls, 0);

  CrImage image;
  image.Allocate(64, 64);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      // Image pixels are four bytes with red first and alpha last, and row 0 is the top.
      uint8_t* p = image.PixelAt(x, y);
      p[0] = y < 32 ? 255 : 0;  // top red, bottom blue
      p[2] = y < 32 ? 0 : 255;
      p[3] = 255;
    }
  gCurrentMaterial.SetMaterialImage(&image, 0);

  gEngine.textureSwitch = 0;
  gCurrentMaterial.CopyMaterialImageToClipboard();
  EXPECT_EQ(clipboard.calls, 0);
  gEngine.textureSwitch = 1;

  gCurrentMaterial.CopyMaterialImageToClipboard();
  EXPECT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(clipboard.calls, 1);
  const platform::Bitmap& b = clipboard.kept;
  ASSERT_EQ(b.Width(), 64);
  ASSERT_EQ(b.Height(), 64);
  EXPECT_EQ(b.BitsPerPixel(), 24);
  const uint8_t* top = b.Row(0);
  const uint8_t* bottom = b.Row(63);
  // The top pixel is 255, 0, 0 in the image and 0, 0, 255 in the bitmap, which stores blue first
  // and has no alpha at 24 bits.
  EXPECT_EQ((std::array<int, 3>{top[0], top[1], top[2]}), (std::array<int, 3>{0, 0, 255}));  // B, G, R
  EXPECT_EQ((std::array<int, 3>{bottom[0], bottom[1], bottom[2]}), (std::array<int, 3>{255, 0, 0}));
}

TEST_F(CrMCopyBufferTest, WithoutADesktopNothingReachesTheClipboard) {
  platform::Bitmap bitmap;
  // A bitmap that was really created rules out an empty one as the reason for the false below.
  ASSERT_TRUE(bitmap.Create(2, 2, 24));
  EXPECT_FALSE(platform::PutBitmapOnClipboard(std::move(bitmap)));
}

TEST_F(CrMCopyBufferTest, DocumentsLoadAndStoreTheirModePairThroughTheBuffer) {
  CrMDocObj doc;
  gCopyBuffer.modePairFlag = 0;
  gCopyBuffer.modePairValue = 0.25;
  doc.LoadModePair();
  uint8_t flag;
  double value;
  doc.GetModePair(&flag, &value);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(value, 0.25);
  // The buffer gets different values between load and store, so finding 0 and 0.25 in it
  // afterwards proves that the document kept its own copy and wrote it back.
  gCopyBuffer.modePairFlag = 1;
  gCopyBuffer.modePairValue = 0.5;
  doc.StoreModePair();
  EXPECT_EQ(gCopyBuffer.modePairFlag, 0);
  EXPECT_EQ(gCopyBuffer.modePairValue, 0.25);
}

}  // namespace
