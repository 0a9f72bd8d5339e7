// Connected parts as units: the part gathered across rings and group trees, parts turned
// round (all faces, the selected parts, each part to face outward or a view point), parts
// deleted, removed and undone, extracted into new meshes and a mesh split into one mesh
// per part, with the refusals that leave the mesh as it was and seeded random sequences
// that undo back to the first mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/selection/ConnectedParts.h"
#include "engine/modeling/selection/PartCollection.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class ConnectedPartsTest : public TexturedModelTest {};

// A closed axis box from lo to lo + size as twelve triangles, outward unless inward.
std::vector<CrMVertex*> PartsBox(MeshBuilder& b, CrVec3 lo, double size, bool inward = false) {
  std::vector<CrMVertex*> v;
  for (int i = 0; i < 8; ++i)
    v.push_back(b.Vertex(lo.x + size * (i & 1), lo.y + size * ((i >> 1) & 1), lo.z + size * ((i >> 2) & 1)));
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& c : quads) {
    if (inward) {
      b.Face(v[c[0]], v[c[2]], v[c[1]]);
      b.Face(v[c[0]], v[c[3]], v[c[2]]);
    } else {
      b.Face(v[c[0]], v[c[1]], v[c[2]]);
      b.Face(v[c[0]], v[c[2]], v[c[3]]);
    }
  }
  return v;
}

// A closed tetrahedron with its first corner at `at` (an existing vertex, so that two
// parts can share a coincident ring through a copy of it), outward unless inward.
std::vector<CrMVertex*> PartsTetra(MeshBuilder& b, CrMVertex* at, bool inward = false) {
  const CrVec3 p = at->position;
  std::vector<CrMVertex*> v = {at, b.Vertex(p.x + 1, p.y, p.z), b.Vertex(p.x, p.y + 1, p.z),
                               b.Vertex(p.x, p.y, p.z + 1)};
  const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  for (const auto& f : faces) {
    if (inward)
      b.Face(v[f[0]], v[f[2]], v[f[1]]);
    else
      b.Face(v[f[0]], v[f[1]], v[f[2]]);
  }
  return v;
}

// Six times the signed volume enclosed by the faces whose centroid lies in lo.x <= x <
// hi.x (positive for a closed part facing outward).
double SixVolume(const CrMMeshObj* mesh, double loX = -1e9, double hiX = 1e9) {
  double sum = 0;
  for (const CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    const double x = (c[0]->position.x + c[1]->position.x + c[2]->position.x) / 3;
    if (x < loX || x >= hiX) continue;
    sum += CrVecDot(c[0]->position, CrVecCross(c[1]->position, c[2]->position));
  }
  return sum;
}

// Each face's corner vertices mapped to their texture coordinates.
std::map<std::pair<const CrMFace*, const CrMVertex*>, std::pair<double, double>> CoordsByCorner(
    const CrMMeshObj* mesh) {
  std::map<std::pair<const CrMFace*, const CrMVertex*>, std::pair<double, double>> out;
  for (const CrMFace* f : LiveOf(mesh->FaceList())) {
    if (!f->texCoords) continue;
    CrMVertex* c[3];
    f->GetVertices(c);
    for (int k = 0; k < 3; ++k) out[{f, c[k]}] = {f->texCoords->uv[2 * k], f->texCoords->uv[2 * k + 1]};
  }
  return out;
}

// Every line's two ends, in order.
std::map<const CrMLine*, std::pair<const CrMVertex*, const CrMVertex*>> EndsOf(const CrMMeshObj* mesh) {
  std::map<const CrMLine*, std::pair<const CrMVertex*, const CrMVertex*>> out;
  for (const CrMLine* l : LiveOf(mesh->LineList())) out[l] = {l->endA, l->endB};
  return out;
}

// Gives every face the material with distinct coordinates per corner.
void TextureAll(CrMMeshObj* mesh, CrMShader* material) {
  int n = 0;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    f->SetShader(material);
    const double uv[6] = {0.1 * n, 0.2, 0.3, 0.01 * n, 0.5, 0.6 + 0.01 * n};
    f->SetTexCoords(uv);
    ++n;
  }
}

void SelectFaces(CrMMeshObj* mesh, const std::vector<CrMFace*>& faces) {
  CrMPtrArray<CrMFace> array;
  for (CrMFace* f : faces) {
    if (f) {
      ASSERT_TRUE(array.AddOrFail(f));
    }
  }
  SelectElements(*mesh, &array, nullptr, nullptr);
}

