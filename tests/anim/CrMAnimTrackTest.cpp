// Keys, their blends and records; tracks, their order, Bezier evaluation and records.
#include <array>
#include <cmath>
#include <vector>

#include "tests/anim/AnimTestSupport.h"

namespace {

// A key that keeps what a track's evaluation hands to its blend.
class RecordingKey : public CrMAnimKey {
 public:
  // Keeps the key pointers as they came, not copies, so a test can compare them with
  // track->KeyAt() by identity. They stay usable only while the track that owns the keys lives.
  void Blend(int32_t n, CrMAnimKey* const* keys, const double* weights) override {
    blended.assign(keys, keys + n);
    this->weights.assign(weights, weights + n);
  }
  std::vector<CrMAnimKey*> blended;
  std::vector<double> weights;
};

// A track of plain keys at the given frames, all of one interpolation kind.
std::unique_ptr<CrMAnimTrack> TrackAt(const std::vector<int32_t>& frames, int32_t kind) {
  // A key passes to the track once InsertKey accepts it; nothing here deletes it. Frames may come
  // in any order but must not repeat, since a taken frame is refused.
  auto track = std::unique_ptr<CrMAnimTrack>(new CrMAnimTrack);
  for (int32_t f : frames) {
    auto* key = new CrMAnimKey;
    key->SetKind(kind);
    EXPECT_TRUE(track->InsertKey(f, key));
  }
  return track;
}

// Frames of the keys in track order.
std::vector<int32_t> Frames(const CrMAnimTrack& track) {
  std::vector<int32_t> frames;
  for (int32_t i = 0; i < track.KeyCount(); ++i) frames.push_back(track.KeyAt(i)->GetFrame());
  return frames;
}

using CrMAnimKeyTest = AnimTest;
using CrMAnimTrackTest = AnimTest;

}  // namespace

// ---- tracks: order and evaluation ----

TEST_F(CrMAnimTrackTest, InsertKeepsFramesSortedAndRefusesATakenFrame) {
  auto track = TrackAt({20, 0, 10, 30, 5}, kCrInterpLinear);
  EXPECT_EQ(Frames(*track), (std::vector<int32_t>{0, 5, 10, 20, 30}));

  auto* extra = new CrMAnimKey;
  extra->SetFrame(3);
  EXPECT_FALSE(track->InsertKey(10, extra));  // the caller keeps it
  EXPECT_EQ(extra->GetFrame(), 3);
  EXPECT_EQ(track->KeyCount(), 5);
  delete extra;

  int32_t index = -1;
  ASSERT_NE(track->FindKey(20, &index), nullptr);
  EXPECT_EQ(index, 3);
  track->DeleteKey(20);
  track->DeleteKey(21);
  EXPECT_EQ(Frames(*track), (std::vector<int32_t>{0, 5, 10, 30}));
  CrMIntArray frames;
  track->CollectFrames(&frames);
  EXPECT_EQ(std::vector<int32_t>(frames.begin(), frames.end()), (std::vector<int32_t>{0, 5, 10, 30}));
}

