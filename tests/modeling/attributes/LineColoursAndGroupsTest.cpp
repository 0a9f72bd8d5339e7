// Line colours and group numbers: the stored byte of a colour component (out-of-range
// components clamped, not wrapped), every line against the selected lines, the other
// flag bits left alone, undo taking the change back, and a group number outside a byte
// ending the program before any line changes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/attributes/LineColoursAndGroups.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class LineColoursAndGroupsTest : public ModelTest {};

// Each line's colour bytes and flags.
struct LineLook {
  std::array<uint8_t, 3> colour;
  uint32_t flags;
  bool operator==(const LineLook& o) const { return colour == o.colour && flags == o.flags; }
};
// Keyed by the line's address, so two maps are equal only when the very same line objects are live
// with the same look. The undo checks depend on this.
std::map<const CrMLine*, LineLook> LooksOf(const CrMMeshObj* mesh) {
  std::map<const CrMLine*, LineLook> looks;
  for (const CrMLine* l : LiveOf(mesh->LineList())) looks[l] = {{l->colour[0], l->colour[1], l->colour[2]}, l->flags};
  return looks;
}

// A unit square joined as a quad with a triangle beside it (seven lines), distinct colours
// and classes on every line, two lines selected; the making step closed.
struct ColouredSquare {
  // The square's four sides and its diagonal make five lines, and the triangle on side v[1]-v[2]
  // adds two. Joining the quad leaves the diagonal in the line list, hence seven.
  explicit ColouredSquare(MeshBuilder& b) : sq(b) {
    b.Face(sq.v[1], b.Vertex(2, 0, 0), sq.v[2]);
    b.mesh()->JoinQuad(sq.diagonal);
    uint8_t shade = 10;
    // The shade runs on across lines: the first gets colour 10, 11, 12 and class 13, the next 13,
    // 14, 15 and class 16, and the seventh ends at class 31, well within a byte.
    for (CrMLine* l : LiveOf(b.mesh()->LineList())) {
      for (uint8_t& c : l->colour) c = shade++;
      l->SetColourClass(shade);
    }
    selected = {sq.v[0]->FindLineTo(sq.v[1]), sq.v[1]->FindLineTo(sq.v[2])};
    for (CrMLine* l : selected) l->flags |= CrMLine::kSelected;
    // Closing the step here makes the setter's change a step of its own, so undo returns to this
    // coloured square and not to a state before it was built.
    b.mesh()->EndEdit(false);
  }
  UnitSquare sq;
  std::set<CrMLine*> selected;
};