CrMFace* FaceAt(CrMVertex* v) { return v->firstLine->faceAB ? v->firstLine->faceAB : v->firstLine->faceBA; }

struct OwnedParts {
  CrMPtrArray<CrMMeshObj> meshes;
  ~OwnedParts() {
    for (CrMMeshObj* m : meshes) delete m;
  }
};

// ---- turning faces round ----

// All three ways of turning a whole closed part round give the same links: each line
// keeps its ends, the faces swap sides, every corner keeps its texture coordinate and
// the enclosed volume changes sign.
TEST_F(ConnectedPartsTest, EveryWayOfReversingAWholePartTurnsSidesAndKeepsEndsAndCoordinates) {
  struct Case {
    const char* name;
    void (*reverse)(CrMMeshObj*);
  };
  const Case cases[] = {
      {"all faces", [](CrMMeshObj* m) { m->ReverseOrientation(); }},
      {"selected part",
       [](CrMMeshObj* m) {
         SelectFaces(m, {m->FaceList()->First()});
         ReverseSelectedParts(*m);
       }},
      {"oriented to an inside point",
       [](CrMMeshObj* m) {
         OrientParts(*m, false, {0.5, 0.5, 0.5});
       }},
  };
  closed_meshes::Shape reference;
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMVertex* corner = PartsBox(b, {0, 0, 0}, 1)[0];
    CrMMeshObj* mesh = b.mesh();
    TextureAll(mesh, b.Material(true));
    // A line without faces keeps its direction.
    CrMLine* loose = b.Line(b.Vertex(-2, -2, -2), b.Vertex(-1, -1, -1));
    ASSERT_NE(loose, nullptr);
    mesh->EndEdit(false);
    const auto ends = EndsOf(mesh);
    const auto coords = CoordsByCorner(mesh);
    EXPECT_NEAR(SixVolume(mesh), 6.0, 1e-12);

    c.reverse(mesh);
    ASSERT_EQ(CrErrorState(), 0) << c.name;
    ExpectSound(mesh, c.name);
    EXPECT_NEAR(SixVolume(mesh), -6.0, 1e-12) << c.name;
    EXPECT_EQ(EndsOf(mesh), ends) << c.name;
    EXPECT_EQ(CoordsByCorner(mesh), coords) << c.name;
    EXPECT_EQ(loose->faceAB, nullptr);
    EXPECT_EQ(loose->faceBA, nullptr);
    mesh->ClearSelection();
    // Reversing the lines once more restores the first running order: the corners
    // still keep their coordinates.
    ReversePartOfVertex(*mesh, corner);
    EXPECT_NEAR(SixVolume(mesh), 6.0, 1e-12) << c.name;
    EXPECT_EQ(CoordsByCorner(mesh), coords) << c.name;
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(EndsOf(mesh), ends) << c.name;
    EXPECT_EQ(CoordsByCorner(mesh), coords) << c.name;
    EXPECT_NEAR(SixVolume(mesh), 6.0, 1e-12) << c.name;
    ExpectSound(mesh, c.name);
  }
}

// Two tetrahedra that touch only at a coincident ring are two parts for reversal: the
// selected one turns, the other stays.
TEST_F(ConnectedPartsTest, ReversingTheSelectedPartLeavesAPartTouchingItAtARingAlone) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  std::vector<CrMVertex*> first = PartsTetra(b, b.Vertex(0, 0, 0));
  CrMVertex* copy = mesh->NewVertexCopy(first[1]);
  ASSERT_NE(copy, nullptr);
  PartsTetra(b, copy);
  mesh->EndEdit(false);
  ASSERT_EQ(first[1]->ringNext, copy);
  EXPECT_NEAR(SixVolume(mesh, -1, 0.9), 1.0, 1e-12);
  EXPECT_NEAR(SixVolume(mesh, 0.9, 10), 1.0, 1e-12);

  SelectFaces(mesh, {FaceAt(first[0])});
  ReverseSelectedParts(*mesh);
  ASSERT_EQ(CrErrorState(), 0);
  ExpectSound(mesh, "ring");
  EXPECT_NEAR(SixVolume(mesh, -1, 0.9), -1.0, 1e-12);
  EXPECT_NEAR(SixVolume(mesh, 0.9, 10), 1.0, 1e-12);
}

