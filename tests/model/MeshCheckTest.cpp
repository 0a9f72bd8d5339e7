// The whole-mesh check against damage of every kind it looks for: each damage made to a
// sound mesh is reported by its own internal error, the same whether the mesh is checked
// as a whole or element by element in list order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

class MeshCheckTest : public ModelTest {};

// A closed cube, a triangle with a line inside it, and a pair of lines without faces
// between the same two vertices (sound only at level 0), each a mesh of its own.
struct Scene {
  MeshBuilder cube;
  std::vector<CrMVertex*> corners;
  MeshBuilder inside;
  CrMFace* outer = nullptr;
  CrMLine* insideLine = nullptr;
  MeshBuilder wires;
  Scene() {
    corners = closed_meshes::Cube(cube);
    outer = inside.Face(inside.Vertex(0, 0, 0), inside.Vertex(4, 0, 0), inside.Vertex(0, 4, 0));
    insideLine = inside.Line(inside.Vertex(1, 1, 0), inside.Vertex(2, 1, 0));
    outer->AttachLine(insideLine, nullptr);
    CrMVertex* a = wires.Vertex(0, 0, 0);
    CrMVertex* c = wires.Vertex(1, 0, 0);
    wires.Line(a, c);
    wires.Line(a, c);
  }
  CrMLine* FirstLine() const { return cube.mesh()->LineList()->First(); }
  CrMFace* FirstFace() const { return cube.mesh()->FaceList()->First(); }
  // A line of the cube that does not end at v.
  CrMLine* LineAwayFrom(const CrMVertex* v) const {
    for (CrMLine* l = FirstLine(); l; l = static_cast<CrMLine*>(l->next))
      if (!l->HasEnd(v)) return l;
    return nullptr;
  }
};

// Each element's own check in list order, as a caller without the whole mesh runs them.
void CheckEachElement(const CrMMeshObj* mesh, int32_t level) {
  for (const CrMElement* e = mesh->VertexList()->First(); e; e = e->next)
    static_cast<const CrMVertex*>(e)->CheckConsistency(level);
  for (const CrMElement* e = mesh->LineList()->First(); e; e = e->next) static_cast<const CrMLine*>(e)->Verify(level);
  for (const CrMElement* e = mesh->FaceList()->First(); e; e = e->next) static_cast<const CrMFace*>(e)->Verify(level);
}

struct Damage {
  const char* what;
  int32_t level;
  const char* report;
  // Damages the scene and answers the mesh to check.
  std::function<CrMMeshObj*(Scene&)> apply;
};