// With t the part of the segment passed, the weights are those of a cubic with a slope at each
// end. Flat sets both slopes to 0, which gives the later key 3t² - 2t³: at t = 0.2 that is 0.12 -
// 0.016 = 0.104. Smooth takes half the difference of the two neighbours as the slope at an inner
// key. At t = 0.5 the cubic is half of each end value, plus an eighth of the leaving slope, less
// an eighth of the arriving one.
TEST_F(CrMAnimTrackTest, EvaluationWeightsFollowTheInterpolationKinds) {
  const double kSixteenth = 1.0 / 16;
  struct Case {
    const char* what;
    std::vector<int32_t> frames;
    int32_t kind;
    int32_t at;
    // A segment hands over four keys: one before it, its two ends, one after it. Where an outer
    // key is missing, its slot repeats the end key beside it with weight 0, so a blend finds no
    // null there.
    std::array<int32_t, 4> slots;  // indices of the keys handed to the blend
    std::array<double, 4> weights;
  };
  // In the first smooth segment the leaving slope is key1 - key0 and the arriving one (key2 -
  // key0) / 2. At t = 0.5 key0 gets 1/2 - 1/8 + 1/16 = 7/16, key1 gets 1/2 + 1/8 = 10/16 and key2
  // gets -1/16. Linear out, flat in has the same leaving slope and an arriving one of 0, hence
  // 0.375 and 0.625.
  const Case cases[] = {
      {"linear, middle", {0, 10}, kCrInterpLinear, 5, {0, 0, 1, 1}, {0, 0.5, 0.5, 0}},
      {"flat, middle", {0, 10}, kCrInterpFlat, 5, {0, 0, 1, 1}, {0, 0.5, 0.5, 0}},
      {"flat, eased in", {0, 10}, kCrInterpFlat, 2, {0, 0, 1, 1}, {0, 0.896, 0.104, 0}},
      {"smooth, inner segment",
       {0, 10, 20, 30},
       kCrInterpSmooth,
       15,
       {0, 1, 2, 3},
       {-kSixteenth, 9 * kSixteenth, 9 * kSixteenth, -kSixteenth}},
      // At the track's start the missing outer key is the inner one: linear leaving it.
      {"smooth, first segment",
       {0, 10, 20, 30},
       kCrInterpSmooth,
       5,
       {0, 0, 1, 2},
       {0, 7 * kSixteenth, 10 * kSixteenth, -kSixteenth}},
      {"smooth, last segment",
       {0, 10, 20, 30},
       kCrInterpSmooth,
       25,
       {1, 2, 3, 3},
       {-kSixteenth, 10 * kSixteenth, 7 * kSixteenth, 0}},
      {"linear out, flat in", {0, 10}, kCrInterpLinearOutFlatIn, 5, {0, 0, 1, 1}, {0, 0.375, 0.625, 0}},
  };
  for (const Case& c : cases) {
    auto track = TrackAt(c.frames, c.kind);
    RecordingKey scratch;
    scratch.SetFrame(1234);
    track->Evaluate(c.at, &scratch);
    ASSERT_EQ(scratch.blended.size(), 4u) << c.what;
    double sum = 0;
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(scratch.blended[j], track->KeyAt(c.slots[j])) << c.what << " slot " << j;
      EXPECT_NEAR(scratch.weights[j], c.weights[j], 1e-12) << c.what << " slot " << j;
      sum += scratch.weights[j];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12) << c.what;
    EXPECT_EQ(scratch.GetFrame(), 1234) << c.what;  // the caller's to set
  }
}

TEST_F(CrMAnimTrackTest, ExactKeysAndFramesOutsideTheKeys) {
  // A single key has no segment around it, so frame 10 is answered by the exact match: one key
  // with weight 1, without the four slots used between keys.
  auto track = TrackAt({10}, kCrInterpSmooth);
  RecordingKey exact;
  track->Evaluate(10, &exact);
  ASSERT_EQ(exact.blended.size(), 1u);
  EXPECT_EQ(exact.blended[0], track->KeyAt(0));
  EXPECT_EQ(exact.weights[0], 1.0);
  EXPECT_NE(exact.GetFrame(), CrMAnimKey::kNoFrame);

  auto empty = TrackAt({}, kCrInterpSmooth);
  struct Case {
    const CrMAnimTrack* track;
    int32_t frame;
  };
  // One frame before the single key, one after it, and a track without keys. None is extrapolated:
  // no key reaches the blend, and kNoFrame in the scratch key tells the caller there is no value.
  for (const Case& c : {Case{track.get(), 9}, Case{track.get(), 11}, Case{empty.get(), 0}}) {
    RecordingKey outside;
    c.track->Evaluate(c.frame, &outside);
    EXPECT_TRUE(outside.blended.empty()) << c.frame;
    EXPECT_EQ(outside.GetFrame(), CrMAnimKey::kNoFrame) << c.frame;
  }
}

