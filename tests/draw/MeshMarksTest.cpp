// The mesh's segment records, its current material and the free routines of the mesh
// drawing: records are compared by their points and codes, the material by identity
// against the copy buffer, and the contour routine by the pixels it draws.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/draw/BandShading.h"
#include "engine/draw/MeshMarks.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMElementPool.h"
#include "engine/modeling/attributes/FaceMaterials.h"
#include "engine/view/CrQView.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/OffscreenGl.h"
#include "tests/view/ViewTestSupport.h"

namespace {

CrMatrix Identity() {
  CrMatrix m;
  CrMatIdentity(&m);
  return m;
}

CrMatrix MirrorX() {
  CrMatrix m = Identity();
  CrMatrix out;
  CrMatScale(&m, -1.0, 1.0, 1.0, &out);
  return out;
}

CrMatrix Translation(double x, double y, double z) {
  CrMatrix m = Identity();
  CrMatrix out;
  const CrVec3 t = {x, y, z};
  CrMatPostTranslate(&m, &t, &out);
  return out;
}

bool Same(const CrVec3& a, const CrVec3& b) {
  return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9 && std::abs(a.z - b.z) < 1e-9;
}

CrVec3 Through(const CrMatrix& m, const CrVec3& p) {
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

// The code of the record joining a and b (either way round), -1 when there is none, -2
// when there are several.
int32_t CodeOf(const CrMSegmentArray& segments, const CrVec3& a, const CrVec3& b) {
  int32_t code = -1;
  for (int32_t i = 0; i < segments.Count(); ++i) {
    const CrMSegment& s = segments[i];
    if ((Same(s.a, a) && Same(s.b, b)) || (Same(s.a, b) && Same(s.b, a))) code = code == -1 ? s.code : -2;
  }
  return code;
}

class CrMMeshObjVwMarksTest : public EngineStateTest {
 protected:
  void SetUp() override {
    EngineStateTest::SetUp();
    gCurrentMaterial.ForgetMaterialSource();
    gCurrentMaterial.ResetMaterial();
    builder_ = std::make_unique<MeshBuilder>();
  }
  void TearDown() override {
    gCurrentMaterial.ForgetMaterialSource();
    builder_.reset();
    EngineStateTest::TearDown();
  }

  // Two faces on the line a-b, folded so that seen from +z the first (a, b, c) runs
  // counter-clockwise and the second (b, a, d) clockwise; a wire line w0-w1 beside them
  // and a lone vertex e.
  struct Fold {
    CrMVertex *a, *b, *c, *d, *w0, *w1, *e;
    CrMLine *ab, *bc, *bd, *ac, *wire;
  };
  Fold MakeFold() {
    MeshBuilder& m = *builder_;
    Fold f{};
    f.a = m.Vertex(0, 0, 0);
    f.b = m.Vertex(1, 0, 0);
    f.c = m.Vertex(0.5, 1, 0);
    f.d = m.Vertex(0.6, 0.9, -1);
    EXPECT_NE(m.Face(f.a, f.b, f.c), nullptr);
    EXPECT_NE(m.Face(f.b, f.a, f.d), nullptr);
    f.w0 = m.Vertex(3, 0, 0);
    f.w1 = m.Vertex(4, 0, 0);
    f.wire = m.Line(f.w0, f.w1);
    f.e = m.Vertex(5, 5, 0);
    f.ab = f.a->FindLineTo(f.b);
    f.bc = f.b->FindLineTo(f.c);
    f.bd = f.b->FindLineTo(f.d);
    f.ac = f.a->FindLineTo(f.c);
    EXPECT_TRUE(f.ab && f.bc && f.bd && f.ac && f.wire);
    return f;
  }
  // Selects ab, bc, bd, the wire line, the ends a and w0 and the lone vertex e; ac is
  // selected but hidden as a quad diagonal.
  void Select(const Fold& f) {
    for (CrMLine* l : {f.ab, f.bc, f.bd, f.wire, f.ac}) l->flags |= CrMLine::kSelected;
    f.ac->flags |= CrMLine::kQuadDiagonal;
    for (CrMVertex* v : {f.a, f.w0, f.e}) v->flags |= CrMVertex::kSelected;
  }

  std::unique_ptr<MeshBuilder> builder_;
};

// A selected line is coded by whether a face beside it turns its front to the screen
// through the object's transform and the caller's matrix together; each mirroring turns
// the verdict of the one-sided lines round.
TEST_F(CrMMeshObjVwMarksTest, SelectedLinesAreCodedByTheWindingOfTheirFacesOnScreen) {
  const Fold f = MakeFold();
  Select(f);
  CrMMeshObj* mesh = builder_->mesh();
  struct Case {
    const char* what;
    CrMatrix transform, matrix;
    int32_t ab, bc, bd;
  };
  const Case cases[] = {
      {"plain", Translation(10, 0, 0), Identity(), 1, 1, 0},
      {"object mirrored", MirrorX(), Translation(0, 2, 0), 1, 0, 1},
      {"view mirrored", Identity(), MirrorX(), 1, 0, 1},
      {"both mirrored", MirrorX(), MirrorX(), 1, 1, 0},
  };
  for (const Case& c : cases) {
    mesh->SetTransform(&c.transform);
    CrMatrix whole;
    CrMatMultiply(&c.matrix, &c.transform, &whole);
    CrMSegmentArray segments;
    AppendSelectedEdgeSegments(*mesh, &segments, &c.matrix);
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    auto code = [&](CrMVertex* p, CrMVertex* q) {
      return CodeOf(segments, Through(whole, p->position), Through(whole, q->position));
    };
    EXPECT_EQ(code(f.a, f.b), c.ab) << c.what;
    EXPECT_EQ(code(f.b, f.c), c.bc) << c.what;
    EXPECT_EQ(code(f.b, f.d), c.bd) << c.what;
    EXPECT_EQ(code(f.w0, f.w1), kCrSegSelectedEdgeBack) << c.what;  // no face at all
    EXPECT_EQ(code(f.a, f.c), -1) << c.what;                        // hidden diagonal
    // Four lines and the one selected vertex that ends none of them.
    EXPECT_EQ(segments.Count(), 5) << c.what;
    const CrVec3 e = Through(whole, f.e->position);
    EXPECT_EQ(CodeOf(segments, e, e), kCrSegSelectedVertex) << c.what;
  }
}

TEST_F(CrMMeshObjVwMarksTest, MarkSegmentsAreTheOriginMarkThenSelectedOrAllEdges) {
  const Fold f = MakeFold();
  CrMMeshObj* mesh = builder_->mesh();
  const CrMatrix move = Translation(0, 0, 3);
  mesh->SetTransform(&move);
  const CrMatrix matrix = Translation(1, 0, 0);
  const CrVec3 origin = {1, 0, 3};
  struct Case {
    bool marked, selected;
    int32_t records;
  };
  // The fold has six visible lines (ac, ab, bc, bd, ad and the wire).
  const Case cases[] = {{false, false, 6}, {true, false, 7}, {true, true, 6}, {false, true, 5}};
  for (const Case& c : cases) {
    mesh->SetMarkFlag(c.marked ? 1 : 0);
    if (c.selected) Select(f);
    mesh->RefreshSelection();
    CrMSegmentArray segments;
    AppendMeshMarkSegments(*mesh, &segments, &matrix, 0);
    ASSERT_EQ(gEngine.errorState, 0);
    ASSERT_EQ(segments.Count(), c.records) << c.marked << c.selected;
    EXPECT_EQ(segments.Count() > 0 && segments[0].code == 7 && Same(segments[0].a, origin), c.marked);
    for (int32_t i = c.marked ? 1 : 0; i < segments.Count(); ++i) {
      const int32_t code = segments[i].code;
      if (c.selected)
        EXPECT_TRUE(code == kCrSegSelectedEdgeBack || code == kCrSegSelectedEdgeFront || code == kCrSegSelectedVertex);
      else
        EXPECT_TRUE(code == kCrSegEdge || code == kCrSegKeptEdge) << code;
    }
  }
}

// Thinning keeps every border and sharp line and every step-th of the rest; hidden lines
// never show.
TEST_F(CrMMeshObjVwMarksTest, EdgeSegmentsThinOutOnlyInnerSmoothLines) {
  MeshBuilder::Fan fan = builder_->ClosedFan(6);
  CrMMeshObj* mesh = builder_->mesh();
  // One spoke sharp, one spoke hidden: four inner smooth spokes and six border rim lines.
  fan.centre->FindLineTo(fan.rim[0])->flags |= CrMLine::kSharp;
  fan.centre->FindLineTo(fan.rim[3])->flags |= CrMLine::kNoCurve;
  const CrMatrix matrix = Identity();
  struct Case {
    int32_t step, edges, kept;
  };
  const Case cases[] = {{1, 4, 7}, {0, 4, 7}, {2, 2, 7}, {3, 2, 7}, {5, 1, 7}};
  for (const Case& c : cases) {
    CrMSegmentArray segments;
    AppendEdgeSegments(*mesh, &segments, &matrix, c.step);
    ASSERT_EQ(gEngine.errorState, 0);
    int32_t edges = 0, kept = 0;
    for (int32_t i = 0; i < segments.Count(); ++i) {
      edges += segments[i].code == kCrSegEdge;
      kept += segments[i].code == kCrSegKeptEdge;
    }
    EXPECT_EQ(edges, c.edges) << c.step;
    EXPECT_EQ(kept, c.kept) << c.step;
    EXPECT_EQ(segments.Count(), edges + kept) << c.step;
    EXPECT_EQ(CodeOf(segments, fan.centre->position, fan.rim[3]->position), -1);
  }
}

TEST_F(CrMMeshObjVwMarksTest, SegmentAppendsThatRunOutOfMemoryRecordItAndStop) {
  const Fold f = MakeFold();
  Select(f);
  CrMMeshObj* mesh = builder_->mesh();
  const CrMatrix matrix = Identity();
  using Append = void (*)(CrMMeshObj*, CrMSegmentArray*, const CrMatrix*);
  const Append appends[] = {
      [](CrMMeshObj* m, CrMSegmentArray* s, const CrMatrix* x) { AppendSelectedEdgeSegments(*m, s, x); },
      [](CrMMeshObj* m, CrMSegmentArray* s, const CrMatrix* x) { AppendEdgeSegments(*m, s, x, 1); },
      [](CrMMeshObj* m, CrMSegmentArray* s, const CrMatrix* x) { AppendMeshMarkSegments(*m, s, x, 0); },
  };
  for (Append append : appends) {
    CrClearError();
    CrMSegmentArray segments;
    {
      CrScopedAllocFailure fail([](std::size_t) { return true; });
      append(mesh, &segments, &matrix);
    }
    EXPECT_EQ(gEngine.errorState, kCrStateFailed);
    EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
    EXPECT_EQ(segments.Count(), 0);
    // With the failure still recorded nothing more is appended.
    append(mesh, &segments, &matrix);
    EXPECT_EQ(segments.Count(), 0);
  }
}

TEST_F(CrMMeshObjVwMarksTest, CurrentShaderIsKeptWhileItIsTheSourceAndMatchesTheKey) {
  CrMMeshObj* mesh = builder_->mesh();
  const int32_t before = builder_->Materials()->Count();
  const double bands[7] = {-1, 0, 0, 0, 1, 1, 1};
  gCurrentMaterial.SetMaterial(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, bands);

  CrMShader* first = CurrentShader(*mesh, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(builder_->Materials()->Count(), before + 1);
  EXPECT_EQ(first->GetEditState(), 0);
  EXPECT_DOUBLE_EQ(first->diffuseColour[1], 0.5);
  EXPECT_DOUBLE_EQ(first->alpha, 0.8);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceObject(), mesh);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceShader(), first);

  EXPECT_EQ(CurrentShader(*mesh, 0), first);
  EXPECT_EQ(builder_->Materials()->Count(), before + 1);

  // Another texture kind makes a new material, which becomes the source.
  CrMShader* other = CurrentShader(*mesh, 1);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceShader(), other);

