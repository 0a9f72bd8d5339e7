// The boolean of a sphere and a mirrored half box, by every kind and in both selection
// orders: the half is taken whole, combined, and given back as a half where the result
// reaches the mirror plane. Volumes are checked against figures worked out here from the
// operands alone: the box's analytic ones and the tessellated sphere's, clipped by the
// box's face plane that it crosses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/BooleanCommand.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/boolean/Boolean.h"
#include "engine/modeling/construction/PrimitiveShapes.h"
#include "platform/Service.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/support/StepClock.h"

namespace {

// The triangles of a mesh in document space.
std::vector<std::array<CrVec3, 3>> BmTriangles(CrMDocObj& doc, CrMMeshObj* mesh) {
  CrMatrix toDocument;
  GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
  std::vector<std::array<CrVec3, 3>> out;
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) {
    CrMVertex* c[3];
    static_cast<CrMFace*>(e)->GetVertices(c);
    std::array<CrVec3, 3> t;
    for (int k = 0; k < 3; ++k) CrTransformPoint(&toDocument, &c[k]->position, &t[k]);
    out.push_back(t);
  }
  return out;
}

// The flux of the field (x - plane, 0, 0), whose divergence is 1, out through a triangle.
double BmFlux(const CrVec3& a, const CrVec3& b, const CrVec3& c, double plane) {
  const CrVec3 n = CrVecCross(CrVecSub(b, a), CrVecSub(c, a));
  return ((a.x + b.x + c.x) / 3.0 - plane) * n.x / 2.0;
}

// The volume of the closed surface's part with x <= plane. The field vanishes on the plane,
// so the disc the plane cuts off adds nothing: the triangles clipped to x <= plane suffice.
double BmVolumeBelow(const std::vector<std::array<CrVec3, 3>>& triangles, double plane) {
  double volume = 0;
  for (const auto& t : triangles) {
    std::vector<CrVec3> kept;  // the triangle clipped to x <= plane, in running order
    for (int k = 0; k < 3; ++k) {
      const CrVec3& p = t[k];
      const CrVec3& q = t[(k + 1) % 3];
      if (p.x <= plane) kept.push_back(p);
      if ((p.x < plane) != (q.x < plane) && p.x != q.x) {
        const double s = (plane - p.x) / (q.x - p.x);
        kept.push_back({plane, p.y + s * (q.y - p.y), p.z + s * (q.z - p.z)});
      }
    }
    for (size_t k = 1; k + 1 < kept.size(); ++k) volume += BmFlux(kept[0], kept[k], kept[k + 1], plane);
  }
  return volume;
}

// The volume in document space of a mesh closed but for borders on the plane x = 0, which
// the field (x, 0, 0) does not cross.
double BmVolume(CrMDocObj& doc, CrMMeshObj* mesh) {
  double volume = 0;
  for (const auto& t : BmTriangles(doc, mesh)) volume += BmFlux(t[0], t[1], t[2], 0.0);
  return volume;
}

// Settles a mesh made in the test as the document's own objects are.
void BmSettle(CrMMeshObj* mesh, double red, const CrVec3& offset) {
  for (CrMElement* e = mesh->ShaderList()->First(); e; e = e->next) static_cast<CrMShader*>(e)->diffuseColour[0] = red;
  mesh->UpdateMirroredFlag();
  mesh->ClearElementSelection();
  mesh->EndEdit(false);
  mesh->SetEditState(0);
  MoveTo(mesh, offset.x, offset.y, offset.z);
  mesh->SaveTransform();
}

// The half x >= 0 of the box from (-1, -1, -1) to (1, 1, 1): a box from x = 0 whose side on
// the plane is taken away, leaving it open there, with its corners there held on the plane.
CrMMeshObj* BmHalfBox(CrMGroupObj* parent) {
  auto* mesh = new CrMMeshObj;
  parent->AddChild(mesh);
  AddBox(*mesh, {0, -1, -1}, {1, 1, 1}, false);
  std::vector<CrMFace*> onPlane;
  for (CrMFace* f : *mesh->FaceList()) {
    CrMVertex* c[3];
    f->GetVertices(c);
    if (c[0]->position.x == 0 && c[1]->position.x == 0 && c[2]->position.x == 0) onPlane.push_back(f);
  }
  EXPECT_EQ(onPlane.size(), 2u);
  for (CrMFace* f : onPlane) f->Remove(CrLoneLine::kRemoveKeepEnds);
  for (CrMVertex* v : *mesh->VertexList())
    if (v->position.x == 0) v->flags |= CrMVertex::kOnMirrorPlane;
  BmSettle(mesh, 0.25, {0, 0, 0});
  return mesh;
}

// The sphere of radius r about centre, made about the origin and placed by its transform.
CrMMeshObj* BmSphere(CrMGroupObj* parent, const CrVec3& centre, double r) {
  auto* mesh = new CrMMeshObj;
  parent->AddChild(mesh);
  AddSphere(*mesh, {-r, -r, -r}, {r, r, r}, false, 24);
  BmSettle(mesh, 0.75, centre);
  return mesh;
}

// Lines with fewer than two faces, and how many of them leave the mirror plane.
struct BmBorder {
  int lines = 0;
  int offPlane = 0;
};
BmBorder BmBorderOf(CrMMeshObj* mesh) {
  BmBorder border;
  for (CrMLine* l : *mesh->LineList()) {
    if (l->faceAB && l->faceBA) continue;
    ++border.lines;
    if (l->endA->position.x != 0 || l->endB->position.x != 0) ++border.offPlane;
  }
  return border;
}

