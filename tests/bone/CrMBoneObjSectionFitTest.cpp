// Fitting body sections to landmarks: which group stands for which landmark, the falloff
// over the rings round a section, the torso fits and the end sections' kept shapes worked
// by hand, pairs with a landmark missing, a figure without a binding, undo and running out
// of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SectionFitting.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/bone/SkeletonFitting.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/selection/ElementGroups.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/MarkedPartFigure.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/SectionFigure.h"

namespace {

// Compares each component on its own within 1e-9, since positions pass through frame changes that
// leave rounding; the label tells which case and vertex failed.
void ExpectNear(const CrVec3& got, const CrVec3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

// Labels a failure with a number. Some callers pass a bool, which converts to 0 or 1, so "level 3
// 1" is the placed run of the case "level 3".
std::string Which(const char* what, int32_t n) { return std::string(what) + " " + std::to_string(n); }

// Each vertex of row r in the bone frame, expected at centre + (a w, 0, b w) with the
// corner's signs, scaled by w.
void ExpectRow(const SectionFigure& f, int32_t r, const CrVec3& centre, double w, const std::string& what) {
  // The signs walk round the square: (+,+), (-,+), (-,-), (+,-). The vertices in f.rows[r] must be
  // stored in that same order. With centre (0, 3, 0) and w = 2, corner 1 is expected at (-2, 3,
  // 2).
  constexpr double kA[4] = {1, -1, -1, 1};
  constexpr double kB[4] = {1, 1, -1, -1};
  for (int32_t k = 0; k < 4; ++k)
    ExpectNear(f.InBone(f.body, f.rows[r][k]), {centre.x + w * kA[k], centre.y, centre.z + w * kB[k]},
               what + " row " + std::to_string(r) + " corner " + std::to_string(k));
}

// Row r is built at height r on the bone's y axis, so the row index serves as the height as well
// as the key to its width.
void ExpectRowAsBuilt(const SectionFigure& f, int32_t r, const std::string& what) {
  ExpectRow(f, r, {0, double(r), 0}, kSectionRowWidth[r], what);
}

// Bits 16 to 23 hold the level and bit 0x10 says that the vertex gives none. Both are cleared
// first, so a second call replaces the first and the other flags survive. Level 3 with noLevel
// sets 0x00030010. A level above 255 would spill into the bits above.
void SetLevel(CrMVertex* v, uint32_t level, bool noLevel) {
  v->flags = (v->flags & ~0x00FF0010u) | (level << 16) | (noLevel ? 0x10u : 0u);
}

using CrMBoneObjSectionFitTest = ModelTest;

// Runs each case on an unplaced and a placed figure, so a search that compared heights in the
// wrong frame would show up in the second run.
TEST_F(CrMBoneObjSectionFitTest, EachLandmarkFindsItsSection) {
  // The order matters: the values before kDeclined index the array of expected groups further
  // down. kNone means no group and no error, while kDeclined means no group and a notice.
  enum class Want { kNone, kWaist, kBand, kChest, kDeclined };
  struct Case {
    const char* what;
    // The landmarks with these ids are all put at the origin, so which ids are present matters
    // here and their positions tell the cases apart in no way.
    std::vector<int32_t> placed;
    // Edits the finished figure before the landmarks are placed; nullptr leaves it as built.
    std::function<void(SectionFigure&)> change;
    int32_t id;
    Want want;
  };
  // Row r to height y in the bone frame.
  auto rowTo = [](int32_t r, double y) {
    // Goes through the bone frame and back because the mesh may be placed, where its own y is not
    // the bone's. Both values are captured by copy, as the returned function runs after rowTo has
    // ended.
    return [r, y](SectionFigure& f) {
      for (CrMVertex* v : f.rows[r]) {
        CrVec3 p = f.InBone(f.body, v);
        p.y = y;
        v->position = f.c->InMeshFrame(f.body, p);
      }
    };
  };
  // As built, the waist is row 1, the band row 2 and the chest row 3, at those heights. Moving the
  // chest to 1 makes a tie with the waist, and moving it to 0.5 swaps their order.
  const Case cases[] = {
      {"both placed: the chest is the higher", {74, 90}, nullptr, 74, Want::kChest},
      {"both placed: the waist is the lower", {74, 90}, nullptr, 90, Want::kWaist},
      // At one height the waist takes the second and the chest the first: never the same.
      {"one height: 90 takes the second", {74, 90}, rowTo(3, 1), 90, Want::kWaist},
      {"one height: 74 takes the first", {74, 90}, rowTo(3, 1), 74, Want::kChest},
      {"chest below the waist", {74, 90}, rowTo(3, 0.5), 90, Want::kChest},
      {"chest below the waist, 74", {74, 90}, rowTo(3, 0.5), 74, Want::kWaist},
      {"only 74: the larger", {74}, nullptr, 74, Want::kChest},
      {"only 90: the larger", {90}, nullptr, 90, Want::kChest},
      // Blue lines do not count: the chest has none left, the band is second.
      {"blue chest lines",
       {74, 90},
       [](SectionFigure& f) {
         for (CrMLine* line : *f.body->LineList())
           if (line->group == f.chest) SetLineColour(line, 0, 0, 1);
       },
       74,
       Want::kBand},
      {"one group left declines",
       {74, 90},
       [](SectionFigure& f) {
         // Both meshes are swept, so that the waist is the one group still named by any line of
         // the body or the arm.
         for (CrMMeshObj* mesh : {f.body, f.arm})
           for (CrMLine* line : *mesh->LineList())
             if (line->group != f.waist) line->group = nullptr;
       },
       90,
       Want::kDeclined},
      {"the band has red faces", {}, nullptr, 100, Want::kBand},
      {"no red faces, no band",
       {},
       [](SectionFigure& f) {
         // Takes the red out of every material of the body, so no face can mark the band as red.
         // The search then ends without a group but also without a notice.
         for (CrMShader* material : *f.body->ShaderList()) material->diffuseColour[0] = 0;
       },
       100,
       Want::kNone},
      {"an id of no section", {}, nullptr, 51, Want::kDeclined},
      {"an id beyond the landmarks", {}, nullptr, 200, Want::kDeclined},
      {"a negative id", {}, nullptr, -1, Want::kDeclined},
  };
  for (const Case& k : cases) {
    for (const bool placedFigure : {false, true}) {
      CrMGroupObj root;
      SectionFigure f = BuildSectionFigure(&root, SectionShape{.placed = placedFigure});
      // An empty std::function throws when called, so cases without a change have to be skipped
      // here.
      if (k.change) k.change(f);
      LandmarkList landmarks;
      for (int32_t id : k.placed) landmarks.push_back({id, {0, 0, 0}});
      PlaceLandmarks(f.bones, landmarks);
      // Starts as a real but wrong group, so a null result proves that the search wrote it.
      CrMGroup* group = f.armGroup;
      CrMMeshObj* mesh = nullptr;
      CrMatrix toBone;
      FindFeatureSection(*f.bones, k.id, &group, &mesh, &toBone);
      const std::string what = std::string(k.what) + (placedFigure ? " (placed)" : "");
      // A declined search must leave a notice and a null group. The error state is global, so it
      // is cleared before the next run, whose check for no error would otherwise fail.
      if (k.want == Want::kDeclined) {
        EXPECT_EQ(gEngineError.errorState, kCrStateNotice) << what;
        EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << what;
        EXPECT_EQ(group, nullptr) << what;
        CrClearError();
        continue;
      }
      ASSERT_FALSE(CrErrorSet()) << what;
      // Indexed by Want, in the order of its enumerators; kDeclined has already left the loop
      // above and never reaches this array.
      CrMGroup* const want[] = {nullptr, f.waist, f.band, f.chest};
      EXPECT_EQ(group, want[static_cast<int32_t>(k.want)]) << what;
      // For kNone there is no section, so the mesh and the matrix have nothing to be checked
      // against.
      if (!group) continue;
      EXPECT_EQ(mesh, f.body) << what;
      // toBone carries the section's mesh into the bone object's frame.
      CrVec3 p;
      // The matrix applies to the whole mesh, so any vertex of the body can test it; this one is
      // not from a section that was looked for.
      CrTransformPoint(&toBone, &f.rows[0][0]->position, &p);
      ExpectNear(p, f.InBone(f.body, f.rows[0][0]), what);
    }
  }
}

TEST_F(CrMBoneObjSectionFitTest, WeightsFallOffOverTheRingsRoundTheSection) {
  // The chest (row 3) moved by (0, 1, 0) in the bone frame: ring k of L moves by
  // (L - k + 1) / (L + 1) of it. Rows 2 and 4 are ring 1, row 1 ring 2, row 0 ring 3.
  struct Case {
    // Each case differs only in the levels on the chest's vertices; the move and the figure's
    // shape stay the same.
    const char* what;
    std::function<void(SectionFigure&)> levels;
    // The rise expected of each row, indexed by row. As the whole move is 1 high, the rise equals
    // the weight: with level 3, row 1 is ring 2 and gets (3 - 2 + 1) / 4 = 0.5.
    double rise[5];
  };
  // Gives all four vertices of the chest the same level; the inner function copies its arguments
  // because it is kept in the table and run later.
  auto allChest = [](uint32_t level, bool noLevel) {
    return [=](SectionFigure& f) {
      for (CrMVertex* v : f.rows[3]) SetLevel(v, level, noLevel);
    };
  };
  const Case cases[] = {
      {"level 0: the section alone", allChest(0, false), {0, 0, 0, 1, 0}},
      {"level 3", allChest(3, false), {0.25, 0.5, 0.75, 1, 0.75}},
      {"no vertex gives a level: 1", allChest(3, true), {0, 0, 0.5, 1, 0.5}},
      {"the one that gives a level",
       [](SectionFigure& f) {
         // All four vertices first hold level 3 but are marked as giving none, then one is
         // overwritten with level 2. The result must follow the 2: ring 1 gets 2/3 and ring 2 gets
         // 1/3. Had the marked 3 counted, ring 1 would rise by 0.75.
         for (CrMVertex* v : f.rows[3]) SetLevel(v, 3, true);
         SetLevel(f.rows[3][2], 2, false);
       },
       {0, 1.0 / 3, 2.0 / 3, 1, 2.0 / 3}},
  };
  for (const Case& k : cases) {
    for (const bool placed : {false, true}) {
      CrMGroupObj root;
      SectionFigure f = BuildSectionFigure(&root, SectionShape{.placed = placed});
      k.levels(f);
      CrVec3 arm[4];
      // The arm's positions are kept from before the move, to be compared byte for byte
      // afterwards: that mesh must not be touched at all, not even by rounding.
      for (int32_t i = 0; i < 4; ++i) arm[i] = f.armRing[i]->position;
      CrMGroup* group = nullptr;
      CrMMeshObj* mesh = nullptr;
      CrMatrix toBone;
      // The landmarks serve only to find the chest. The expected move comes from the vector passed
      // to DeformSection, not from where they stand.
      PlaceLandmarks(f.bones, LandmarkList{{74, {0, 0, 0}}, {90, {0, 0, 0}}});
      FindFeatureSection(*f.bones, 74, &group, &mesh, &toBone);
      ASSERT_EQ(group, f.chest) << k.what;
      const CrVec3 up = {0, 1, 0};
      DeformSection(*f.bones, &up, 1.0, group, mesh, toBone, nullptr, nullptr);
      ASSERT_FALSE(CrErrorSet()) << k.what;
      // A plain move leaves the widths alone, so each row is expected at its built width and at
      // its own height plus its rise.
      for (int32_t r = 0; r < 5; ++r)
        ExpectRow(f, r, {0, r + k.rise[r], 0}, kSectionRowWidth[r], Which(k.what, placed));
      // The arm's mesh is no ring of the chest.
      for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(&f.armRing[i]->position, &arm[i], sizeof(CrVec3)), 0) << k.what;
    }
  }
}

TEST_F(CrMBoneObjSectionFitTest, TorsoSectionsTakeHalfTheirLandmarksDistanceWorkedByHand) {
  // Chest: landmarks (-1, 3.5) and (1, 3.5), 2 apart: its radius across z (2, every corner
  // at (+-2, +-2) about its centre (0, 3)) becomes 1, so it is halved about its mean
  // (0, 3, 0), z too, and moved up by 0.5 onto their middle. Waist: (0.5, 0.8) and
  // (0.5, 1.2), 0.4 apart: radius 1.5 -> 0.2, then 0.5 along x.
  // With level 1 on the chest its rings (rows 2 and 4) follow by half: row 4's corner
  // (0.5, 4, 0.5) gets half of ((0.5, 1, 0.5) x 0.5 + (0, 3, 0)) - (0.5, 4, 0.5) =
  // (-0.25, -0.5, -0.25), then half of (0, 0.5, 0): (0.375, 4, 0.375); row 2's corner
  // (0.5, 2, 0.5) likewise (0.375, 2.5, 0.375).
  const LandmarkList landmarks = {{74, {-1, 3.5, 0}}, {75, {1, 3.5, 0}}, {90, {0.5, 0.8, 0}}, {91, {0.5, 1.2, 0}}};
  for (const bool placed : {false, true}) {
    // Without falloff only the two sections may move, which the neighbouring rows check; with it,
    // the chest's neighbours must follow.
    for (const bool falloff : {false, true}) {
      CrMGroupObj root;
      SectionFigure f = BuildSectionFigure(&root, SectionShape{.placed = placed});
      // Only the chest is given a level. The waist keeps the one it was built with, which is why
      // row 0, next to the waist, is expected unchanged and row 2 follows the chest alone.
      if (falloff)
        for (CrMVertex* v : f.rows[3]) SetLevel(v, 1, false);
      PlaceLandmarks(f.bones, landmarks);
      FitLimbSections(*f.bones);
      ASSERT_FALSE(CrErrorSet());
      const std::string what = std::string(placed ? "placed" : "unplaced") + (falloff ? ", falloff" : "");
      ExpectRow(f, 3, {0, 3.5, 0}, 1, what);
      // The middle of 0.8 and 1.2 is 1, the height the waist already has, so it shifts only along
      // x.
      ExpectRow(f, 1, {0.5, 1, 0}, 0.2, what);
      ExpectRowAsBuilt(f, 0, what);
      if (falloff) {
        ExpectRow(f, 4, {0, 4, 0}, 0.375, what);
        ExpectRow(f, 2, {0, 2.5, 0}, 0.375, what);
      } else {
        ExpectRowAsBuilt(f, 4, what);
        ExpectRowAsBuilt(f, 2, what);
      }
    }
  }
}

// Covers when an arm section is found and fitted, and when the search must pass over it or take
// another section.
TEST_F(CrMBoneObjSectionFitTest, LimbSectionsScaleAboutTheirBonesWorkedByHand) {
  // The +x arm ring (radius 0.4 across z about (1.5, 4), bound to the middle of the upper
  // arm at (1.5, 4, 0)): landmarks (1.7, 4.7) and (1.7, 3.5), 1.2 apart, make its radius
  // 0.6 about its point on the bone, then move it by (0.2, 0.1) onto their middle.
  struct Case {
    const char* what;
    LandmarkList landmarks;
    // Whether FindNamedJoints runs before the fit. Without it the limb pairs have no joints to go
    // by, and the fit declines.
    bool findJoints;
    bool chestOnArm;  // the chest's vertices follow the upper arm first
    // What is expected: the arm ring resized and moved, the chest moved instead, or a notice. With
    // all three false the fit ends quietly and nothing changes.
    bool armFits, chestMoves, declined;
  };
  // Points a and b are the arm's landmark pair. Point o only makes 74 and 90 present; 75 and 91
  // are left out, so the torso pairs stay incomplete and a chest that moves can only have been
  // moved by the pair 70 and 71.
  const CrVec3 a = {1.7, 4.7, 0}, b = {1.7, 3.5, 0}, o = {0, 0, 0};
  const Case cases[] = {
      {"+x arm", {{50, a}, {51, b}}, true, false, true, false, false},
      {"+x arm by 70", {{70, a}, {71, b}}, true, false, true, false, false},
      {"-x arm has no section", {{52, a}, {53, b}}, true, false, false, false, false},
      {"no named joints", {{50, a}, {51, b}}, false, false, false, false, true},
      // The arm's search passes over the chest and the waist; 70's does not.
      {"chest on the arm, 50", {{50, a}, {51, b}, {74, o}, {90, o}}, true, true, true, false, false},
      {"chest on the arm, 70", {{70, a}, {71, b}, {74, o}, {90, o}}, true, true, false, true, false},
  };
  for (const Case& k : cases) {
    for (const bool placed : {false, true}) {
      CrMGroupObj root;
      SectionFigure f = BuildSectionFigure(&root, SectionShape{.placed = placed});
      if (k.findJoints) FindNamedJoints(*f.bones);
      ASSERT_FALSE(CrErrorSet()) << k.what;
      // Points the first influence of the chest's vertices at the upper arm's bone, so that the
      // chest competes with the arm ring for the arm's landmarks. It must happen before the fit,
      // which reads the binding.
      if (k.chestOnArm)
        for (CrMVertex* v : f.rows[3]) f.bones->VertexInfluence(v)->bone[0] = f.c->BoneIndex(f.upperArm);
      PlaceLandmarks(f.bones, k.landmarks);
      FitLimbSections(*f.bones);
      const std::string what = std::string(k.what) + (placed ? " placed" : "");
      // Declining is a notice and not a failure: CrFailed stays false even in the case without
      // named joints, and only errorKind tells it apart.
      EXPECT_FALSE(CrFailed()) << what;
      EXPECT_EQ(gEngineError.errorKind, k.declined ? kCrNoticeDeclined : 0) << what;
      CrClearError();
      // The arm ring stands across x, so the first sign goes with y and the second with z. Fitted,
      // corner 0 is expected at (1.7, 4.7, 0.6).
      constexpr double kA[4] = {1, -1, -1, 1};
      constexpr double kB[4] = {1, 1, -1, -1};
      const double r = k.armFits ? 0.6 : 0.4;
      const CrVec3 centre = k.armFits ? CrVec3{1.7, 4.1, 0} : CrVec3{1.5, 4, 0};
      for (int32_t i = 0; i < 4; ++i)
        ExpectNear(f.InBone(f.arm, f.armRing[i]), {centre.x, centre.y + r * kA[i], r * kB[i]}, what);
      if (k.chestMoves) {
        // The chest's corner was built at x = 2, y = 3. The fit by 70 is not worked out by hand
        // here; the check only asks that the corner has clearly left its place.
        const CrVec3 corner = f.InBone(f.body, f.rows[3][0]);
        EXPECT_GT(std::fabs(corner.x - 2) + std::fabs(corner.y - 3), 0.1) << what;
      } else {
        ExpectRowAsBuilt(f, 3, what);
      }
    }
  }
}

// Leaves out landmarks one at a time or in pairs, to show that the chest's pair (74, 75) and the
// waist's (90, 91) are handled independently.
TEST_F(CrMBoneObjSectionFitTest, APairWithALandmarkMissingIsSkipped) {
  struct Case {
    const char* what;
    std::vector<int32_t> placed;
    bool chestMoves, waistMoves;
  };
  const Case cases[] = {
      {"all four", {74, 75, 90, 91}, true, true},
      {"no 75", {74, 90, 91}, false, true},
      {"no 91", {74, 75, 90}, true, false},
      {"no 74 and no 90", {75, 91}, false, false},
      {"none", {}, false, false},
  };
  // Entry 0 is filler that no id selects; entries 1 to 4 belong to 74, 75, 90 and 91.
  const CrVec3 points[] = {{0, 0, 0}, {-1, 3.5, 0}, {1, 3.5, 0}, {0.5, 0.8, 0}, {0.5, 1.2, 0}};
  for (const Case& k : cases) {
    CrMGroupObj root;
    SectionFigure f = BuildSectionFigure(&root, SectionShape{});
    LandmarkList landmarks;
    // Every id other than 74, 75 and 90 gets the point of 91, so a case with a new id needs its
    // own branch here.
    for (int32_t id : k.placed) landmarks.push_back({id, points[id == 74 ? 1 : id == 75 ? 2 : id == 90 ? 3 : 4]});
    PlaceLandmarks(f.bones, landmarks);
    FitLimbSections(*f.bones);
    EXPECT_FALSE(CrFailed()) << k.what;
    // A pair with a landmark missing is passed over; what the others move is rebound.
    EXPECT_FALSE(CrErrorSet()) << k.what;
    CrClearError();
    // The expected values are those of the torso test without falloff: the chest halved at height
    // 3.5, the waist at radius 0.2 and shifted by 0.5.
    if (k.chestMoves)
      ExpectRow(f, 3, {0, 3.5, 0}, 1, k.what);
    else
      ExpectRowAsBuilt(f, 3, k.what);
    if (k.waistMoves)
      ExpectRow(f, 1, {0.5, 1, 0}, 0.2, k.what);
    else
      ExpectRowAsBuilt(f, 1, k.what);
  }
}

// The search and the fits answer a missing binding differently: the search returns no group and
// raises nothing, while each fit leaves a notice.
TEST_F(CrMBoneObjSectionFitTest, WithoutABindingNothingIsFoundAndNothingMoves) {
  CrMGroupObj root;
  SectionFigure f = BuildSectionFigure(&root, SectionShape{.bound = false});
  // Every landmark that the fits below could ask for is placed, so that the missing binding is the
  // only reason left to decline.
  PlaceLandmarks(f.bones, LandmarkList{{4, {1, 1, 0}},
                                       {5, {1, 1, 0}},
                                       {6, {1, 1, 0}},
                                       {7, {1, 1, 0}},
                                       {8, {1, 1, 0}},
                                       {74, {-1, 3.5, 0}},
                                       {75, {1, 3.5, 0}},
                                       {90, {0.5, 0.8, 0}},
                                       {91, {0.5, 1.2, 0}},
                                       {100, {0, 0, 0}},
                                       {101, {0, 1, 0}}});
  const SectionSnapshot before = TakeSectionSnapshot(f);
  for (const int32_t id : {4, 7, 74, 90, 100}) {
    // Starts as a real group, so that the null expected below must come from the search.
    CrMGroup* group = f.chest;
    CrMMeshObj* mesh = nullptr;
    CrMatrix toBone;
    FindFeatureSection(*f.bones, id, &group, &mesh, &toBone);
    EXPECT_FALSE(CrErrorSet()) << id;
    EXPECT_EQ(group, nullptr) << id;
  }
  const std::function<void()> fits[] = {[&] { FitLimbSections(*f.bones); }, [&] { FitEndSections(*f.bones); },
                                        [&] { FitSection100(*f.bones); }};
  for (const auto& fit : fits) {
    fit();
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
    CrClearError();
    // Compared after each fit and not once at the end, so a change is pinned to the fit that made
    // it.
    EXPECT_TRUE(SameSnapshot(TakeSectionSnapshot(f), before));
  }
}

TEST_F(CrMBoneObjSectionFitTest, TheBandIsBackedUpWhereItStandsAndRebound) {
  for (const bool placed : {true, false}) {
    CrMGroupObj root;
    SectionFigure f = BuildSectionFigure(&root, SectionShape{});
    const SectionSnapshot before = TakeSectionSnapshot(f);
    // The landmark is put far from the band on purpose: the positions must stay identical to the
    // byte, which shows that the fit does not pull the band towards it.
    if (placed) PlaceLandmarks(f.bones, LandmarkList{{100, {5, 5, 5}}});
    FitSection100(*f.bones);
    // Without landmark 100 the fit declines; with it the band is rebound.
    EXPECT_EQ(gEngineError.errorKind, placed ? 0 : kCrNoticeDeclined) << placed;
    CrClearError();
    const SectionSnapshot after = TakeSectionSnapshot(f);
    EXPECT_EQ(after.positions.size(), before.positions.size());
    for (std::size_t i = 0; i < before.positions.size(); ++i)
      EXPECT_EQ(std::memcmp(&after.positions[i], &before.positions[i], sizeof(CrVec3)), 0) << i;
    // The band's vertices count as moved: the rebinding selected them, and nothing else.
    for (int32_t r = 0; r < 5; ++r)
      for (CrMVertex* v : f.rows[r])
        EXPECT_EQ((v->flags & CrMVertex::kSelected) != 0, placed && r == 2) << placed << " row " << r;
  }
}

// ---- end sections ----

// The corners of end section k (0 to 3 for features 4 to 7) in the bone frame.
std::vector<CrVec3> SectionCorners(const MarkedPartFigure& f, int32_t k) {
  // The last end section lives in a mesh of its own; the other three share one.
  CrMMeshObj* mesh = k == 3 ? f.lastSection : f.sections;
  CrMPtrArray<CrMVertex> vertices;
  // The first two groups are stored in the reverse order of their features: feature 4 is group 1
  // and feature 5 is group 0. The corners come back in the collected order, and the shape checks
  // rely on it when they compare corners by index.
  CollectGroupElements(*mesh, f.sectionGroups[k == 0 ? 1 : k == 1 ? 0 : k], nullptr, nullptr, &vertices);
  std::vector<CrVec3> out;
  for (CrMVertex* v : vertices) out.push_back(f.InBone(mesh, v));
  return out;
}

// The middle of the axis-aligned box, which is not the mean of the points: x values 0, 0 and 3
// give 1.5, where the mean is 1. Needs at least one point.
CrVec3 BoxCentre(const std::vector<CrVec3>& points) {
  CrVec3 lo = points[0], hi = points[0];
  for (const CrVec3& p : points) {
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  return CrVecScale(CrVecAdd(lo, hi), 0.5);
}

TEST_F(CrMBoneObjSectionFitTest, EndSectionsLandOnTheirLandmarksWithTheirKeptShapes) {
  // Landmarks 4 (1.5, 2), 5 (-1.5, 1), 6 (0.5, 0), 7 (0, -2) and 8 (-0.5, -3): each end
  // section's box centre lands on its landmark, the last on the middle of 7 and 8
  // (-0.25, -2.5). Before that the last is scaled about its mean so that its radius
  // (0.25 sqrt 2 from its box centre) becomes half of |p7 - p8| = sqrt(1.25) / 2; a kept
  // shape gives it back its size. Section 6 (feature 6) is bent out of shape first: its
  // kept shape mends it, unless another vertex joined its group since the shape was kept.
  struct Case {
    const char* what;
    // Whether StoreEndSectionShapes runs before section 6 is bent. The other two flags add a
    // vertex to section 6 and keep landmark 8 in place.
    bool keep;
    bool grow6;
    bool eight;
  };
  const Case cases[] = {{"shapes kept", true, false, true},
                        {"no shapes kept", false, false, true},
                        {"6 grew", true, true, true},
                        {"no landmark 8: the last stays", true, false, false}};
  for (const Case& k : cases) {
    for (const bool placed : {false, true}) {
      CrMGroupObj root;
      MarkedPartFigure f = BuildMarkedPartFigure(&root, MarkedPartShape{.placed = placed});
      if (!k.eight) {
        LandmarkList landmarks = kMarkedPartLandmarks;
        // Removes landmark 8 by its position in the list, so this relies on the order of
        // kMarkedPartLandmarks. The list is a copy, and the shared one stays whole for the other
        // cases.
        landmarks.erase(landmarks.begin() + 7);
        PlaceLandmarks(f.bones, landmarks);
      }
      const CrVec3 target[4] = {
          {1.5, 2, 0}, {-1.5, 1, 0}, {0.5, 0, 0}, k.eight ? CrVec3{-0.25, -2.5, 0} : CrVec3{-0.25, -1, 0}};
      std::vector<CrVec3> original[4];
      // Taken before the corner is bent, as the reference for sections that must end in their
      // built shape.
      for (int32_t s = 0; s < 4; ++s) original[s] = SectionCorners(f, s);
      // Must come before the bending below; otherwise the bent outline would be the one kept and
      // there would be nothing to mend.
      if (k.keep) StoreEndSectionShapes(*f.bones);
      ASSERT_FALSE(CrErrorSet());
      // Section 6's first corner moved by (0.1, 0.05, 0) in its mesh.
      CrMPtrArray<CrMVertex> six;
      CollectGroupElements(*f.sections, f.sectionGroups[2], nullptr, nullptr, &six);
      six[0]->position = CrVecAdd(six[0]->position, CrVec3{0.1, 0.05, 0});
      if (k.grow6) {
        // The new vertex joins through both its own group and its line's, so the group has one
        // vertex more than the kept shape. The shape no longer matches and must not be applied.
        CrMVertex* extra = f.sections->NewVertexAt(six[0]->position);
        MeshLine(f.sections, six[0], extra)->group = f.sectionGroups[2];
        extra->group = f.sectionGroups[2];
      }
      // Read after the possible extra vertex, so its count matches what the fit leaves when the
      // bend is not mended.
      const std::vector<CrVec3> bent = SectionCorners(f, 2);
      FitEndSections(*f.bones);
      ASSERT_FALSE(CrErrorSet()) << k.what;
      const std::string what = std::string(k.what) + (placed ? " placed" : "");
      for (int32_t s = 0; s < 4; ++s) {
        const std::vector<CrVec3> now = SectionCorners(f, s);
        const CrVec3 centre = BoxCentre(now);
        EXPECT_NEAR(centre.x, target[s].x, 1e-9) << what << " " << s;
        EXPECT_NEAR(centre.y, target[s].y, 1e-9) << what << " " << s;
        // The shape: the same offsets from the first corner as the reference.
        const std::vector<CrVec3>& reference = s == 2 && (!k.keep || k.grow6) ? bent : original[s];
        double scale = 1.0;
        // Only the last section without a kept shape keeps its new size: about 0.559 / 0.354, or
        // 1.58 times the built one. With a kept shape, or without landmark 8, the factor stays 1.
        if (s == 3 && !k.keep && k.eight) scale = std::sqrt(1.25) / 2 / (0.25 * std::sqrt(2.0));
        ASSERT_EQ(now.size(), reference.size()) << what;
        // Offsets are taken from corner 0, which removes the move onto the landmark and leaves
        // shape and size alone; corner 0 against itself would say nothing.
        for (std::size_t i = 1; i < now.size(); ++i)
          ExpectNear(CrVecSub(now[i], now[0]), CrVecScale(CrVecSub(reference[i], reference[0]), scale),
                     Which(what.c_str(), s));
      }
    }
  }
}

TEST_F(CrMBoneObjSectionFitTest, KeptShapesBelongToTheirObjectAlone) {
  CrMGroupObj root;
  MarkedPartFigure f = BuildMarkedPartFigure(&root, MarkedPartShape{});
  // Nothing is kept until StoreEndSectionShapes has run, and a missing shape is reported as null.
  EXPECT_EQ(EndSectionShape(*f.bones, 4), nullptr);
  StoreEndSectionShapes(*f.bones);
  ASSERT_FALSE(CrErrorSet());
  for (int32_t id = 4; id <= 7; ++id) {
    ASSERT_NE(EndSectionShape(*f.bones, id), nullptr) << id;
    EXPECT_EQ(EndSectionShape(*f.bones, id)->Count(), 3) << id;
  }
  EXPECT_EQ(EndSectionShape(*f.bones, 8), nullptr);
  // The clone is owned here and freed at the end of the test. It must start without shapes
  // although its source has them.
  std::unique_ptr<CrMObject> copy(f.bones->Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(EndSectionShape(*static_cast<CrMBoneObj*>(copy.get()), 4), nullptr);
}

TEST_F(CrMBoneObjSectionFitTest, AShapeKindWithoutMeaningDeclines) {
  CrMGroupObj root;
  SectionFigure f = BuildSectionFigure(&root, SectionShape{});
  const SectionSnapshot before = TakeSectionSnapshot(f);
  CrMatrix toBone;
  CrMatIdentity(&toBone);
  // Each of these kinds must be refused before any vertex moves; the snapshot at the end covers
  // all four calls together.
  for (const int32_t kind : {-2, 0, 3, 8}) {
    FitSectionToFeatures(*f.bones, {1, 1, 1}, nullptr, f.chest, f.body, toBone, CrSectionFinish::kNone,
                         CrSectionScaling::kAboutMean, kind);
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << kind;
    CrClearError();
  }
  EXPECT_TRUE(SameSnapshot(TakeSectionSnapshot(f), before));
}

// ---- undo and memory ----

TEST_F(CrMBoneObjSectionFitTest, UndoPutsTheBodyBackElementForElement) {
  CrMGroupObj root;
  SectionFigure f = BuildSectionFigure(&root, SectionShape{.placed = true});
  // Level 2 makes rows round the chest move as well, so undo has to put back more than the fitted
  // sections.
  for (CrMVertex* v : f.rows[3]) SetLevel(v, 2, false);
  PlaceLandmarks(f.bones,
                 LandmarkList{{74, {-1, 3.5, 0}}, {75, {1, 3.5, 0}}, {90, {0.5, 0.8, 0}}, {91, {0.5, 1.2, 0}}});
  const SectionSnapshot before = TakeSectionSnapshot(f);
  FitLimbSections(*f.bones);
  ASSERT_FALSE(CrFailed());
  CrClearError();
  const SectionSnapshot after = TakeSectionSnapshot(f);
  // Guards the test itself: if the fit had changed nothing, the comparisons after undo and redo
  // would pass without proving anything.
  ASSERT_FALSE(SameSnapshot(after, before));
  ASSERT_TRUE(f.body->CanUndoRedo(0));
  // With false the saved lists are swapped in as undo; the later call with true swaps the fitted
  // state back as redo.
  f.body->SwapWithSavedLists(false);
  EXPECT_TRUE(SameSnapshot(TakeSectionSnapshot(f), before));
  f.body->SwapWithSavedLists(true);
  EXPECT_TRUE(SameSnapshot(TakeSectionSnapshot(f), after));
}

// Fails the first allocation, then the second and so on, each time on a new figure, until a run
// gets through. Every failed run must report lack of memory and be undone to the exact starting
// positions.
TEST_F(CrMBoneObjSectionFitTest, EachAllocationFailingInTurnIsRecordedAndUndoRestoresTheBody) {
  struct Case {
    const char* what;
    std::function<void(CrMBoneObj*)> fit;
  };
  const Case cases[] = {
      {"torso", [](CrMBoneObj* bones) { FitLimbSections(*bones); }},
      {"end sections",
       [](CrMBoneObj* bones) {
         StoreEndSectionShapes(*bones);
         // Fits only if storing went through, so the error recorded by a failed store is still
         // there for the checks below.
         if (!CrErrorSet()) FitEndSections(*bones);
       }},
  };
  for (const Case& k : cases) {
    bool succeeded = false;
    int32_t failures = 0;
    // The upper limit only stops an endless loop; reaching it without a clean run fails the check
    // on succeeded.
    for (int32_t n = 0; n < 4000 && !succeeded; ++n) {
      CrMGroupObj root;
      // The figure is chosen by the first letter of the case's name, so a renamed or added case
      // must keep to this.
      const bool torso = k.what[0] == 't';
      SectionFigure s;
      MarkedPartFigure m;
      std::vector<CrMMeshObj*> meshes;
      if (torso) {
        s = BuildSectionFigure(&root, SectionShape{.placed = true});
        for (CrMVertex* v : s.rows[3]) SetLevel(v, 1, false);
        PlaceLandmarks(s.bones,
                       LandmarkList{{74, {-1, 3.5, 0}}, {75, {1, 3.5, 0}}, {90, {0.5, 0.8, 0}}, {91, {0.5, 1.2, 0}}});
        meshes = {s.body, s.arm};
      } else {
        m = BuildMarkedPartFigure(&root, MarkedPartShape{.placed = true});
        meshes = {m.body, m.part, m.sections, m.lastSection};
      }
      CrMBoneObj* bones = torso ? s.bones : m.bones;
      std::vector<CrVec3> before;
      for (CrMMeshObj* mesh : meshes)
        for (CrMVertex* v : *mesh->VertexList()) before.push_back(v->position);
      {
        int32_t calls = 0;
        // Exactly one allocation fails, the one numbered n from 0, and later ones succeed, so the
        // code is also tested on carrying on after a single failure. The inner block ends the
        // injection before the checks, which allocate themselves.
        CrScopedAllocFailure failing([&](std::size_t) { return calls++ == n; });
        k.fit(bones);
      }
      // A run without a failure is taken to mean that n lies past the last allocation, so the loop
      // can end. CrFailed is used so that a mere notice does not count as a failure.
      if (!CrFailed()) {
        succeeded = true;
        CrClearError();
        break;
      }
      ++failures;
      EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory) << k.what << " " << n;
      CrClearError();
      std::vector<CrVec3> now;
      for (CrMMeshObj* mesh : meshes) {
        // A mesh may have no saved state if memory ran out early; it is then compared as it stands
        // and must be unchanged already.
        if (mesh->CanUndoRedo(0)) mesh->SwapWithSavedLists(false);
        for (CrMVertex* v : *mesh->VertexList()) now.push_back(v->position);
      }
      ASSERT_EQ(now.size(), before.size());
      for (std::size_t i = 0; i < now.size(); ++i)
        EXPECT_EQ(std::memcmp(&now[i], &before[i], sizeof(CrVec3)), 0) << k.what << " " << n << " vertex " << i;
    }
    EXPECT_TRUE(succeeded) << k.what;
    // Makes sure that the injected failures really reached the fitting code; a first run that
    // succeeded at once would have tested nothing.
    EXPECT_GT(failures, 3) << k.what;
  }
}

}  // namespace