// The face of the cube whose third side holds it in the slot `ab` names (its first end
// being the face's third corner), with that side and a face of the cube on neither slot.
struct ThirdSide {
  CrMFace* face = nullptr;
  CrMLine* side = nullptr;
  CrMFace* stranger = nullptr;
};
ThirdSide FindThirdSide(const Scene& s, bool ab) {
  ThirdSide found;
  for (CrMFace* f = s.FirstFace(); f && !found.face; f = static_cast<CrMFace*>(f->next)) {
    CrMLine* sides[3];
    f->GetLines(sides);
    if ((ab ? sides[2]->faceAB : sides[2]->faceBA) == f) {
      found.face = f;
      found.side = sides[2];
    }
  }
  for (CrMFace* f = s.FirstFace(); f && found.side; f = static_cast<CrMFace*>(f->next))
    if (f != found.side->faceAB && f != found.side->faceBA) found.stranger = f;
  return found;
}

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = {
      {"removed vertex", 0, "CrMVertex 1509",
       [](Scene& s) {
         s.corners[0]->id = -1;
         return s.cube.mesh();
       }},
      {"vertex without lines", 1, "CrMVertex 1514",
       [](Scene& s) {
         s.cube.Vertex(5, 5, 5);
         return s.cube.mesh();
       }},
      {"line count off by one", 0, "CrMVertex 1526",
       [](Scene& s) {
         ++s.corners[0]->lineCount;
         return s.cube.mesh();
       }},
      {"lines with and without faces", 1, "CrMVertex 1531",
       [](Scene& s) {
         CrMVertex* corner = s.outer->firstLine->endA;
         s.inside.Line(corner, s.inside.Vertex(-5, -5, 0));
         return s.inside.mesh();
       }},
      {"on a line that does not list it", 0, "CrMVertex 1543",
       [](Scene& s) {
         s.corners[0]->EditWork().lineOn = s.FirstLine();
         return s.cube.mesh();
       }},
      {"coincident ring too long", 0, "CrMVertex 1551",
       [](Scene& s) {
         CrMVertex* first = s.cube.Vertex(5, 5, 5);
         for (int32_t i = 0; i < CrMVertex::kMaxRingSize; ++i) first->JoinRing(s.cube.Vertex(5, 5, 5));
         return s.cube.mesh();
       }},
      {"removed line", 0, "CrMLine 1355",
       [](Scene& s) {
         s.FirstLine()->id = -1;
         return s.cube.mesh();
       }},
      {"first vertex on the line removed", 0, "CrMLine 1358",
       [](Scene& s) {
         CrMVertex* stranger = s.wires.Vertex(9, 9, 9);
         stranger->id = -1;
         s.FirstLine()->EditWork().attached = stranger;
         return s.cube.mesh();
       }},
      {"line without ends", 0, "CrMLine 1361",
       [](Scene& s) {
         s.cube.BareLine();
         return s.cube.mesh();
       }},
      {"predecessor not at the end", 0, "CrMLine 1366",
       [](Scene& s) {
         CrMLine* line = s.FirstLine();
         line->SetFacePredecessorAt(line->endA, s.LineAwayFrom(line->endA));
         // The walk round the end stops there; the count says what it meets.
         line->endA->lineCount = line->endA->CountLines();
         return s.cube.mesh();
       }},
      {"predecessor disowns the line", 0, "CrMLine 1368",
       [](Scene& s) {
         CrMLine* line = s.FirstLine();
         CrMLine* before = line->FacePredecessorAt(line->endA);
         before->SetFaceSuccessorAt(line->endA, before);
         return s.cube.mesh();
       }},
      {"successor not at the end", 0, "CrMLine 1370",
       [](Scene& s) {
         CrMLine* line = s.FirstLine();
         line->SetFaceSuccessorAt(line->endA, s.LineAwayFrom(line->endA));
         return s.cube.mesh();
       }},
      {"successor disowns the line", 0, "CrMLine 1372",
       [](Scene& s) {
         CrMLine* line = s.FirstLine();
         line->SetFaceSuccessorAt(line->endA, line->FacePredecessorAt(line->endA));
         return s.cube.mesh();
       }},
      {"one face on both sides", 0, "CrMLine 1380",
       [](Scene& s) {
         s.FirstLine()->faceBA = s.FirstLine()->faceAB;
         return s.cube.mesh();
       }},
      {"duplicate line", 1, "CrMLine 1390", [](Scene& s) { return s.wires.mesh(); }},
      {"two duplicates", 1, "CrMLine 1107",
       [](Scene& s) {
         CrMLine* first = s.wires.mesh()->LineList()->First();
         s.wires.Line(first->endA, first->endB);
         return s.wires.mesh();
       }},
      {"link in no face's list", 1, "CrMLine 1420",
       [](Scene& s) {
         s.insideLine->EditWork().faceLink->face = nullptr;
         return s.inside.mesh();
       }},
      {"vertex on the line lies on another", 0, "CrMLine 1430",
       [](Scene& s) {
         CrMLine* line = s.FirstLine();
         CrMLine* other = s.LineAwayFrom(line->endA);
         CrMVertex* on = s.cube.Vertex(5, 5, 5);
         s.cube.Line(on, s.cube.Vertex(6, 6, 6));
         other->InsertAttachedVertex(on);
         line->EditWork().attached = on;
         return s.cube.mesh();
       }},
      {"removed vertex on the line", 0, "CrMLine 1434",
       [](Scene& s) {
         CrMLine* line = s.FirstLine();
         CrMVertex* on = s.cube.Vertex(5, 5, 5);
         s.cube.Line(on, s.cube.Vertex(6, 6, 6));
         on->EditWork().lineT = 0.25;
         line->InsertAttachedVertex(on);
         CrMVertex* stranger = s.wires.Vertex(9, 9, 9);
         stranger->id = -1;
         stranger->EditWork().lineOn = line;
         stranger->EditWork().lineT = 0.5;
         on->EditWork().nextOnLine = stranger;
         return s.cube.mesh();
       }},
      {"vertices on the line out of order", 0, "CrMLine 1444",
       [](Scene& s) {
         CrMLine* line = s.FirstLine();
         CrMVertex* on[2];
         for (int32_t k = 0; k < 2; ++k) {
           on[k] = s.cube.Vertex(5 + k, 5, 5);
           s.cube.Line(on[k], s.cube.Vertex(6 + k, 6, 6));
           on[k]->EditWork().lineT = 0.25 * (k + 1);
           line->InsertAttachedVertex(on[k]);
         }
         std::swap(on[0]->EditWork().lineT, on[1]->EditWork().lineT);
         return s.cube.mesh();
       }},
      {"removed face", 0, "CrMFace 816",
       [](Scene& s) {
         s.FirstFace()->id = -1;
         return s.cube.mesh();
       }},
      {"corner whose walk misses its sides", 0, "CrMFace 833",
       [](Scene& s) {
         s.corners[0]->firstLine = s.LineAwayFrom(s.corners[0]);
         s.corners[0]->lineCount = 0;
         return s.cube.mesh();
       }},
      {"face not in its side's first slot", 0, "CrMFace 840",
       [](Scene& s) {
         const ThirdSide t = FindThirdSide(s, true);
         t.side->faceAB = t.stranger;
         return s.cube.mesh();
       }},
      {"face not in its side's second slot", 0, "CrMFace 843",
       [](Scene& s) {
         const ThirdSide t = FindThirdSide(s, false);
         t.side->faceBA = t.stranger;
         return s.cube.mesh();
       }},
      {"linked line removed", 0, "CrMFace 861",
       [](Scene& s) {
         s.insideLine->id = -1;
         return s.inside.mesh();
       }},
      {"line not linked back", 0, "CrMFace 862",
       [](Scene& s) {
         s.insideLine->EditWork().faceLink = nullptr;
         return s.inside.mesh();
       }},
      {"link naming another face", 0, "CrMFace 863",
       [](Scene& s) {
         s.insideLine->EditWork().faceLink->face = s.FirstFace();
         return s.inside.mesh();
       }},
  };
  return damages;
}