TEST_F(CrMAnimTrackTest, ViewTrackInterpolatesTheCamera) {
  CrMAnimTrack track;
  // The kind must be set before NewKey() below: it decides the class of the key made there, on
  // which the static_cast to CrMAnimViewKey relies.
  track.Set(0, kCrTrackView, "view");
  CrMAnimViewKey* first = ViewKey(0.0, kCrProjectionWide, 40, 2.0);
  CrMAnimViewKey* last = ViewKey(1.0, kCrProjectionOrtho, 60, 4.0);
  first->SetKind(kCrInterpLinear);
  last->SetKind(kCrInterpLinear);
  ASSERT_TRUE(track.InsertKey(0, first));
  ASSERT_TRUE(track.InsertKey(10, last));

  std::unique_ptr<CrMAnimKey> scratch(track.NewKey());
  track.Evaluate(5, scratch.get());
  const CrMAnimCamera& c = static_cast<CrMAnimViewKey*>(scratch.get())->Camera();
  // Halfway between the keys. ViewKey makes the second angle twice the first, so it runs from 0 to
  // 2 and is 1 here; the distance is (2 + 4) / 2 and the lens (40 + 60) / 2.
  EXPECT_NEAR(c.angles[0], 0.5, 1e-12);
  EXPECT_NEAR(c.angles[1], 1.0, 1e-12);
  EXPECT_NEAR(c.distance, 3.0, 1e-12);
  EXPECT_EQ(c.lens, 50);
  EXPECT_EQ(c.projectionKind, kCrProjectionOrtho);  // that of the last key taken
}

// ---- keys: blends ----

TEST_F(CrMAnimKeyTest, ViewBlendKeepsTheLensInWholeHundredths) {
  std::unique_ptr<CrMAnimViewKey> a(ViewKey(0.25, kCrProjectionWide, 30, 2.0));
  std::unique_ptr<CrMAnimViewKey> b(ViewKey(0.75, kCrProjectionNarrow, 31, 6.0));

  CrMAnimViewKey half;
  // The null entry is passed over together with its weight of 1.0. The results below come from the
  // other two alone: 0.5 x 2 + 0.5 x 6 = 4 for the distance, 0.5 x 0.25 + 0.5 x 0.75 = 0.5 for the
  // angle.
  CrMAnimKey* keys[] = {a.get(), nullptr, b.get()};
  const double weights[] = {0.5, 1.0, 0.5};
  half.Blend(3, keys, weights);
  EXPECT_EQ(half.Camera().lens, 30);  // (50 x 30 + 50 x 31) / 100
  EXPECT_EQ(half.Camera().projectionKind, kCrProjectionNarrow);
  EXPECT_DOUBLE_EQ(half.Camera().distance, 4.0);
  EXPECT_DOUBLE_EQ(half.Camera().angles[0], 0.5);

  CrMAnimViewKey same;
  CrMAnimKey* one[] = {b.get()};
  const double full[] = {1.0};
  same.Blend(1, one, full);
  EXPECT_EQ(std::memcmp(&same.Camera(), &b->Camera(), sizeof(CrMAnimCamera)), 0);

  // Weights far outside a blend's range and lens values at the ends of their word give a
  // defined lens, not an overflow.
  std::unique_ptr<CrMAnimViewKey> wide(ViewKey(0, kCrProjectionWide, INT32_MAX, 1.0));
  CrMAnimViewKey extreme;
  CrMAnimKey* many[] = {wide.get(), wide.get(), wide.get()};
  // Turning 1e300 or a NaN into an integer is undefined in C++, so such weights have to be bounded
  // before they reach the lens. The distance is plain floating point, where one NaN makes the
  // whole sum NaN.
  const double huge[] = {1e300, 1e300, std::nan("")};
  extreme.Blend(3, many, huge);
  EXPECT_EQ(extreme.Camera().lens, INT32_MAX);
  EXPECT_TRUE(std::isnan(extreme.Camera().distance));  // a NaN weight is not skipped
}