// Three closed parts, two of them facing inward, and two parts sharing a ring: every
// closed part ends facing outward, each on its own, seen from far away.
TEST_F(ConnectedPartsTest, OrientingPartsMakesEveryClosedPartFaceOutward) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  PartsBox(b, {0, 0, 0}, 1);
  PartsBox(b, {3, 0, 0}, 2, true);
  std::vector<CrMVertex*> tetra = PartsTetra(b, b.Vertex(7, 0, 0), true);
  CrMVertex* copy = mesh->NewVertexCopy(tetra[1]);
  PartsTetra(b, copy);  // x 8 .. 9, outward, touching the inward one at a ring
  mesh->EndEdit(false);
  EXPECT_NEAR(SixVolume(mesh, 3, 6), -48.0, 1e-9);
  EXPECT_NEAR(SixVolume(mesh, 6, 7.9), -1.0, 1e-9);

  OrientParts(*mesh, false, {-40, 25, 31});
  ASSERT_EQ(CrErrorState(), 0);
  ExpectSound(mesh, "orient");
  EXPECT_NEAR(SixVolume(mesh, -1, 2), 6.0, 1e-9);
  EXPECT_NEAR(SixVolume(mesh, 3, 6), 48.0, 1e-9);
  EXPECT_NEAR(SixVolume(mesh, 6, 7.9), 1.0, 1e-9);
  EXPECT_NEAR(SixVolume(mesh, 7.9, 10), 1.0, 1e-9);

  // Outward parts stay as they are.
  const closed_meshes::Shape oriented = closed_meshes::ShapeOf(mesh);
  OrientParts(*mesh, false, {50, -20, 3});
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), oriented);
}