  // The source in another mesh, or a material no longer live, is not taken.
  MeshBuilder second;
  CrMShader* foreign = CurrentShader(*second.mesh(), 0);
  ASSERT_NE(foreign, nullptr);
  CrMShader* again = CurrentShader(*mesh, 0);
  EXPECT_NE(again, foreign);
  EXPECT_NE(again, first);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceObject(), mesh);
  again->MarkRemoved();
  EXPECT_NE(CurrentShader(*mesh, 0), again);
  EXPECT_EQ(gEngine.errorState, 0);
  gCurrentMaterial.ForgetMaterialSource();
}

TEST_F(CrMMeshObjVwMarksTest, CurrentShaderFailsWithTheErrorState) {
  CrMMeshObj* mesh = builder_->mesh();
  const int32_t before = builder_->Materials()->Count();
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_EQ(CurrentShader(*mesh, 0), nullptr);
  }
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_EQ(builder_->Materials()->Count(), before);

  // A failure already recorded: nothing is made, even where memory would do.
  EXPECT_EQ(CurrentShader(*mesh, 0), nullptr);
  EXPECT_EQ(builder_->Materials()->Count(), before);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceObject(), nullptr);
}

TEST_F(CrMMeshObjVwMarksTest, LerpRoutinesInterpolateFromTheirFirstPoint) {
  const CrVec3 p0 = {0, 0, 0}, p1 = {10, 20, -4};
  const float uv0[2] = {0.0f, 1.0f}, uv1[2] = {1.0f, 0.0f};
  struct Case {
    double w0, w1, w;
    CrVec3 point;
    float u, v;
  };
  const Case cases[] = {
      {0.0, 1.0, 0.25, {2.5, 5, -1}, 0.25f, 0.75f},
      {2.0, 4.0, 2.0, {0, 0, 0}, 0.0f, 1.0f},
      {4.0, 2.0, 2.0, {10, 20, -4}, 1.0f, 0.0f},
      {-1.0, 1.0, 0.0, {5, 10, -2}, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    CrVec3 out;
    float uv[2] = {-9.0f, -9.0f};
    CrLerpPointUv(p0, p1, c.w0, c.w1, c.w, &out, uv0, uv1, uv);
    EXPECT_TRUE(Same(out, c.point)) << c.w0 << " " << c.w1 << " " << c.w;
    EXPECT_FLOAT_EQ(uv[0], c.u);
    EXPECT_FLOAT_EQ(uv[1], c.v);
    float untouched[2] = {-9.0f, -9.0f};
    CrLerpPointUv(p0, p1, c.w0, c.w1, c.w, &out, nullptr, uv1, untouched);
    EXPECT_EQ(untouched[0], -9.0f);
  }
  CrVec3 out;
  CrLerpPoint3d(p1, p0, 0.0, &out);
  EXPECT_TRUE(Same(out, p0));
  CrLerpPoint3d(p1, p0, 1.0, &out);
  EXPECT_TRUE(Same(out, p1));
}

// The contour routine counts and draws a segment for each plane strictly above the
// lowest corner up to the highest one, lifted towards the viewer in front of the face.
TEST_F(CrMMeshObjVwMarksTest, TriangleContoursCrossEachPlaneOnceAndLiftTowardsTheViewer) {
  OffscreenGl gl(40, 40, 0, 0);
  ASSERT_TRUE(gl.ok());
  const CrContourPlanes up = {{0, 0, 0}, {0, 1, 0}, 10.0};
  CrContourLift towards = {true, {0, 0, 0.5}, {0, 0, 0}, 0.0};
  struct Case {
    CrVec3 corners[3];
    double step;
    int32_t segments;
  };
  const Case cases[] = {
      {{{5, 2, 0}, {35, 15, 0}, {20, 35, 0}}, 10.0, 3},   // planes 10, 20, 30
      {{{5, 0, 0}, {35, 10, 0}, {20, 20, 0}}, 10.0, 2},   // 10 at a corner, 20 at the top
      {{{5, 10, 0}, {35, 10, 0}, {20, 10, 0}}, 10.0, 0},  // flat across the planes
      {{{5, 2, 0}, {35, 15, 0}, {20, 35, 0}}, 0.0, 0},    // no step
      {{{5, 2, 0}, {35, 15, 0}, {20, 35, 0}}, 1e-4, 0},   // far too many planes
  };
  for (const Case& c : cases) {
    CrContourPlanes planes = up;
    planes.step = c.step;
    glBegin(GL_LINES);
    EXPECT_EQ(CrDrawTriangleContours(c.corners, planes, towards), c.segments) << c.step;
    glEnd();
  }

  // Drawn over the filled triangle: lifted in front the line shows, pushed behind it does
  // not; a lift towards an eye point works the same way.
  const CrVec3 tri[3] = {{5, 2, 0}, {35, 15, 0}, {20, 35, 0}};
  const CrContourLift lifts[] = {{true, {0, 0, 2}, {}, 0.0},
                                 {true, {0, 0, -2}, {}, 0.0},
                                 {false, {}, {20, 20, 50}, 0.1},
                                 {false, {}, {20, 20, -50}, 0.1}};
  const bool shows[] = {true, false, true, false};
  for (int i = 0; i < 4; ++i) {
    gl.Clear({0, 0, 0});
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glColor3f(0.5f, 0.5f, 0.5f);
    glBegin(GL_TRIANGLES);
    for (const CrVec3& p : tri) glVertex3d(p.x, p.y, p.z);
    glEnd();
    glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_LINES);
    CrDrawTriangleContours(tri, up, lifts[i]);
    glEnd();
    glFinish();
    EXPECT_EQ(gl.At(20, 20) == (Rgb{255, 0, 0}), shows[i]) << i;
    EXPECT_TRUE(Near(gl.At(20, 25), Rgb{128, 128, 128})) << i;
  }
}