TEST_F(LineColoursAndGroupsTest, AComponentIsStoredTimes255TruncatedAndClampedToAByte) {
  struct Case {
    double component;
    uint8_t stored;
  };
  // 0.999 x 255 = 254.745 is stored as 254, so nothing is rounded up. 2.0 would give 510, which
  // wraps to 254 in a byte. Values such as 1e300 fit no integer type, so clamping has to come
  // before the conversion.
  const Case cases[] = {{1.0, 255},
                        {0.5, 127},
                        {0.0, 0},
                        {0.999, 254},
                        {0.25, 63},
                        {-0.5, 0},
                        {-1e300, 0},
                        {2.0, 255},
                        {1e300, 255},
                        {1.0000001, 255},
                        {-0.001, 0},
                        {std::numeric_limits<double>::infinity(), 255},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(LineColourByte(c.component), c.stored) << c.component;
}

TEST_F(LineColoursAndGroupsTest, SettersChangeEveryLineOrTheSelectedOnesAndUndoTakesItBack) {
  struct Case {
    const char* name;
    bool selectedOnly;
    bool group;
  };
  const Case cases[] = {{"all colours", false, false},
                        {"selected colours", true, false},
                        {"all groups", false, true},
                        {"selected groups", true, true}};
  for (const Case& c : cases) {
    MeshBuilder b;
    ColouredSquare square(b);
    CrMMeshObj* mesh = b.mesh();
    const auto before = LooksOf(mesh);
    const closed_meshes::Shape shape = closed_meshes::ShapeOf(mesh);

    if (c.group)
      (c.selectedOnly ? SetSelectedLineGroups : SetAllLineGroups)(*mesh, 200);
    else
      (c.selectedOnly ? SetSelectedLineColours : SetAllLineColours)(*mesh, 1.0, 0.5, -3.0);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;

    const auto after = LooksOf(mesh);
    ASSERT_EQ(after.size(), 7u);
    for (const auto& [line, look] : after) {
      const LineLook& was = before.at(line);
      // The set holds non-const pointers; the cast serves only the lookup.
      const bool changes = !c.selectedOnly || square.selected.count(const_cast<CrMLine*>(line));
      if (!changes) {
        EXPECT_EQ(look, was) << c.name;
        continue;
      }
      if (c.group) {
        EXPECT_EQ(look.colour, was.colour) << c.name;
        // The class sits in the flags from bit 16 up, so 200 becomes 0xC80000. Comparing the whole
        // word also shows that the selected bit survives.
        EXPECT_EQ(look.flags, (was.flags & ~CrMLine::kColourClassMask) | (200u << 16)) << c.name;
      } else {
        EXPECT_EQ(look.colour, (std::array<uint8_t, 3>{255, 127, 0})) << c.name;
        EXPECT_EQ(look.flags, was.flags) << c.name;
      }
    }
    ExpectSound(mesh, c.name);

    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(LooksOf(mesh), before) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), shape) << c.name;
  }
}

TEST_F(LineColoursAndGroupsTest, AGroupNumberOutsideAByteIsAnInternalError) {
  MeshBuilder b;
  ColouredSquare square(b);
  // Cut down to a byte, these would pass as 255, 0 and 0.
  for (int32_t group : {-1, 256, 1 << 24}) {
    // The exit happens in a child process, so this mesh stays usable for the valid calls below.
    EXPECT_EXIT(SetAllLineGroups(*b.mesh(), group), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMLine 214")
        << group;
    EXPECT_EXIT(SetSelectedLineGroups(*b.mesh(), group), testing::ExitedWithCode(kCrInternalErrorExitStatus),
                "CrMLine 214")
        << group;
  }
  // The bounds themselves are numbers.
  SetAllLineGroups(*b.mesh(), 255);
  // Runs second, so the two selected lines go from 255 to 0 while the other five keep 255.
  SetSelectedLineGroups(*b.mesh(), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMLine* l : LiveOf(b.mesh()->LineList())) EXPECT_EQ(l->GetColourClass(), square.selected.count(l) ? 0 : 255);
}

TEST_F(LineColoursAndGroupsTest, RunningOutOfMemoryLeavesEveryLineAsItWas) {
  for (bool group : {false, true}) {
    int failures = 0;
    for (int64_t failAt = 0; failAt < 12; ++failAt) {
      MeshBuilder b;
      ColouredSquare square(b);
      CrMMeshObj* mesh = b.mesh();
      const auto before = LooksOf(mesh);
      {
        int64_t calls = 0;
        // Refuses exactly one allocation, the one numbered failAt, and lets later ones succeed.
        // The guard ends with the inner block, before the checks run.
        CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
        if (group)
          SetAllLineGroups(*mesh, 9);
        else
          SetAllLineColours(*mesh, 0.5, 0.5, 0.5);
      }
      // Once failAt passes the setter's last allocation nothing is refused, so that round has
      // nothing to check.
      if (!CrFailed()) continue;
      ++failures;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
      // The lines are backed up before any changes, so a failure changes none.
      EXPECT_EQ(LooksOf(mesh), before) << failAt << " " << group;
      // The error state is global and outlives the mesh; left set, it would make the next round
      // look failed.
      CrClearError();
    }
    // Without this count the test would pass even if no round had failed.
    EXPECT_GT(failures, 0) << group;
  }
}

}  // namespace