// An open flat grid, all normals +z: a view point in front of it leaves it alone, one
// behind it turns it round; only the selected faces' parts are looked at when asked.
TEST_F(ConnectedPartsTest, OrientingTowardsAViewPointTurnsOnlyPartsThatTurnTheirBacks) {
  struct Case {
    const char* name;
    CrVec3 viewPoint;
    bool selectOnly;
    bool select;
    bool turned;
  };
  const Case cases[] = {
      {"in front", {1.5, 0.5, 10}, false, false, false},
      {"behind", {1.5, 0.5, -10}, false, false, true},
      {"behind, selected", {1.5, 0.5, -10}, true, true, true},
      {"in front, selected", {1.5, 0.5, 10}, true, true, false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    BuildStart(b, StartMesh::kOpenGrid);
    CrMMeshObj* mesh = b.mesh();
    CrMFace* probe = mesh->FaceList()->First();
    // A quad's diagonal is selected with both its triangles.
    if (c.select) SelectFaces(mesh, {probe, mesh->GetQuadPartner(probe)});
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    OrientParts(*mesh, c.selectOnly, c.viewPoint);
    ASSERT_EQ(CrErrorState(), 0) << c.name;
    ExpectSound(mesh, c.name);
    CrVec3 n;
    probe->GetNormal(&n);
    EXPECT_NEAR(n.z, c.turned ? -1.0 : 1.0, 1e-12) << c.name;
    if (!c.turned) {
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    }
  }
}

TEST_F(ConnectedPartsTest, FacesFaceAwayByTheViewPointFirstAndTheCentreOnATie) {
  struct Case {
    const char* name;
    bool inward;
    CrVec3 viewPoint;
    bool away;
  };
  const Case cases[] = {
      {"outward box seen from outside", false, {5, 6, 7}, false},
      {"inward box seen from outside", true, {5, 6, 7}, true},
      {"outward box seen from inside", false, {0.5, 0.5, 0.5}, true},
      {"inward box seen from inside", true, {0.5, 0.5, 0.5}, false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    PartsBox(b, {0, 0, 0}, 1, c.inward);
    CrMPtrArray<CrMFace> faces;
    b.mesh()->CollectFaces(&faces);
    EXPECT_EQ(CrFacesFaceAway(faces, c.viewPoint), c.away) << c.name;
  }
  // One face: in front of it, behind it.
  MeshBuilder b;
  UnitSquare square(b);
  CrMPtrArray<CrMFace> one;
  ASSERT_TRUE(one.AddOrFail(square.f[0]));
  EXPECT_FALSE(CrFacesFaceAway(one, {0.5, 0.2, 1}));
  EXPECT_TRUE(CrFacesFaceAway(one, {0.5, 0.2, -1}));
  EXPECT_FALSE(CrFacesFaceAway(CrMPtrArray<CrMFace>(), {0, 0, 0}));
}

TEST_F(ConnectedPartsTest, ReversalWithoutFacesToWorkOnDeclinesAndChangesNothing) {
  MeshBuilder b;
  BuildStart(b, StartMesh::kCube);
  CrMMeshObj* mesh = b.mesh();
  // A selected line alone selects no face.
  CrMPtrArray<CrMLine> line;
  ASSERT_TRUE(line.AddOrFail(mesh->LineList()->First()));
  SelectElements(*mesh, nullptr, &line, nullptr);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  for (int op = 0; op < 2; ++op) {
    if (op == 0)
      ReverseSelectedParts(*mesh);
    else
      OrientParts(*mesh, true, {0, 0, -5});
    EXPECT_EQ(CrErrorState(), kCrStateNotice) << op;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << op;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << op;
    CrClearError();
  }
  MeshBuilder empty;
  OrientParts(*empty.mesh(), false, {0, 0, 0});
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
}

// ---- gathering a part ----

TEST_F(ConnectedPartsTest, APartGathersTheRingsAndGroupTreesItTouches) {
  struct Case {
    const char* name;
    bool ring;     // the second tetrahedron shares a ring with the first
    bool grouped;  // a vertex of each sits in one group tree
    int vertices, lines, faces;
  };
  const Case cases[] = {
      {"apart", false, false, 4, 6, 4},
      {"ring", true, false, 8, 12, 8},
      {"group tree", false, true, 8, 12, 8},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    std::vector<CrMVertex*> first = PartsTetra(b, b.Vertex(0, 0, 0));
    CrMVertex* start = c.ring ? mesh->NewVertexCopy(first[1]) : b.Vertex(5, 0, 0);
    std::vector<CrMVertex*> second = PartsTetra(b, start);
    b.Vertex(20, 0, 0);  // a lone vertex is a part of its own
    CrMShader* other = b.Material(false);
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      CrMVertex* corners[3];
      f->GetVertices(corners);
      if (std::find(second.begin(), second.end(), corners[0]) != second.end()) f->SetShader(other);
    }
    if (c.grouped) {
      CrMGroup* root = mesh->NewGroup();
      CrMGroup* leaf = mesh->NewGroup();
      leaf->SetParent(root);
      first[2]->group = leaf;
      second[3]->group = root;
    }
    mesh->EndEdit(false);
    CrMPtrArray<CrMVertex> vertices;
    CrMPtrArray<CrMLine> lines;
    CrMPtrArray<CrMFace> faces;
    CrMPtrArray<CrMShader> materials;
    mesh->TouchRevision();
    CollectPartWithGroups(*mesh, first[0], &vertices, &lines, &faces, &materials);
    mesh->TouchRevision();
    ASSERT_EQ(CrErrorState(), 0) << c.name;
    EXPECT_EQ(vertices.Count(), c.vertices) << c.name;
    EXPECT_EQ(lines.Count(), c.lines) << c.name;
    EXPECT_EQ(faces.Count(), c.faces) << c.name;
    EXPECT_EQ(materials.Count(), c.faces == 4 ? 1 : 2) << c.name;
    std::vector<CrMVertex*> got(vertices.begin(), vertices.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end()) << c.name;
  }
}

// ---- removal and deletion ----

TEST_F(ConnectedPartsTest, RemovingAPartTakesItsRingSharingNeighbourAndUndoBringsItBack) {
  struct Case {
    const char* name;
    bool ring;
    Counts after;
  };
  const Case cases[] = {
      {"apart", false, {8 + 4, 18 + 6, 12 + 4}},
      {"ring", true, {8, 18, 12}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    std::vector<CrMVertex*> box = PartsBox(b, {0, 0, 0}, 1);
    std::vector<CrMVertex*> first = PartsTetra(b, b.Vertex(5, 0, 0));
    CrMVertex* start = c.ring ? mesh->NewVertexCopy(first[2]) : b.Vertex(9, 0, 0);
    PartsTetra(b, start);
    TextureAll(mesh, b.Material(true));
    // Mirror partners across the cut let go of each other.
    box[1]->mirrorPartner = first[3];
    first[3]->mirrorPartner = box[1];
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

    RemovePart(*mesh, first[0]);
    ASSERT_EQ(CrErrorState(), 0) << c.name;
    ExpectSound(mesh, c.name);
    EXPECT_EQ(CountsOf(mesh), c.after) << c.name;
    EXPECT_EQ(box[1]->mirrorPartner, nullptr) << c.name;
    EXPECT_NEAR(SixVolume(mesh, -1, 2), 6.0, 1e-12) << c.name;

    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(CrErrorState(), 0) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    ExpectSound(mesh, c.name);
    // Kept: the part stays removed and the mesh sound once the step closes.
    mesh->SwapWithSavedLists(true);
    mesh->EndEdit(true);
    EXPECT_EQ(CountsOf(mesh), c.after) << c.name;
    ExpectSound(mesh, c.name);
  }
}

TEST_F(ConnectedPartsTest, DeletingAPartDestroysItsElementsAndLeavesTheRestSound) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  std::vector<CrMVertex*> box = PartsBox(b, {0, 0, 0}, 1);
  std::vector<CrMVertex*> tetra = PartsTetra(b, b.Vertex(5, 0, 0));
  tetra[1]->mirrorPartner = box[0];
  box[0]->mirrorPartner = tetra[1];
  mesh->EndEdit(false);
  mesh->StoredFaces()->AddOrFail(FaceAt(tetra[0]));
  mesh->StoredFaces()->AddOrFail(FaceAt(box[0]));
  mesh->BeginEdit();
  const int32_t vertices = CrMVertex::ExistingCount();
  const int32_t lines = CrMLine::ExistingCount();

  DeletePart(*mesh, tetra[2]);
  ASSERT_EQ(CrErrorState(), 0);
  ExpectSound(mesh, "delete");
  EXPECT_EQ(CountsOf(mesh), (Counts{8, 18, 12}));
  EXPECT_EQ(CrMVertex::ExistingCount(), vertices - 4);
  EXPECT_EQ(CrMLine::ExistingCount(), lines - 6);
  EXPECT_EQ(box[0]->mirrorPartner, nullptr);
  ASSERT_EQ(mesh->StoredFaces()->Count(), 1);
  EXPECT_EQ((*mesh->StoredFaces())[0], FaceAt(box[0]));
  // No step names the destroyed elements any more.
  EXPECT_EQ(mesh->GetEditState(), 0);
  EXPECT_EQ(mesh->UndoCount(), 0);
}

TEST_F(ConnectedPartsTest, PartOperationsOnAVertexNotInTheMeshOrAMorphedMeshDecline) {
  MeshBuilder b;
  BuildStart(b, StartMesh::kCube);
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder other;
  CrMVertex* foreign = other.Vertex(0, 0, 0);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  CrMVertex* own = mesh->VertexList()->First();
  for (CrMVertex* v : {static_cast<CrMVertex*>(nullptr), foreign}) {
    for (int op = 0; op < 3; ++op) {
      CrMMeshObj* made = nullptr;
      if (op == 0) DeletePart(*mesh, v);
      if (op == 1) RemovePart(*mesh, v);
      if (op == 2) made = ExtractPart(*mesh, v);
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(CrErrorState(), kCrStateNotice) << op;
      EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << op;
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << op;
      CrClearError();
    }
  }
  ASSERT_NE(mesh->NewMorphSet(), nullptr);
  DeletePart(*mesh, own);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_EQ(ExtractPart(*mesh, own), nullptr);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  // The split leaves a morphed mesh whole and says nothing.
  OwnedParts parts;
  SplitIntoParts(*mesh, &parts.meshes);
  EXPECT_EQ(CrErrorState(), 0);
  EXPECT_EQ(parts.meshes.Count(), 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

// A square of two faces with a cut lying on its first face, from a vertex lying on the
// bottom side to one lying on the diagonal: not joined by lines, but tied.
TEST_F(ConnectedPartsTest, ACutLyingOnAFaceStaysWithItsFace) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* p[4] = {b.Vertex(0, 0, 0), b.Vertex(2, 0, 0), b.Vertex(2, 2, 0), b.Vertex(0, 2, 0)};
  CrMFace* lower = b.Face(p[0], p[1], p[2]);
  b.Face(p[0], p[2], p[3]);
  CrMVertex* w[2] = {mesh->NewVertexAt({1, 0, 0}), mesh->NewVertexAt({1, 1, 0})};
  w[0]->EditWork().lineT = 0.5;
  w[1]->EditWork().lineT = 0.5;
  p[0]->FindLineTo(p[1])->InsertAttachedVertex(w[0]);
  p[2]->FindLineTo(p[0])->InsertAttachedVertex(w[1]);
  ASSERT_NE(mesh->NewLineOnFace(w[0], w[1], nullptr, nullptr, nullptr, nullptr, lower), nullptr);
  mesh->EndEdit(false);
  ExpectSound(mesh, "cut square");
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

  for (CrMVertex* v : {p[0], w[0]}) {
    for (int op = 0; op < 2; ++op) {
      if (op == 0)
        DeletePart(*mesh, v);
      else
        RemovePart(*mesh, v);
      EXPECT_EQ(CrErrorState(), kCrStateNotice) << op;
      EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << op;
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << op;
      CrClearError();
    }
  }
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  mesh->TouchRevision();
  CollectPartWithGroups(*mesh, w[1], &vertices, &lines, nullptr, nullptr);
  mesh->TouchRevision();
  EXPECT_EQ(vertices.Count(), 6);
  EXPECT_EQ(lines.Count(), 6);

  OwnedParts parts;
  SplitIntoParts(*mesh, &parts.meshes);
  EXPECT_EQ(CrErrorState(), 0);
  EXPECT_EQ(parts.meshes.Count(), 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{6, 6, 2}));
}

// ---- extraction and the split ----

// A cube and a separate sphere: the part of the first vertex (the sphere, made last and
// so first in the list) stays; the cube moves with a copy of its material.
TEST_F(ConnectedPartsTest, SplittingACubeAndASphereMovesTheCubeWithACopyOfItsMaterial) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  PartsBox(b, {5, 0, 0}, 1);
  CrMShader* cubeMaterial = b.Material(true);
  cubeMaterial->diffuseColour[0] = 0.25;
  TextureAll(mesh, cubeMaterial);
  const auto cubeCoords = CoordsByCorner(mesh);
  closed_meshes::Sphere(b, 6, 4);  // 20 vertices, 54 lines, 36 faces
  mesh->SetTolerance(0.125);
  mesh->SetMirrored(1);
  mesh->EndEdit(false);
  SelectFaces(mesh, {mesh->FaceList()->First()});

  OwnedParts parts;
  SplitIntoParts(*mesh, &parts.meshes);
  ASSERT_EQ(CrErrorState(), 0);
  ASSERT_EQ(parts.meshes.Count(), 1);
  CrMMeshObj* cube = parts.meshes[0];
  EXPECT_EQ(CountsOf(mesh), (Counts{20, 54, 36}));
  EXPECT_EQ(CountsOf(cube), (Counts{8, 18, 12}));
  ExpectSound(mesh, "sphere");
  ExpectSound(cube, "cube");
  EXPECT_FALSE(mesh->AnyVertexSelected());
  EXPECT_EQ(cube->GetTolerance(), 0.125);
  // The mirrored flag follows the vertices on the mirror plane: there are none.
  EXPECT_FALSE(cube->IsMirrored());
  EXPECT_EQ(cube->GetEditState(), 0);
  EXPECT_EQ(cube->UndoCount(), 0);
  // One material, a copy: the source keeps its own.
  ASSERT_NE(cube->ShaderList()->First(), nullptr);
  CrMShader* copied = cube->ShaderList()->First();
  EXPECT_EQ(copied->next, nullptr);
  EXPECT_NE(copied, cubeMaterial);
  EXPECT_EQ(copied->diffuseColour[0], 0.25);
  EXPECT_EQ(copied->GetForward(), nullptr);
  EXPECT_EQ(cubeMaterial->GetForward(), nullptr);
  for (CrMFace* f : LiveOf(cube->FaceList())) EXPECT_EQ(f->GetShader(), copied);
  EXPECT_EQ(CoordsByCorner(cube), cubeCoords);
  EXPECT_NEAR(SixVolume(cube), 6.0, 1e-12);
}