TEST_F(CrMAnimKeyTest, MorphBlendSumsItemsByShapeName) {
  CrMAnimMorphKey a, b;
  a.SetSetName("face");
  ASSERT_TRUE(a.AddItem("open", 0.5));
  ASSERT_TRUE(a.AddItem("wide", 0.2));
  b.SetSetName("face");
  ASSERT_TRUE(b.AddItem("open", 1.0));
  ASSERT_TRUE(b.AddItem("shut", 0.4));

  // The result lists names in the order they first turn up: a's items, then those b adds. A name
  // missing from one key counts as 0 there: open is 0.5 x 0.5 + 0.5 x 1.0 = 0.75, while wide is
  // just 0.5 x 0.2.
  CrMAnimMorphKey mix;
  CrMAnimKey* keys[] = {&a, &b};
  const double weights[] = {0.5, 0.5};
  mix.Blend(2, keys, weights);
  EXPECT_STREQ(mix.GetSetName(), "face");
  ASSERT_EQ(mix.ItemCount(), 3);
  const std::pair<const char*, double> expected[] = {{"open", 0.75}, {"wide", 0.1}, {"shut", 0.2}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(mix.Item(i).name, expected[i].first);
    EXPECT_DOUBLE_EQ(mix.Item(i).weight, expected[i].second) << expected[i].first;
  }

  // No memory for the items: recorded, and the blend stops.
  CrMAnimMorphKey starved;
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    starved.Blend(2, keys, weights);
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_EQ(starved.ItemCount(), 0);
}

TEST_F(CrMAnimKeyTest, PoseBlendStartsFromZero) {
  CrMAnimPoseKey a, b, mix;
  FillPose(a.GetPose(), 1.0);
  FillPose(b.GetPose(), 3.0);
  FillPose(mix.GetPose(), 100.0);  // what a blend target held before is dropped
  CrMAnimKey* keys[] = {&a, &b};
  const double weights[] = {0.25, 0.75};
  mix.Blend(2, keys, weights);
  ASSERT_FALSE(CrFailed());
  ASSERT_EQ(mix.GetPose()->GetBones().Count(), 2);
  // FillPose gives this bone a head of its value plus 1, so the terms are 2 and 4 and the sum is
  // 3.5. Had the target's own 101 been kept, it would be 104.5.
  EXPECT_DOUBLE_EQ(mix.GetPose()->GetBones()[1].head[0], 0.25 * 2.0 + 0.75 * 4.0);

  mix.SetFlag(1);
  EXPECT_EQ(mix.GetFlag(), 1);
  // The flag holds 0 or 1. A 2 becomes 0, not 1, so a caller cannot set it with just any non-zero
  // value.
  mix.SetFlag(2);
  EXPECT_EQ(mix.GetFlag(), 0);
  CrMAnimViewKey view;
  EXPECT_EQ(view.GetFlag(), -1);
}

// ---- key records ----

