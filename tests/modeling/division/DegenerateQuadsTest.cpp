// Hidden quad diagonals whose quad has become degenerate are shown again.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/base/EngineGlobals.h"
#include "engine/modeling/division/DegenerateQuads.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

class DegenerateQuadsTest : public ModelTest {};

TEST_F(DegenerateQuadsTest, AQuadWithANarrowCornerShowsItsDiagonal) {
  struct Case {
    double degrees;
    bool shown;
  };
  // About ten degrees is the limit, either way from a straight line.
  const Case cases[] = {{5, true}, {20, false}, {90, false}, {160, false}, {175, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    for (bool all : {false, true}) {
      MeshBuilder b;
      // The parallelogram v, p, r, q with the angle at v between its sides to p and q; the
      // diagonal runs from v to r.
      const double a = c.degrees * M_PI / 180.0;
      CrMVertex* v = b.Vertex(0, 0, 0);
      CrMVertex* p = b.Vertex(1, 0, 0);
      CrMVertex* q = b.Vertex(std::cos(a), std::sin(a), 0);
      CrMVertex* r = b.Vertex(1 + std::cos(a), std::sin(a), 0);
      ASSERT_NE(b.Face(v, p, r), nullptr);
      ASSERT_NE(b.Face(v, r, q), nullptr);
      CrMLine* d = v->FindLineTo(r);
      ASSERT_TRUE(b.mesh()->JoinQuad(d));
      b.mesh()->EndEdit(false);
      b.mesh()->BeginEdit();
      if (all) {
        UnhideDegenerateDiagonals(*b.mesh());
      } else {
        EXPECT_EQ(UnhideDegenerateDiagonal(*b.mesh(), d, v), c.shown);
      }
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ((d->flags & CrMLine::kQuadDiagonal) == 0, c.shown);
      // Undo gives the hidden diagonal back.
      b.mesh()->SwapWithSavedLists(false);
      CrMLine* back = v->FindLineTo(r);
      ASSERT_NE(back, nullptr);
      EXPECT_NE(back->flags & CrMLine::kQuadDiagonal, 0u);
      b.mesh()->EndEdit(true);
      b.VerifyAll(2);
    }
  }
}

}  // namespace