TEST_F(ConnectedPartsTest, SplittingAMeshOfKPartsGivesKMeshesWhoseCountsAddUp) {
  struct Case {
    const char* name;
    int tetrasApart;  // separate tetrahedra besides the box
    bool ringPair;    // two more tetrahedra sharing a ring: one part
    bool groupPair;   // two more tetrahedra in one group tree: one part
    int parts;
  };
  const Case cases[] = {
      {"one box", 0, false, false, 1},  {"box and two tetrahedra", 2, false, false, 3},
      {"ring pair", 0, true, false, 2}, {"group pair", 0, false, true, 2},
      {"everything", 3, true, true, 6},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    PartsBox(b, {0, 0, 0}, 1);
    double x = 3;
    for (int i = 0; i < c.tetrasApart; ++i, x += 3) PartsTetra(b, b.Vertex(x, 0, 0));
    if (c.ringPair) {
      std::vector<CrMVertex*> t = PartsTetra(b, b.Vertex(x, 0, 0));
      PartsTetra(b, mesh->NewVertexCopy(t[1]));
      x += 4;
    }
    if (c.groupPair) {
      std::vector<CrMVertex*> t1 = PartsTetra(b, b.Vertex(x, 0, 0));
      std::vector<CrMVertex*> t2 = PartsTetra(b, b.Vertex(x + 2, 0, 0));
      CrMGroup* root = mesh->NewGroup();
      CrMGroup* leaf = mesh->NewGroup();
      leaf->SetParent(root);
      t1[0]->group = leaf;
      t2[3]->group = root;
      t2[3]->FindLineTo(t2[0])->group = root;
      x += 4;
    }
    mesh->EndEdit(false);
    const Counts whole = CountsOf(mesh);

    OwnedParts parts;
    SplitIntoParts(*mesh, &parts.meshes);
    ASSERT_EQ(CrErrorState(), 0) << c.name;
    ASSERT_EQ(parts.meshes.Count(), c.parts - 1) << c.name;
    Counts sum = CountsOf(mesh);
    ExpectSound(mesh, c.name);
    int groups = mesh->GroupList()->CountElements();
    for (CrMMeshObj* part : parts.meshes) {
      ExpectSound(part, c.name);
      const Counts n = CountsOf(part);
      sum = {sum.vertices + n.vertices, sum.lines + n.lines, sum.faces + n.faces};
      // Every group a part's elements name is the part's own.
      const std::vector<CrMGroup*> own = LiveOf(part->GroupList());
      for (CrMVertex* v : LiveOf(part->VertexList()))
        if (v->group) {
          EXPECT_NE(std::find(own.begin(), own.end(), v->group), own.end()) << c.name;
        }
      groups += part->GroupList()->CountElements();
    }
    EXPECT_EQ(sum, whole) << c.name;
    EXPECT_EQ(groups, c.groupPair ? 2 : 0) << c.name;
  }
}