std::vector<double> BmFaceReds(CrMMeshObj* mesh) {
  std::vector<double> reds;
  for (CrMFace* f : *mesh->FaceList()) {
    const double red = f->GetShader()->diffuseColour[0];
    if (std::find(reds.begin(), reds.end(), red) == reds.end()) reds.push_back(red);
  }
  std::sort(reds.begin(), reds.end());
  return reds;
}

class CrMDocObjBooleanMirrorTest : public DocTest {
 protected:
  void Select(const std::vector<CrMObject*>& objects) {
    platform::ScopedService<platform::Clock> stepping(&clock_);
    for (CrMObject* object : objects) object->SetMarked(1);
  }

  StepClock clock_;
};

TEST_F(CrMDocObjBooleanMirrorTest, ASphereAgainstAMirroredHalfBoxByEveryKind) {
  // The sphere (radius 0.5 about (0.8, 0.2, -0.1)) pokes out through the box's side x = 1
  // and stays clear of the mirror plane and of the other sides. The half holds 4 of the
  // whole box's 8.
  const CrVec3 centre = {0.8, 0.2, -0.1};
  const double halfBox = 4.0;
  enum class Expect { kUnion, kBoxMinusSphere, kSphereMinusBox, kCommon };
  struct Case {
    BooleanKind kind;
    bool halfFirst;  // the half box selected first (else the sphere)
    Expect expect;
  };
  // Kind 1 takes the last-selected object from the first-selected one, kind 7 the other
  // way round, whichever of the two is the half.
  const Case cases[] = {
      {BooleanKind::kUnion, true, Expect::kUnion},
      {BooleanKind::kUnion, false, Expect::kUnion},
      {BooleanKind::kFirstMinusSecond, true, Expect::kBoxMinusSphere},
      {BooleanKind::kFirstMinusSecond, false, Expect::kSphereMinusBox},
      {BooleanKind::kIntersection, true, Expect::kCommon},
      {BooleanKind::kIntersection, false, Expect::kCommon},
      {BooleanKind::kSecondMinusFirst, true, Expect::kSphereMinusBox},
      {BooleanKind::kSecondMinusFirst, false, Expect::kBoxMinusSphere},
  };
  for (const Case& c : cases) {
    const std::string what =
        "kind " + std::to_string(static_cast<int>(c.kind)) + (c.halfFirst ? ", half first" : ", sphere first");
    CrClearError();
    CrMDocObj doc;
    CrMMeshObj* half = BmHalfBox(&doc);
    ASSERT_TRUE(half->IsMirrored()) << what;
    ASSERT_EQ(BmBorderOf(half).offPlane, 0) << what;
    // The box's faces and the sphere's may run different ways; the result keeps the way
    // of the half, which leads the solve.
    const double sign = BmVolume(doc, half) < 0 ? -1.0 : 1.0;
    EXPECT_NEAR(sign * BmVolume(doc, half), halfBox, 1e-12) << what;
    CrMMeshObj* sphere = BmSphere(&doc, centre, 0.5);
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    // The tessellated sphere's volume and its part inside the box (x <= 1), from its own
    // triangles.
    const auto triangles = BmTriangles(doc, sphere);
    const double sphereSign = BmVolumeBelow(triangles, 10.0) < 0 ? -1.0 : 1.0;
    const double ball = sphereSign * BmVolumeBelow(triangles, 10.0);
    const double common = sphereSign * BmVolumeBelow(triangles, 1.0);
    ASSERT_GT(common, 0.1) << what;
    ASSERT_LT(common, ball - 0.01) << what;
    double volume = 0;
    bool reachesPlane = false;
    switch (c.expect) {
      case Expect::kUnion:
        volume = halfBox + ball - common;
        reachesPlane = true;
        break;
      case Expect::kBoxMinusSphere:
        volume = halfBox - common;
        reachesPlane = true;
        break;
      case Expect::kSphereMinusBox: volume = ball - common; break;
      case Expect::kCommon: volume = common; break;
    }
    Select(c.halfFirst ? std::vector<CrMObject*>{half, sphere} : std::vector<CrMObject*>{sphere, half});

    BooleanOfSelectedObjects(doc, c.kind);
    ASSERT_EQ(gEngine.errorState, 0) << what << ": error kind " << gEngine.errorKind;

    ASSERT_EQ(doc.GetChildCount(), 2) << what;
    auto* result = dynamic_cast<CrMMeshObj*>(doc.GetChild(1));
    ASSERT_NE(result, nullptr) << what;
    closed_meshes::VerifyMesh(result);
    EXPECT_TRUE(closed_meshes::FacesAreSound(result)) << what;
    // The operands' second operand moves by a few millionths before the solve.
    EXPECT_NEAR(sign * BmVolume(doc, result), volume, 1e-4) << what;
    // Both materials on the result's faces; the marker of the mirrored side is gone.
    EXPECT_EQ(BmFaceReds(result), (std::vector<double>{0.25, 0.75})) << what;
    // A result reaching the plane comes back as a half, open only on the plane with its
    // vertices there held on it; one clear of the plane comes back closed.
    const BmBorder border = BmBorderOf(result);
    EXPECT_EQ(border.offPlane, 0) << what;
    EXPECT_EQ(result->IsMirrored(), reachesPlane) << what;
    EXPECT_EQ(border.lines > 0, reachesPlane) << what;
    for (CrMVertex* v : *result->VertexList()) {
      EXPECT_GE(v->position.x, 0.0) << what;
      if (v->flags & CrMVertex::kOnMirrorPlane) {
        EXPECT_EQ(v->position.x, 0.0) << what;
      }
    }
    // The operands went to the removed list.
    EXPECT_EQ(half->GetEditState(), 2) << what;
    EXPECT_EQ(sphere->GetEditState(), 2) << what;
  }
}

}  // namespace