TEST_F(MeshCheckTest, TheSoundScenePasses) {
  Scene s;
  ASSERT_EQ(gEngine.errorState, 0);
  for (int32_t level : {0, 1}) {
    s.cube.mesh()->VerifyMesh(level);
    s.inside.mesh()->VerifyMesh(level);
    CheckEachElement(s.cube.mesh(), level);
  }
  s.wires.mesh()->VerifyMesh(0);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(MeshCheckTest, AWalkThatLeavesItsVertexIsRecordedAsDamage) {
  for (bool whole : {true, false}) {
    Scene s;
    // The walk round the vertex stops at once and meets the lines it counts (none): no
    // report, but the damage is recorded.
    CrMVertex* v = s.wires.mesh()->VertexList()->First();
    CrMLine* const firstLine = v->firstLine;
    const int32_t lineCount = v->lineCount;
    v->firstLine = s.inside.mesh()->LineList()->First();
    v->lineCount = 0;
    ASSERT_EQ(gEngine.errorState, 0);
    if (whole)
      s.wires.mesh()->VerifyMesh(0);
    else
      CheckEachElement(s.wires.mesh(), 0);
    EXPECT_EQ(gEngine.errorState, kCrStateFailed) << whole;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << whole;
    CrClearError();
    v->firstLine = firstLine;
    v->lineCount = lineCount;
  }
}

TEST_F(MeshCheckTest, EachDamageIsReportedByItsOwnError) {
  const auto exits = testing::ExitedWithCode(kCrInternalErrorExitStatus);
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.what);
    Scene s;
    ASSERT_EQ(gEngine.errorState, 0);
    const std::string report = std::string(d.report) + "([^0-9]|$)";
    EXPECT_EXIT(d.apply(s)->VerifyMesh(d.level), exits, report);
    EXPECT_EXIT(CheckEachElement(d.apply(s), d.level), exits, report);
    // Below the level that looks for it the damage passes (a link the face does not
    // hold is the face's own report there).
    if (d.level == 1 && std::string(d.report) != "CrMLine 1420") {
      EXPECT_EXIT(
          {
            d.apply(s)->VerifyMesh(0);
            CrExit(0);
          },
          testing::ExitedWithCode(0), "");
    }
  }
}