// The parts own nothing of the source: either can go first, and the other stays sound.
TEST_F(ConnectedPartsTest, SplitMeshesAndTheirSourceCanBeDestroyedInEitherOrder) {
  for (bool sourceFirst : {true, false}) {
    auto builder = std::make_unique<MeshBuilder>();
    MeshBuilder& b = *builder;
    CrMMeshObj* mesh = b.mesh();
    std::vector<CrMVertex*> box = PartsBox(b, {0, 0, 0}, 1);
    std::vector<CrMVertex*> tetra = PartsTetra(b, b.Vertex(5, 0, 0));
    TextureAll(mesh, b.Material(true));
    box[2]->mirrorPartner = tetra[0];
    tetra[0]->mirrorPartner = box[2];
    mesh->EndEdit(false);
    OwnedParts parts;
    SplitIntoParts(*mesh, &parts.meshes);
    ASSERT_EQ(CrErrorState(), 0);
    ASSERT_EQ(parts.meshes.Count(), 1);
    EXPECT_EQ(box[2]->mirrorPartner, nullptr);
    EXPECT_EQ(tetra[0]->mirrorPartner, nullptr);
    if (sourceFirst) {
      builder.reset();
      ExpectSound(parts.meshes[0], "after the source");
      EXPECT_NEAR(SixVolume(parts.meshes[0]), 6.0, 1e-12);
    } else {
      delete parts.meshes[0];
      parts.meshes.Empty();
      ExpectSound(mesh, "after the part");
      EXPECT_NEAR(SixVolume(mesh), 1.0, 1e-12);
    }
  }
}