TEST_F(CrMAnimKeyTest, RecordsHaveTheirLayoutAndReadBack) {
  // View key.
  std::unique_ptr<CrMAnimViewKey> view(ViewKey(0.5, kCrProjectionViewAngle, 45, 7.25));
  view->SetKind(kCrInterpFlat);
  view->SetFrame(-3);
  RecordBytes viewBytes;
  // Five head words take 20 bytes: the length, 16, the interpolation kind, the frame and the size
  // of the base extension. Three angles (24), two words (8), four doubles (32) and the size of the
  // key's own extension (4) bring it to 88. The length word counts itself.
  viewBytes.U32(88).U32(16).U32(2).I32(-3).U32(0);
  viewBytes.F64(0.5).F64(1.0).F64(-0.5).U32(1601).U32(45).F64(1).F64(0.5).F64(3).F64(7.25).U32(0);
  EXPECT_EQ(WriteRecord(*view), viewBytes.bytes());
  CrMAnimViewKey viewBack;
  EXPECT_EQ(ReadRecord(&viewBack, viewBytes.bytes()), 88);
  EXPECT_EQ(viewBack.GetKind(), kCrInterpFlat);
  EXPECT_EQ(viewBack.GetFrame(), -3);
  EXPECT_EQ(std::memcmp(&viewBack.Camera(), &view->Camera(), sizeof(CrMAnimCamera)), 0);

  // Morph key.
  CrMAnimMorphKey morph;
  morph.SetFrame(12);
  morph.SetSetName("face");
  ASSERT_TRUE(morph.AddItem("open", 0.75));
  ASSERT_TRUE(morph.AddItem("wide", -0.5));
  RecordBytes morphBytes;
  // The fixed part is 284: 20 for the head, 256 for the set name, 4 for the item count and 4 for
  // the closing extension size. An item adds a 256-byte name and an 8-byte weight, so two items
  // make 812.
  morphBytes.U32(284 + 2 * 264).U32(16).U32(0).U32(12).U32(0);
  NameField(morphBytes, "face").U32(2);
  NameField(morphBytes, "open").F64(0.75);
  NameField(morphBytes, "wide").F64(-0.5).U32(0);
  EXPECT_EQ(WriteRecord(morph), morphBytes.bytes());
  CrMAnimMorphKey morphBack;
  EXPECT_EQ(ReadRecord(&morphBack, morphBytes.bytes()), 284 + 2 * 264);
  EXPECT_EQ(WriteRecord(morphBack), morphBytes.bytes());

  // Pose key: the pose record with its own length word, inside the key's frame.
  CrMAnimPoseKey pose;
  pose.SetFrame(4);
  FillPose(pose.GetPose(), 2.0);
  int32_t poseSize = 0;
  // Without a file Write just measures: it leaves the record's size in poseSize, which the second
  // call needs as its length argument.
  pose.GetPose()->Write(nullptr, &poseSize, 0);
  std::vector<uint8_t> poseRecord;
  {
    std::unique_ptr<CrQFile> out = files_.Create("pose");
    pose.GetPose()->Write(out.get(), nullptr, poseSize);
    out->FlushAndClose();
    poseRecord = files_.Contents("pose");
  }
  RecordBytes poseBytes;
  poseBytes.U32(24 + poseSize).U32(16).U32(0).U32(4).U32(0).Raw(poseRecord).U32(0);
  EXPECT_EQ(WriteRecord(pose), poseBytes.bytes());
  CrMAnimPoseKey poseBack;
  EXPECT_EQ(ReadRecord(&poseBack, poseBytes.bytes()), 24 + poseSize);
  EXPECT_EQ(WriteRecord(poseBack), poseBytes.bytes());
}

TEST_F(CrMAnimKeyTest, NamesAreTerminatedAndExtensionsSkipped) {
  // A newer writer's bytes in both extensions; a set name filling its whole field.
  RecordBytes bytes;
  bytes.U32(284 + 264 + 5 + 3).U32(16).U32(0).U32(1).U32(5).Raw({9, 9, 9, 9, 9});
  // All 256 bytes are used and no zero ends the name. The reader has to put one in the last byte,
  // which leaves 255 characters; otherwise strlen would run on past the field.
  bytes.Raw(std::vector<uint8_t>(256, 'x')).U32(1);
  NameField(bytes, "open").F64(0.5).U32(3).Raw({7, 7, 7});
  CrMAnimMorphKey key;
  EXPECT_EQ(ReadRecord(&key, bytes.bytes()), 284 + 264 + 8);
  EXPECT_FALSE(CrFailed());
  EXPECT_EQ(std::strlen(key.GetSetName()), 255u);
  ASSERT_EQ(key.ItemCount(), 1);
  EXPECT_DOUBLE_EQ(key.Item(0).weight, 0.5);
}