// A star of 40 lines without faces round a centre, every other line running towards it.
std::vector<CrMLine*> Star(MeshBuilder& b, CrMVertex* centre) {
  std::vector<CrMLine*> spokes;
  for (int i = 0; i < 40; ++i) {
    CrMVertex* tip = b.Vertex(std::cos(i * 0.15), std::sin(i * 0.15), 0);
    spokes.push_back(i % 2 == 0 ? b.Line(centre, tip) : b.Line(tip, centre));
  }
  return spokes;
}

// A second line between the centre of a star and one of its tips: the check walks round
// whichever end holds fewer lines, so it must find the pair from the tip as from the centre,
// whichever way each of the two lines runs.
TEST_F(MeshCheckTest, ASecondLineToTheCentreOfAStarIsReportedFromEitherEnd) {
  const auto exits = testing::ExitedWithCode(kCrInternalErrorExitStatus);
  {
    MeshBuilder b;
    CrMVertex* c = b.Vertex(0, 0, 0);
    const std::vector<CrMLine*> spokes = Star(b, c);
    ASSERT_EQ(gEngine.errorState, 0);
    b.VerifyAll(1);
    for (CrMLine* l : spokes) {
      EXPECT_EQ(l->FindDuplicateRound(l->endA), nullptr);
      EXPECT_EQ(l->FindDuplicateRound(l->endB), nullptr);
    }
  }
  for (const bool fromCentre : {true, false}) {
    for (const int k : {6, 7}) {  // the spoke runs from the centre, then towards it
      SCOPED_TRACE(std::string(fromCentre ? "second line from the centre" : "second line from the tip") +
                   (k % 2 == 0 ? ", spoke from the centre" : ", spoke towards the centre"));
      MeshBuilder b;
      CrMVertex* c = b.Vertex(0, 0, 0);
      CrMLine* spoke = Star(b, c)[k];
      CrMVertex* tip = spoke->OtherEnd(c);
      CrMLine* second = fromCentre ? b.Line(c, tip) : b.Line(tip, c);
      ASSERT_NE(second, nullptr);
      ASSERT_EQ(gEngine.errorState, 0);
      ASSERT_LT(tip->lineCount, c->lineCount);
      EXPECT_EQ(second->FindDuplicateRound(c), spoke);
      EXPECT_EQ(second->FindDuplicateRound(tip), spoke);
      EXPECT_EQ(spoke->FindDuplicateRound(c), second);
      EXPECT_EQ(spoke->FindDuplicateRound(tip), second);
      EXPECT_EXIT(second->Verify(1), exits, "CrMLine 1390([^0-9]|$)");
      EXPECT_EXIT(b.mesh()->VerifyMesh(1), exits, "CrMLine 1390([^0-9]|$)");

      // A third line between the two is a damage of its own.
      ASSERT_NE(b.Line(c, tip), nullptr);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EXIT(second->Verify(1), exits, "CrMLine 1107([^0-9]|$)");
      EXPECT_EXIT(b.mesh()->VerifyMesh(1), exits, "CrMLine 1107([^0-9]|$)");
    }
  }
}

}  // namespace