// Running out of memory while copying a later part's material merges every part made
// so far back: the mesh keeps all its elements and no new mesh is handed out.
TEST_F(ConnectedPartsTest, AFailedSplitMergesThePartsBackAndHandsOutNone) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  PartsBox(b, {0, 0, 0}, 1);
  for (int i = 0; i < 3; ++i) {
    std::vector<CrMVertex*> t = PartsTetra(b, b.Vertex(3.0 + 3 * i, 0, 0));
    CrMShader* own = b.Material(false);
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      CrMVertex* c[3];
      f->GetVertices(c);
      if (std::find(t.begin(), t.end(), c[0]) != t.end()) f->SetShader(own);
    }
  }
  mesh->EndEdit(false);
  const Counts whole = CountsOf(mesh);
  OwnedParts parts;
  int copies = 0;
  {
    CrScopedAllocFailure fail([&copies](std::size_t bytes) { return bytes == sizeof(CrMShader) && ++copies > 1; });
    SplitIntoParts(*mesh, &parts.meshes);
  }
  EXPECT_EQ(CrErrorState(), kCrStateFailed);
  EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory);
  EXPECT_GT(copies, 1);
  EXPECT_EQ(parts.meshes.Count(), 0);
  CrClearError();
  EXPECT_EQ(CountsOf(mesh), whole);
  ExpectSound(mesh, "merged back");
  EXPECT_NEAR(SixVolume(mesh), 6.0 + 3.0, 1e-12);
}