TEST_F(CrMAnimKeyTest, DamagedKeyRecordsFail) {
  auto viewRecord = [](uint32_t length, uint32_t baseExtension, double distance) {
    RecordBytes b;
    b.U32(length).U32(16).U32(0).U32(0).U32(baseExtension);
    b.F64(0).F64(0).F64(0).U32(1601).U32(45).F64(0).F64(0).F64(0).F64(distance).U32(0);
    return b.bytes();
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int64_t room;
  };
  // A room of 200 is more than the stated 92, so there the check against the fields has to refuse,
  // not the one against the room. The base extension of 4 brings no bytes of its own and leaves
  // the fields 4 short.
  const Case cases[] = {
      {"length below the least record", viewRecord(87, 0, 1.0), -1},
      {"length longer than its fields", viewRecord(92, 0, 1.0), 200},
      {"length beyond the room", viewRecord(88, 0, 1.0), 80},
      {"room too small to read into", viewRecord(88, 0, 1.0), 3},
      {"huge base extension", viewRecord(88, 0xFFFFFFF0u, 1.0), -1},
      {"base extension eating the fields", viewRecord(88, 4, 1.0), -1},
      {"distance no number", viewRecord(88, 0, std::nan("")), -1},
      {"distance infinite", viewRecord(88, 0, INFINITY), -1},
  };
  for (const Case& c : cases) {
    // An error stays recorded until cleared. Without this, a case that reports nothing would pass
    // on the error of the case before.
    CrClearError();
    CrMAnimViewKey key;
    EXPECT_EQ(ReadRecord(&key, c.bytes, c.room), 0) << c.what;
    EXPECT_TRUE(CrFailed()) << c.what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
  }

  // A morph key counting more items than its record can hold.
  CrClearError();
  RecordBytes morph;
  morph.U32(284).U32(16).U32(0).U32(0).U32(0);
  // The record has room for no item at all. The count times 264 passes 2^32, so a product kept in
  // 32 bits would wrap round to a smaller number.
  NameField(morph, "face").U32(0x00FFFFFF).U32(0);
  CrMAnimMorphKey key;
  EXPECT_EQ(ReadRecord(&key, morph.bytes()), 0);
  EXPECT_EQ(gEngine.errorKind, kCrErrDamaged);
  EXPECT_EQ(key.ItemCount(), 0);

  // Pose records whose counts or lengths do not fit in the key: refused before the
  // reader takes anything behind the key, whatever the file holds there.
  CrClearError();
  CrMAnimPoseKey pose;
  FillPose(pose.GetPose(), 1.0);
  const std::vector<uint8_t> whole = WriteRecord(pose);
  constexpr size_t kPose = 20;                         // the pose record within the key
  constexpr size_t kPinSection = kPose + 88 + 72 * 2;  // its pin section length
  const int32_t pinBytes = 52 + 40 + 2 * 8;
  auto patched = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = whole;
    // High byte first, as the record's words are stored: a count of 3 becomes 0, 0, 0, 3.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    // Plenty of readable bytes behind the key, so that only the key's bounds can stop it.
    b.insert(b.end(), 4096, 0);
    return b;
  };
  const struct PoseCase {
    const char* what;
    size_t at;
    uint32_t value;
  } poseCases[] = {
      {"bone count beyond the key", kPose + 12, 3},
      {"huge bone count", kPose + 12, 0x00FFFFFF},
      {"pin section beyond the key", kPinSection, static_cast<uint32_t>(pinBytes + 8)},
      {"pin record beyond its section", kPinSection + 4, static_cast<uint32_t>(pinBytes + 8)},
      {"factor section beyond the pin record", kPinSection + 4 + 44 + 40, 8 * 2 + 4 + 8},
  };
  for (const PoseCase& c : poseCases) {
    CrClearError();
    CrMAnimPoseKey back;
    EXPECT_EQ(ReadRecord(&back, patched(c.at, c.value), static_cast<int64_t>(whole.size())), 0) << c.what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
    EXPECT_EQ(back.GetPose()->GetBones().Count(), 0) << c.what;
  }

  // The pose's own record length word only informs: a writer that leaves it 0 (as pose
  // files of other writers do) still gives a key that reads back whole.
  CrClearError();
  CrMAnimPoseKey zero;
  EXPECT_EQ(ReadRecord(&zero, patched(kPose + 8, 0), static_cast<int64_t>(whole.size())),
            static_cast<int32_t>(whole.size()));
  EXPECT_FALSE(CrFailed());
  EXPECT_EQ(zero.GetPose()->GetBones().Count(), 2);
  EXPECT_EQ(zero.GetPose()->GetPin().Count(), 1);
}