// The mesh's contour drawing lifts its lines off the faces in every projection, so that
// they show over the faces they cross.
TEST_F(CrMMeshObjVwMarksTest, ContoursShowOverTheFacesInEveryProjection) {
  OffscreenGl gl(40, 40, 0, 0);
  ASSERT_TRUE(gl.ok());
  MeshBuilder& b = *builder_;
  CrMVertex* v[4] = {b.Vertex(5, 5, 0), b.Vertex(35, 5, 0), b.Vertex(35, 35, 0), b.Vertex(5, 35, 0)};
  ASSERT_NE(b.Face(v[0], v[1], v[2]), nullptr);
  ASSERT_NE(b.Face(v[0], v[2], v[3]), nullptr);
  b.material()->diffuseColour[0] = b.material()->diffuseColour[1] = b.material()->diffuseColour[2] = 0.5;
  settings_->displayStyle = 0;
  CrQView view;
  view.SetBackfaceCulling(0);
  const double overlay[3] = {1.0, 0.0, 1.0};
  view.SetOverlayLineColor(overlay);
  view.SetContourEdges(1);
  view.SetDisplayMode(CrDisplayMode::kFlat);
  const CrVec3 context[4] = {{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 10, 0}};
  for (int32_t kind : {kCrProjectionViewAngle, kCrProjectionOrtho}) {
    view.SetProjectionKindRaw(kind);
    gl.Clear({0, 0, 0});
    CrDrawTransformed(*b.mesh(), &view, context);
    glFinish();
    ASSERT_EQ(gEngine.errorState, 0);
    for (int y : {10, 20, 30}) EXPECT_EQ(gl.At(20, y), (Rgb{255, 0, 255})) << kind << " " << y;
    EXPECT_NE(gl.At(20, 15), (Rgb{255, 0, 255})) << kind;
  }
}

}  // namespace