// ---- random sequences ----

enum class PartsStart { kCube, kSphere, kOpenGrid, kHoledSphere, kSeveralParts };

void BuildPartsStart(MeshBuilder& b, PartsStart start) {
  switch (start) {
    case PartsStart::kCube: BuildStart(b, StartMesh::kCube); break;
    case PartsStart::kSphere: BuildStart(b, StartMesh::kSphere); break;
    case PartsStart::kOpenGrid: BuildStart(b, StartMesh::kOpenGrid); break;
    case PartsStart::kHoledSphere: BuildStart(b, StartMesh::kHoledSphere); break;
    case PartsStart::kSeveralParts: {
      CrMMeshObj* mesh = b.mesh();
      PartsBox(b, {0, 0, 0}, 1);
      PartsBox(b, {3, 0, 0}, 1, true);
      std::vector<CrMVertex*> t = PartsTetra(b, b.Vertex(6, 0, 0));
      PartsTetra(b, mesh->NewVertexCopy(t[2]), true);
      TextureAll(mesh, b.Material(true));
      mesh->EndEdit(false);
      break;
    }
  }
}

TEST_F(ConnectedPartsTest, RandomReversalsAndRemovalsKeepMeshesSoundAndUndoRestoresThemExactly) {
  const PartsStart starts[] = {PartsStart::kCube, PartsStart::kSphere, PartsStart::kOpenGrid, PartsStart::kHoledSphere,
                               PartsStart::kSeveralParts};
  for (PartsStart start : starts) {
    int changed = 0;
    for (int run = 0; run < 10; ++run) {
      MeshBuilder b;
      BuildPartsStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      std::mt19937 random(7919u * static_cast<unsigned>(start) + run);
      mesh->BeginEdit();
      for (int step = 0; step < 12; ++step) {
        std::vector<CrMVertex*> vertices = LiveOf(mesh->VertexList());
        std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
        const int op = static_cast<int>(random() % 6);
        // The selection is no part of the edit step: it is made before the mesh is
        // looked at, and cleared before the last comparison.
        mesh->ClearSelection();
        const bool selectedOnly = random() % 2 == 0;
        if (!faces.empty() && (op < 2 || selectedOnly)) {
          CrMFace* f = faces[random() % faces.size()];
          SelectFaces(mesh, {f, mesh->GetQuadPartner(f)});
        }
        const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
        if (op < 2) {
          ReverseSelectedParts(*mesh);
        } else if (op < 4) {
          const CrVec3 p = {static_cast<double>(random() % 21) - 10, static_cast<double>(random() % 21) - 10,
                            static_cast<double>(random() % 21) - 10};
          OrientParts(*mesh, selectedOnly, p);
        } else if (op == 4 && vertices.size() > 4) {
          RemovePart(*mesh, vertices[random() % vertices.size()]);
        }
        ASSERT_FALSE(CrFailed()) << static_cast<int>(start) << " run " << run << " step " << step;
        if (CrErrorSet()) {
          EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
        }
        CrClearError();
        if (!(closed_meshes::ShapeOf(mesh) == before)) ++changed;
        ExpectSound(mesh, "random");
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(CrErrorState(), 0);
      mesh->ClearSelection();
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << static_cast<int>(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
    EXPECT_GT(changed, 0) << static_cast<int>(start);
  }
}

}  // namespace