// ---- track records ----

TEST_F(CrMAnimTrackTest, ReadingSortsKeysAndDropsRepeatedFrames) {
  const int32_t frames[] = {10, 0, 10, 5};
  RecordBytes bytes;
  // A track's fixed part is 276: three words, a 256-byte name, the key count and the closing
  // extension size. Four keys of 88 bring it to 628.
  bytes.U32(276 + 4 * 88).U32(kCrTrackView).U32(7);
  NameField(bytes, "camera").U32(4);
  for (int i = 0; i < 4; ++i) {
    bytes.U32(88).U32(16).U32(1).I32(frames[i]).U32(0);
    // The distance is the key's place in the file plus 1, so the two keys at frame 10 can be told
    // apart: 1 and 3.
    bytes.F64(0).F64(0).F64(0).U32(1601).U32(45).F64(0).F64(0).F64(0).F64(i + 1.0).U32(0);
  }
  bytes.U32(0);

  CrMAnimTrack track;
  // The dropped key's bytes count too: the result is the length of the record, not of what was
  // kept.
  EXPECT_EQ(ReadRecord(&track, bytes.bytes()), 276 + 4 * 88);
  ASSERT_FALSE(CrFailed());
  EXPECT_EQ(track.GetId(), 7);
  EXPECT_STREQ(track.Name(), "camera");
  EXPECT_EQ(Frames(track), (std::vector<int32_t>{0, 5, 10}));
  // Of the two keys at frame 10 the first in the file stays.
  EXPECT_DOUBLE_EQ(static_cast<CrMAnimViewKey*>(track.KeyAt(2))->Camera().distance, 1.0);

  // Written back in frame order without the dropped key.
  const std::vector<uint8_t> written = WriteRecord(track);
  EXPECT_EQ(written.size(), 276u + 3 * 88);
  CrMAnimTrack again;
  EXPECT_EQ(ReadRecord(&again, written), 276 + 3 * 88);
  EXPECT_EQ(WriteRecord(again), written);
}

TEST_F(CrMAnimTrackTest, DamagedTrackRecordsFailAndKeepNoKeys) {
  auto record = [](uint32_t length, int32_t kind, uint32_t count, uint32_t keyLength) {
    RecordBytes b;
    b.U32(length).U32(kind).U32(0);
    NameField(b, "t").U32(count);
    b.U32(keyLength).U32(16).U32(1).U32(0).U32(0);
    b.F64(0).F64(0).F64(0).U32(1601).U32(45).F64(0).F64(0).F64(0).F64(1).U32(0);
    b.U32(0);
    return b.bytes();
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int64_t room;
  };
  // The last case has sound lengths but the morph kind: a morph key takes at least 284 bytes, so
  // one of 88 is refused.
  const Case cases[] = {
      {"key count beyond the record", record(364, kCrTrackView, 2, 88), -1},
      {"huge key count", record(364, kCrTrackView, 0x7FFFFFFF, 88), -1},
      {"negative key count", record(364, kCrTrackView, 0xFFFFFFFF, 88), -1},
      {"key longer than the track", record(364, kCrTrackView, 1, 92), -1},
      {"track length short of its keys", record(363, kCrTrackView, 1, 88), -1},
      {"track length past its keys", record(368, kCrTrackView, 1, 88), 400},
      {"track length beyond the room", record(364, kCrTrackView, 1, 88), 363},
      {"morph keys in view key bytes", record(364, kCrTrackMorph, 1, 88), -1},
  };
  for (const Case& c : cases) {
    CrClearError();
    CrMAnimTrack track;
    EXPECT_EQ(ReadRecord(&track, c.bytes, c.room), 0) << c.what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
    // Where the track length runs past its keys the key itself is whole, yet it must not stay in a
    // track that was refused.
    EXPECT_EQ(track.KeyCount(), 0) << c.what;
  }
}
