// The line: the winged edge's back links when made, split and removed, duplicates and
// twins, the vertices lying on it, its level and colour, curve control points, the 2D
// segment test, and its record with the damage a reader must survive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CrQFile.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/StreamFiles.h"

namespace {

class CrMLineTest : public MeshFileTest {};

// The lines round v in walk order.
std::vector<CrMLine*> Around(const CrMVertex* v) {
  CrMPtrArray<CrMLine> out;
  v->CollectLines(&out);
  return std::vector<CrMLine*>(out.begin(), out.end());
}

TEST_F(CrMLineTest, LineWithNullWingsIsItsOwnWing) {
  for (CrLoneVertex lone : {CrLoneVertex::kRemove, CrLoneVertex::kKeep}) {
    MeshBuilder b;
    CrMVertex* a = b.Vertex(0, 0, 0);
    CrMVertex* c = b.Vertex(1, 0, 0);
    CrMLine* line = b.mesh()->NewLineBetween(a, c, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(line, nullptr);
    for (CrMVertex* end : {a, c}) {
      EXPECT_EQ(line->FaceSuccessorAt(end), line);
      EXPECT_EQ(line->FacePredecessorAt(end), line);
      EXPECT_EQ(end->firstLine, line);
      EXPECT_EQ(end->lineCount, 1);
      EXPECT_EQ(end->CountLines(), 1);
    }
    line->Remove(lone);
    EXPECT_EQ(b.LiveLines(), 0);
    EXPECT_EQ(line->GetEditState(), CrMElement::kCreatedRemoved);
    // kRemove removes ends left without lines; kKeep keeps them, lineless.
    const bool removes = lone == CrLoneVertex::kRemove;
    EXPECT_EQ(b.LiveVertices(), removes ? 0 : 2) << removes;
    if (!removes) {
      EXPECT_EQ(a->firstLine, nullptr);
      EXPECT_EQ(a->lineCount, 0);
    }
  }
}

TEST_F(CrMLineTest, MakingAndRemovingLinesKeepsTheBackLinks) {
  MeshBuilder b;
  CrMVertex* hub = b.Vertex(0, 0, 0);
  CrMVertex* east = b.Vertex(1, 0, 0);
  CrMVertex* north = b.Vertex(0, 1, 0);
  CrMVertex* west = b.Vertex(-1, 0, 0);
  CrMLine* e = b.Line(hub, east);
  CrMLine* n = b.Line(hub, north);
  CrMLine* w = b.Line(hub, west);
  ASSERT_EQ(gEngine.errorState, 0);
  b.VerifyAll(0);
  EXPECT_EQ(hub->CountLines(), 3);

  n->Remove(CrLoneVertex::kKeep);
  b.VerifyAll(0);
  EXPECT_EQ(hub->CountLines(), 2);
  EXPECT_EQ(hub->lineCount, 2);
  EXPECT_EQ(north->lineCount, 0);
  EXPECT_EQ(b.LiveVertices(), 4);
  // The two lines left are each other's neighbours round the hub.
  EXPECT_EQ(e->FaceSuccessorAt(hub), w);
  EXPECT_EQ(e->FacePredecessorAt(hub), w);

  // A line whose only neighbour was the removed one points to itself again.
  e->Remove(CrLoneVertex::kRemove);
  b.VerifyAll(0);
  EXPECT_EQ(w->FaceSuccessorAt(hub), w);
  EXPECT_EQ(w->FacePredecessorAt(hub), w);
  EXPECT_EQ(hub->firstLine, w);
  EXPECT_EQ(east->GetEditState(), CrMElement::kCreatedRemoved);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMLineTest, RemovingASideOfAFaceIsAnInternalError) {
  MeshBuilder b;
  b.Face(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
  CrMLine* side = b.mesh()->LineList()->First();
  EXPECT_EXIT(side->Remove(CrLoneVertex::kKeep), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMLine 300");
}

TEST_F(CrMLineTest, SplitAtAVertexWithoutLines) {
  MeshBuilder b;
  CrMVertex* p = b.Vertex(0, 0, 0);
  CrMVertex* q = b.Vertex(2, 0, 0);
  CrMVertex* other = b.Vertex(3, 1, 0);
  CrMLine* l = b.Line(p, q);
  b.Line(q, other);
  CrMVertex* m = b.Vertex(1, 0, 0);
  CrMLine* n = new CrMLine(m, l, b.mesh()->RemovedLines());
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  b.mesh()->LineList()->PushFront(n);
  EXPECT_EQ(l->endA, p);
  EXPECT_EQ(l->endB, m);
  EXPECT_EQ(n->endA, m);
  EXPECT_EQ(n->endB, q);
  EXPECT_EQ(m->lineCount, 2);
  EXPECT_EQ(m->CountLines(), 2);
  EXPECT_EQ(q->CountLines(), 2);
  EXPECT_EQ(q->FindLineTo(p), nullptr);
  EXPECT_EQ(q->FindLineTo(m), n);
  b.VerifyAll(0);
}

TEST_F(CrMLineTest, SplitPlacesBothPiecesIntoTheirWedgesOrReportsAConflict) {
  for (bool conflict : {false, true}) {
    MeshBuilder b;
    // m has lines up and down (P and Q fall into different wedges), or only one up
    // (both fall into the one wedge round it).
    const auto [p, q, m, l] = LineWithVertexBeside(b, conflict);
    ASSERT_EQ(gEngine.errorState, 0);
    const int mLines = m->lineCount;
    CrMLine* n = new CrMLine(m, l, b.mesh()->RemovedLines());
    ASSERT_NE(n, nullptr);
    if (conflict) {
      EXPECT_EQ(gEngine.errorState, kCrStateFailed);
      EXPECT_EQ(gEngine.errorKind, kCrErrTopology);
      // Nothing was linked: the mesh is as before and the new line can simply go.
      EXPECT_EQ(l->endB, q);
      EXPECT_EQ(m->lineCount, mLines);
      EXPECT_EQ(q->firstLine, l);
      delete n;
      CrClearError();
      b.VerifyAll(0);
      continue;
    }
    ASSERT_EQ(gEngine.errorState, 0);
    b.mesh()->LineList()->PushFront(n);
    EXPECT_EQ(m->CountLines(), 4);
    EXPECT_EQ(m->lineCount, 4);
    // Round m the lines alternate: up or down, then one of the two pieces.
    std::vector<CrMLine*> around = Around(m);
    ASSERT_EQ(around.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      const bool piece = around[i] == l || around[i] == n;
      EXPECT_NE(piece, around[(i + 1) % 4] == l || around[(i + 1) % 4] == n) << i;
    }
    b.VerifyAll(0);
  }
}

TEST_F(CrMLineTest, AbsorbDuplicateMergesTwinLinesIntoOne) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* c = b.Vertex(1, 0, 0);
  CrMVertex* top = b.Vertex(0.5, 1, 0);
  CrMVertex* bottom = b.Vertex(0.5, -1, 0);
  CrMFace* upper = b.Face(a, c, top);
  CrMLine* kept = a->FindLineTo(c);
  ASSERT_NE(kept, nullptr);
  // Two more lines from a to c, each beside the one before on its open side, then a face
  // beyond the last.
  auto besideOpenSide = [&](CrMLine* line) {
    return b.mesh()->NewLineBetween(a, c, line, line->FaceSuccessorAt(a), line, line->FacePredecessorAt(c));
  };
  CrMLine* middle = besideOpenSide(kept);
  CrMLine* outer = besideOpenSide(middle);
  ASSERT_NE(outer, nullptr);
  outer->flags |= CrMLine::kSelected;
  CrMFace* lower = b.Face(c, a, bottom);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(outer->faceBA, lower);
  // With three lines between the same two vertices only the lines can be checked: a face
  // check looks for the one duplicate a side may have.
  auto verifyLines = [&] {
    b.NumberElements();
    for (CrMLine* l : *b.Lines()) l->Verify(0);
  };
  verifyLines();

  // Lines that are not neighbours are not merged.
  EXPECT_FALSE(kept->AbsorbDuplicate(outer));
  EXPECT_EQ(outer->faceBA, lower);
  EXPECT_EQ(kept->faceBA, nullptr);

  EXPECT_TRUE(middle->AbsorbDuplicate(outer));
  EXPECT_EQ(outer->GetEditState(), CrMElement::kCreatedRemoved);
  EXPECT_EQ(middle->faceBA, lower);
  b.VerifyAll(0);
  EXPECT_TRUE(kept->AbsorbDuplicate(middle));
  EXPECT_EQ(kept->faceAB, upper);
  EXPECT_EQ(kept->faceBA, lower);
  EXPECT_TRUE(kept->flags & CrMLine::kSelected);
  EXPECT_EQ(kept->FindDuplicate(), nullptr);
  EXPECT_EQ(a->lineCount, 3);
  EXPECT_EQ(b.LiveLines(), 5);
  b.VerifyAll(1);
  CrMLine* sides[3];
  lower->GetLines(sides);
  EXPECT_TRUE(sides[0] == kept || sides[1] == kept || sides[2] == kept);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMLineTest, TwinsJoinTheCoincidentRingsOfBothEnds) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* c = b.Vertex(1, 0, 0);
  CrMVertex* a2 = b.Vertex(0, 0, 0);
  CrMVertex* c2 = b.Vertex(1, 0, 0);
  b.Face(a, c, b.Vertex(0.5, 1, 0));
  CrMFace* other = b.Face(c2, a2, b.Vertex(0.5, -1, 0));
  CrMLine* line = a->FindLineTo(c);
  EXPECT_FALSE(line->HasTwinLine());
  EXPECT_EQ(line->CountTwinLines(), 1);
  a->JoinRing(a2);
  c->JoinRing(c2);
  EXPECT_TRUE(line->HasTwinLine());
  EXPECT_EQ(line->CountTwinLines(), 2);
  EXPECT_TRUE(line->TouchesFace(other));
  CrMPtrArray<CrMLine> marked;
  line->MarkTwinsWithId(77, &marked);
  EXPECT_EQ(marked.Count(), 2);
  EXPECT_EQ(a2->FindLineTo(c2)->id, 77);
  marked.Clear();
  line->MarkTwinsWithId(77, &marked);
  EXPECT_EQ(marked.Count(), 0);
}

TEST_F(CrMLineTest, LevelColourClassAndAttributes) {
  struct Case {
    int32_t level;
    uint32_t extra;
    int32_t reads;
  };
  const Case cases[] = {{0, 0, 0},
                        {15, 0, 14},
                        {37, 0, 36},
                        {255, 0, 254},
                        {255, CrMLine::kSharp, 255},
                        {0, CrMLine::kSharp, 255},
                        {255, CrMLine::kSharp | CrMLine::kNotCrease, 254}};
  for (const Case& c : cases) {
    CrMLine line;
    line.flags = c.extra | CrMLine::kSelected;
    line.SetColourClass(200);
    line.SetLevel(c.level);
    EXPECT_EQ(line.GetLevel(), c.reads) << c.level << " " << c.extra;
    EXPECT_EQ(line.GetColourClass(), 200);
    EXPECT_TRUE(line.flags & CrMLine::kSelected);
  }
  CrMLine line;
  EXPECT_EXIT(line.SetLevel(-1), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMLine 1774");
  EXPECT_EXIT(line.SetColourClass(256), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMLine.h 214");

  // Merging: a crease cannot stay a hidden diagonal unless the crease is cancelled.
  struct Merge {
    uint32_t a, b, both;
  };
  const Merge merges[] = {{CrMLine::kSharp, CrMLine::kQuadDiagonal, CrMLine::kSharp},
                          {CrMLine::kSharp | CrMLine::kNotCrease, CrMLine::kQuadDiagonal,
                           CrMLine::kSharp | CrMLine::kNotCrease | CrMLine::kQuadDiagonal},
                          {CrMLine::kSelected, 0x10, CrMLine::kSelected | 0x10}};
  for (const Merge& m : merges) {
    CrMLine x, y;
    x.flags = m.a;
    y.flags = m.b;
    x.MergeAttributes(&y);
    EXPECT_EQ(x.flags, m.both);
    EXPECT_EQ(y.flags, m.both);
  }
}

TEST_F(CrMLineTest, VerticesOnTheLineStayInParameterOrder) {
  MeshBuilder b;
  CrMLine* line = b.Line(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0));
  std::vector<CrMVertex*> on;
  for (double t : {0.5, 0.25, 0.75, 0.5}) {
    CrMVertex* v = b.Vertex(t, 0, 0);
    v->EditWork().lineT = t;
    line->InsertAttachedVertex(v);
    on.push_back(v);
  }
  // Equal t goes after the vertex already there.
  const std::vector<CrMVertex*> expected = {on[1], on[0], on[3], on[2]};
  std::vector<CrMVertex*> listed;
  for (CrMVertex* v = line->Work().attached; v; v = line->NextAttachedVertex(v)) listed.push_back(v);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(line->PrevAttachedVertex(on[3]), on[0]);
  EXPECT_EQ(line->PrevAttachedVertex(on[1]), nullptr);
  CrMVertex *first, *last;
  line->GetAttachedVertexRange(&first, &last);
  EXPECT_EQ(first, on[1]);
  EXPECT_EQ(last, on[2]);

  // A vertex leaving the mesh leaves the list but remembers its line.
  on[0]->Remove();
  EXPECT_EQ(on[0]->Work().lineOn, line);
  EXPECT_EQ(line->PrevAttachedVertex(on[3]), on[1]);
  line->RemoveAttachedVertex(on[3]);
  EXPECT_EQ(on[3]->Work().lineOn, nullptr);
  line->ClearAttachedVertices();
  EXPECT_EQ(line->Work().attached, nullptr);
  EXPECT_EQ(on[1]->Work().lineOn, nullptr);
  EXPECT_EQ(on[1]->Work().nextOnLine, nullptr);
}

TEST_F(CrMLineTest, InsideFractionCountsThePiecesOnTheInsideOfTheCut) {
  struct Case {
    int32_t sideCode;
    bool cutFaceIsBA;
    double expected;
  };
  // Cut vertices at t = 0.2 and 0.5: the pieces are 0.2, 0.3 and 0.5 long.
  const Case cases[] = {{2, false, 0.3}, {1, false, 0.7}, {2, true, 0.7}, {1, true, 0.3}};
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMVertex* a = b.Vertex(0, 0, 0);
    CrMVertex* z = b.Vertex(1, 0, 0);
    CrMVertex* top = b.Vertex(0.5, 1, 0);
    CrMLine* line = b.Line(a, z);
    CrMFace* face = c.cutFaceIsBA ? b.Face(z, a, top) : b.Face(a, z, top);
    ASSERT_EQ(c.cutFaceIsBA ? line->faceBA : line->faceAB, face);
    EXPECT_EQ(line->InsideFraction(), -1.0);
    CrMVertex* first = b.Vertex(0.2, 0, 0);
    CrMVertex* second = b.Vertex(0.5, 0, 0);
    first->EditWork().lineT = 0.2;
    second->EditWork().lineT = 0.5;
    line->InsertAttachedVertex(first);
    line->InsertAttachedVertex(second);
    // The cut line made inside the face starts at the first cut vertex.
    CrMLine* cut = b.mesh()->NewLineBetween(first, b.Vertex(0.3, 0.5, 0), nullptr, nullptr, nullptr, nullptr);
    cut->SetSideCode(c.sideCode);
    face->AttachLine(cut, nullptr);
    ASSERT_EQ(cut->GetLinkFace(), face);
    EXPECT_NEAR(line->InsideFraction(), c.expected, 1e-12) << c.sideCode << c.cutFaceIsBA;
  }
}

TEST_F(CrMLineTest, CurveControlPointsContinueAlongTheNeighbours) {
  MeshBuilder b;
  CrMVertex* p0 = b.Vertex(-1, 0, 0);
  CrMVertex* p1 = b.Vertex(0, 0, 0);
  CrMVertex* p2 = b.Vertex(1, 1, 0);
  CrMVertex* p3 = b.Vertex(2, 1, 0);
  b.Line(p0, p1);
  CrMLine* middle = b.Line(p1, p2);
  b.Line(p2, p3);
  bool ok = false;
  CrVec3 points[4];
  middle->GetCurveControlPoints(&ok, points);
  ASSERT_TRUE(ok);
  ExpectVecNear(points[0], p0->position);
  ExpectVecNear(points[1], p1->position);
  ExpectVecNear(points[2], p2->position);
  ExpectVecNear(points[3], p3->position);
  // A sharp end vertex stops the curve there; a line alone has no curve.
  p2->flags |= CrMVertex::kSharp;
  middle->GetCurveControlPoints(&ok, points);
  ASSERT_TRUE(ok);
  ExpectVecNear(points[3], p2->position);
  CrMLine* alone = b.Line(b.Vertex(5, 5, 5), b.Vertex(6, 5, 5));
  alone->GetCurveControlPoints(&ok, points);
  EXPECT_FALSE(ok);
  middle->flags |= CrMLine::kQuadDiagonal;
  middle->GetCurveControlPoints(&ok, points);
  EXPECT_FALSE(ok);
}

TEST_F(CrMLineTest, SegmentIntersection2D) {
  constexpr CrTouching kCrosses = CrTouching::kCrosses;
  constexpr CrTouching kDegenerate = CrTouching::kDegenerate;
  struct Case {
    double s[8];
    CrTouching touching;
    bool hits;
    double t;
    int32_t notice;
  };
  const Case cases[] = {
      {{0, 0, 2, 2, 0, 2, 2, 0}, kCrosses, true, 0.5, 0},         // crossing
      {{0, 0, 1, 0, 0, 1, 1, 2}, kCrosses, false, 0, 0},          // beside the box
      {{0, 0, 1, 1, 0, 1, 1, 2}, kDegenerate, false, 0, 0},       // parallel, apart
      {{0, 0, 2, 0, 1, 0, 3, 0}, kDegenerate, false, 0, 7},       // collinear overlap
      {{0, 0, 2, 0, 1, 0, 3, 0}, kCrosses, false, 0, 0},          // ... not reported so
      {{0, 0, 1, 0, 1, -1, 1, 1}, kCrosses, true, 1.0, 0},        // touching the end
      {{0, 0, 1, 0, 1, -1, 1, 1}, kDegenerate, false, 0, 7},      // ... degenerate
      {{0, 0, 1, 0, 0, 0, -1, 1}, kDegenerate, false, 0, 7},      // sharing a box corner
      {{0, 0, 4, 0, 2.5, -1, 4.5, 1}, kCrosses, true, 0.875, 0},  // crossing off centre
      {{0, 0, 4, 0, 5, -1, 7, 1}, kCrosses, false, 0, 0},         // lines cross beyond the end
  };
  for (const Case& c : cases) {
    CrClearError();
    double t = -1;
    const bool hits =
        CrSegmentIntersect2D(c.s[0], c.s[1], c.s[2], c.s[3], c.s[4], c.s[5], c.s[6], c.s[7], c.touching, &t);
    EXPECT_EQ(hits, c.hits) << c.s[4] << "," << c.s[5] << " touching " << static_cast<int32_t>(c.touching);
    if (c.hits) {
      EXPECT_NEAR(t, c.t, 1e-12);
    }
    EXPECT_EQ(gEngine.errorState, c.notice ? kCrStateNotice : 0);
    EXPECT_EQ(gEngine.errorKind, c.notice);
  }
}

TEST_F(CrMLineTest, RecordRoundTripsByteForByte) {
  for (int32_t version : {-1, -5}) {
    gEngine.docVersion = version;
    MeshBuilder source;
    MeshBuilder::Tetra t = source.Tetrahedron();
    CrMLine* line = t.v[0]->FindLineTo(t.v[1]);
    line->flags |= CrMLine::kSharp | CrMLine::kSelected;
    line->SetLevel(100);
    line->colour[0] = 0x12;
    line->colour[1] = 0xfe;
    line->colour[2] = 0x07;
    line->SetSideCode(2);
    t.v[1]->FindLineTo(t.v[2])->SetSideCode(-100000);  // beyond the byte a line keeps in place
    CrMLine* inside = source.Line(source.Vertex(0.1, 0.1, 0), source.Vertex(0.2, 0.1, 0));
    t.f[0]->AttachLine(inside, nullptr);
    ASSERT_EQ(gEngine.errorState, 0);
    WriteElementsTo(source, "first.qxt");
    MeshBuilder target;
    ReadElementsFrom(target, "first.qxt");
    ASSERT_EQ(gEngine.errorState, 0) << version;
    WriteElementsTo(target, "second.qxt");
    EXPECT_EQ(files_.Contents("first.qxt"), files_.Contents("second.qxt")) << version;
    target.VerifyAll(0);
  }
}

TEST_F(CrMLineTest, RecordLayoutAndColourDecoding) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* c = b.Vertex(1, 0, 0);
  CrMLine* line = b.Line(a, c);
  a->SetId(3);
  c->SetId(5);
  line->SetId(1);
  line->colour[0] = 0x12;
  line->colour[1] = 0x34;
  line->colour[2] = 0x56;
  line->flags = 0x00010081;
  WriteRecordTo(line, "l.qxt");
  RecordBytes expected;
  expected.I32(1).I32(3).I32(5).I32(1).I32(1).I32(1).I32(1).I32(-1).I32(-1).I32(-1).U32(0x00010081).I32(-1).I32(0);
  expected.I32(0x123456).I32(0);
  EXPECT_EQ(files_.Contents("l.qxt"), expected.bytes());

  struct Case {
    int32_t version;
    int32_t colourClass;
    int32_t packed;
    uint8_t rgb[3];
    int32_t readsClass;
  };
  const Case cases[] = {{-5, 0, 0x123456, {0x12, 0x34, 0x56}, 0},
                        {-1, 0, 0xff00ff, {0xff, 0x00, 0xff}, 1},
                        {-1, 7, 0x000102, {0, 1, 2}, 7},
                        {0, 0, 0x123456, {0, 0, 0}, 1}};
  for (const Case& k : cases) {
    gEngine.docVersion = k.version;
    RecordBytes r;
    r.I32(0).I32(0).I32(1).I32(0).I32(0).I32(0).I32(0).I32(-1).I32(-1).I32(-1).U32(uint32_t(k.colourClass) << 16);
    r.I32(-1).I32(0).I32(k.packed);
    if (k.version < -4) r.I32(0);
    files_.Store("l.qxt", r.bytes());
    std::unique_ptr<CrQFile> file = files_.Open("l.qxt");
    CrMLine* read = b.BareLine();
    read->Read(file.get());
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(read->colour[0], k.rgb[0]) << k.version;
    EXPECT_EQ(read->colour[1], k.rgb[1]) << k.version;
    EXPECT_EQ(read->colour[2], k.rgb[2]) << k.version;
    EXPECT_EQ(read->GetColourClass(), k.readsClass) << k.version;
  }
}

TEST_F(CrMLineTest, DamagedRecordsAreReportedNotCrashedOn) {
  // A record of a line from vertex 0 to vertex 1 that is its own wing, with one field
  // replaced.
  struct Case {
    const char* name;
    int field;  // index of the i32 replaced
    int32_t value;
  };
  const Case cases[] = {{"end outside", 1, 2},        {"negative end", 2, -1},       {"equal ends", 2, 0},
                        {"wing outside", 3, 1},       {"negative wing", 6, -1},      {"face outside", 7, 0},
                        {"link face outside", 11, 4}, {"transient flag", 10, 0x400}, {"negative extension", 14, -2},
                        {"long extension", 14, 1000}};
  MeshBuilder b;
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMFace> faces;
  ASSERT_TRUE(vertices.Add(b.Vertex(0, 0, 0)));
  ASSERT_TRUE(vertices.Add(b.Vertex(1, 0, 0)));
  for (const Case& c : cases) {
    CrClearError();
    int32_t words[15] = {0, 0, 1, 0, 0, 0, 0, -1, -1, -1, 0x10000, -1, 0, 0, 0};
    words[c.field] = c.value;
    RecordBytes r;
    for (int32_t w : words) r.I32(w);
    files_.Store("l.qxt", r.bytes());
    std::unique_ptr<CrQFile> file = files_.Open("l.qxt");
    CrMLine* line = b.BareLine();
    lines.Clear();
    ASSERT_TRUE(lines.Add(line));
    line->Read(file.get());
    if (!CrFailed()) line->ResolveIndices(&vertices, &lines, &faces, nullptr, nullptr);
    EXPECT_EQ(gEngine.errorState, kCrStateFailed) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.name;
  }
}

// Where line record `line` starts in what MeshBuilder::WriteElements writes for a mesh of
// `vertices` vertices: the vertex count and records, then the line count and records.
constexpr size_t LineRecordAt(size_t vertices, size_t line) {
  const size_t vertexRecord = 4 + 3 * 8 + 7 * 4 + 3 * 8 + 4;
  const size_t lineRecord = 15 * 4;
  return 4 + vertices * vertexRecord + 4 + line * lineRecord;
}

TEST_F(CrMLineTest, BrokenWingsInAReadMeshAreReportedAsDamaged) {
  // The line records of a tetrahedron with one wing id changed: every walk would then
  // either leave its vertex or go round without coming back.
  MeshBuilder source;
  source.Tetrahedron();
  WriteElementsTo(source, "tetra.qxt");
  const std::vector<uint8_t> sound = files_.Contents("tetra.qxt");
  int damagedCount = 0;
  for (int line = 0; line < 6; ++line) {
    for (int wing = 0; wing < 4; ++wing) {
      for (int32_t replacement : {0, 3, 5}) {
        std::vector<uint8_t> bytes = sound;
        const size_t at = LineRecordAt(4, static_cast<size_t>(line)) + (3 + wing) * 4;
        const uint8_t before = bytes[at + 3];
        if (before == replacement) continue;
        bytes[at] = bytes[at + 1] = bytes[at + 2] = 0;
        bytes[at + 3] = static_cast<uint8_t>(replacement);
        files_.Store("broken.qxt", bytes);
        CrClearError();
        MeshBuilder target;
        ReadElementsFrom(target, "broken.qxt");
        EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << line << " " << wing << " " << replacement;
        ++damagedCount;
      }
    }
  }
  EXPECT_GE(damagedCount, 48);
}

TEST_F(CrMLineTest, AFaceNamedByALineOutsideItsSidesIsReportedAsDamaged) {
  // Two triangles over a square: each outer line names one face and leaves its other slot
  // free. Filling that slot with the other triangle, whose sides do not include the line,
  // leaves every face's own walk sound: only the line's claim is false.
  MeshBuilder source;
  source.BorderStrip(1);
  ASSERT_EQ(gEngine.errorState, 0);
  WriteElementsTo(source, "square.qxt");
  const std::vector<uint8_t> sound = files_.Contents("square.qxt");
  {
    MeshBuilder target;
    ReadElementsFrom(target, "square.qxt");
    ASSERT_EQ(gEngine.errorState, 0);
  }
  auto wordAt = [&](size_t at) {
    return int32_t(uint32_t(sound[at]) << 24 | uint32_t(sound[at + 1]) << 16 | uint32_t(sound[at + 2]) << 8 |
                   uint32_t(sound[at + 3]));
  };
  int32_t claims = 0;
  for (size_t line = 0; line < 5; ++line) {
    const size_t faceAB = LineRecordAt(4, line) + 7 * 4;
    const int32_t ab = wordAt(faceAB);
    const int32_t ba = wordAt(faceAB + 4);
    if (ab >= 0 && ba >= 0) continue;  // the diagonal
    std::vector<uint8_t> bytes = sound;
    const size_t freeSlot = ab < 0 ? faceAB : faceAB + 4;
    const int32_t other = 1 - (ab < 0 ? ba : ab);
    for (int32_t k = 0; k < 4; ++k) bytes[freeSlot + k] = k < 3 ? 0 : static_cast<uint8_t>(other);
    files_.Store("claim.qxt", bytes);
    CrClearError();
    MeshBuilder target;
    ReadElementsFrom(target, "claim.qxt");
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << line;
    ++claims;
  }
  EXPECT_EQ(claims, 4);
}

TEST_F(CrMLineTest, DistancesFromAPointToTheSegment) {
  MeshBuilder b;
  CrMLine* line = b.Line(b.Vertex(0, 0, 0), b.Vertex(2, 0, 0));
  struct Case {
    CrVec3 p;
    double ratio, distance;
    CrVec3 nearest;
    double t;
  };
  const Case cases[] = {
      {{1, 1, 0}, std::sqrt(2.0) / 2, 1, {1, 0, 0}, 0.5},         // beside the middle
      {{0.5, 0, 0}, 0.25, 0, {0.5, 0, 0}, 0.25},                  // on the line
      {{3, 0, 0}, 1, 1, {2, 0, 0}, 1},                            // beyond B: capped
      {{-1, 2, 0}, 1, std::sqrt(5.0), {0, 0, 0}, 0},              // behind A
      {{1.5, 0, -1}, std::sqrt(3.25) / 2, 1, {1.5, 0, 0}, 0.75},  // below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y << "," << c.p.z);
    EXPECT_NEAR(line->DistanceRatio(c.p), c.ratio, 1e-12);
    CrVec3 nearest = {-9, -9, -9};
    EXPECT_NEAR(line->DistanceToPoint(c.p, &nearest), c.distance, 1e-12);
    ExpectVecNear(nearest, c.nearest, 1e-12);
    EXPECT_NEAR(line->DistanceToPoint(c.p, nullptr), c.distance, 1e-12);
    double t = -1;
    EXPECT_NEAR(line->SquaredDistanceToPoint(c.p, &t), c.distance * c.distance, 1e-12);
    EXPECT_NEAR(t, c.t, 1e-12);
  }
  // A line shorter than 1e-8 answers the middle.
  CrMLine* point = b.Line(b.Vertex(5, 5, 5), b.Vertex(5, 5, 5 + 1e-9));
  EXPECT_EQ(point->DistanceRatio({9, 9, 9}), 0.5);
}

TEST_F(CrMLineTest, SharpByTheAngleBetweenItsFaces) {
  // Two faces on the line from (0, 0, 0) to (1, 0, 0): one in z = 0, the other turned
  // about the line by the fold angle, so that the dot of their normals is cos(fold).
  struct Case {
    double foldDegrees;
    double threshold;
    bool use;
    uint32_t flags;
    bool sharp;
  };
  const Case cases[] = {
      {0, 0.9, true, 0, false},                        // flat
      {60, 0.9, true, 0, true},                        // 0.5 below the threshold asked for
      {60, 0.9, false, 0, false},                      // ... which is ignored: 0.34
      {71, 0.0, false, 0, true},                       // 0.326 below 0.34
      {71, 0.0, true, 0, false},                       // ... not below 0
      {0, 2.0, true, 0, true},                         // 1.0 below 2
      {90, 0.9, true, CrMLine::kQuadDiagonal, false},  // a hidden diagonal never is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.foldDegrees << " " << c.threshold << " " << c.use);
    MeshBuilder b;
    CrMVertex* a = b.Vertex(0, 0, 0);
    CrMVertex* e = b.Vertex(1, 0, 0);
    const double fold = c.foldDegrees * M_PI / 180;
    ASSERT_NE(b.Face(a, e, b.Vertex(0.5, 1, 0)), nullptr);
    ASSERT_NE(b.Face(e, a, b.Vertex(0.5, -std::cos(fold), std::sin(fold))), nullptr);
    CrMLine* line = a->FindLineTo(e);
    line->flags |= c.flags;
    double dot = -9;
    ASSERT_TRUE(line->GetFaceNormalDot(&dot));
    EXPECT_NEAR(dot, std::cos(fold), 1e-12);
    EXPECT_EQ(line->IsSharpAngle(c.threshold, c.use), c.sharp);
    line->MarkSharpByAngle(c.threshold, c.use);
    EXPECT_EQ((line->flags & CrMLine::kSharp) != 0, c.sharp);
  }
}

TEST_F(CrMLineTest, OpenSideOnTheMirrorPlaneMeetsItsMirrorImage) {
  // A line on x = 0 with one face tilted 30 degrees out of the plane z = 0: the mirror
  // image of that face meets it at a dot of cos(60 degrees).
  struct Case {
    uint32_t flagsA, flagsB;
    bool hasDot;
  };
  const uint32_t held = CrMVertex::kOnMirrorPlane;
  const Case cases[] = {{held, held, true}, {held, 0, false}, {0, held, false}, {0, 0, false}};
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMVertex* a = b.Vertex(0, 0, 0);
    CrMVertex* e = b.Vertex(0, 1, 0);
    const double tilt = M_PI / 6;
    ASSERT_NE(b.Face(a, e, b.Vertex(std::cos(tilt), 0.5, std::sin(tilt))), nullptr);
    a->flags = c.flagsA;
    e->flags = c.flagsB;
    CrMLine* line = a->FindLineTo(e);
    EXPECT_EQ(line->BothEndsOnMirrorPlane(), c.hasDot);
    double dot = -9;
    EXPECT_EQ(line->GetFaceNormalDot(&dot), c.hasDot) << c.flagsA << " " << c.flagsB;
    if (c.hasDot) {
      EXPECT_NEAR(dot, 0.5, 1e-12);
      EXPECT_FALSE(line->IsSharpAngle(0, false));
      EXPECT_TRUE(line->IsSharpAngle(0.6, true));
    } else {
      EXPECT_FALSE(line->IsSharpAngle(2.0, true));
    }
  }
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* e = b.Vertex(0, 1, 0);
  a->flags = e->flags = CrMVertex::kOnMirrorPlane;
  double dot = -9;
  EXPECT_FALSE(b.Line(a, e)->GetFaceNormalDot(&dot));  // no face at all
}

TEST_F(CrMLineTest, VisibleStepsPassOverHiddenDiagonals) {
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(4);
  CrMVertex* c = fan.centre;
  const std::vector<CrMLine*> w = Around(c);  // w[i + 1] is the predecessor of w[i] at c
  ASSERT_EQ(w.size(), 4u);
  ASSERT_EQ(w[0]->FacePredecessorAt(c), w[1]);
  ASSERT_EQ(w[0]->FaceSuccessorAt(c), w[3]);
  struct Case {
    std::vector<int> hidden;
    int predecessor, successor;  // -1 for none
  };
  const Case cases[] = {{{}, 1, 3},     {{1}, 2, 3},       {{3}, 1, 2},
                        {{1, 2}, 3, 3}, {{1, 2, 3}, 0, 0}, {{0, 1, 2, 3}, -1, -1}};
  for (const Case& k : cases) {
    for (size_t i = 0; i < w.size(); ++i) w[i]->flags &= ~CrMLine::kQuadDiagonal;
    for (int i : k.hidden) w[i]->flags |= CrMLine::kQuadDiagonal;
    EXPECT_EQ(w[0]->VisiblePredecessorAt(c), k.predecessor < 0 ? nullptr : w[k.predecessor]) << k.hidden.size();
    EXPECT_EQ(w[0]->VisibleSuccessorAt(c), k.successor < 0 ? nullptr : w[k.successor]) << k.hidden.size();
  }
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMLineTest, SideCodeIsSeenFromEitherEnd) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* e = b.Vertex(1, 0, 0);
  CrMLine* line = b.Line(a, e);
  struct Case {
    int32_t code, atA, atB;
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 2}, {2, 2, 1}, {3, 3, 3}};
  for (const Case& c : cases) {
    line->SetSideCode(c.code);
    EXPECT_EQ(line->SideCodeAt(line->endA), c.atA) << c.code;
    EXPECT_EQ(line->SideCodeAt(line->endB), c.atB) << c.code;
  }
  CrMVertex* elsewhere = b.Vertex(5, 0, 0);
  EXPECT_EXIT(line->SideCodeAt(elsewhere), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMLine 1905");
}

// A line keeps a side code within a byte in place and any other beside its working
// record: both kinds must read back, travel with a copy and stay apart from it.
TEST_F(CrMLineTest, SideCodesOfAnyWidthReadBackAndTravelWithCopies) {
  MeshBuilder b;
  CrMLine* line = b.Line(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0));
  const int32_t codes[] = {0, 2, 127, -127, -128, 128, -129, 70000, INT32_MIN, INT32_MAX};
  for (int32_t code : codes) {
    line->SetSideCode(code);
    EXPECT_EQ(line->GetSideCode(), code);
    EXPECT_EQ(line->SideCodeAt(line->endB), code == 1 ? 2 : code == 2 ? 1 : code);
    CrMLine* copy = line->CloneForBackup();
    ASSERT_NE(copy, nullptr);
    line->SetSideCode(5);
    EXPECT_EQ(copy->GetSideCode(), code);
    copy->CopyTo(line);
    EXPECT_EQ(line->GetSideCode(), code);
    copy->SetSideCode(0);
    EXPECT_EQ(line->GetSideCode(), code);
    line->SetForward(nullptr);
    delete copy;
  }
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMLineTest, TwinsAreCollectedAndNumberedTogether) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* c = b.Vertex(1, 0, 0);
  CrMVertex* a2 = b.Vertex(0, 0, 0);
  CrMVertex* c2 = b.Vertex(1, 0, 0);
  CrMVertex* top = b.Vertex(0.5, 1, 0);
  b.Face(a, c, top);
  b.Face(c2, a2, b.Vertex(0.5, -1, 0));
  a->JoinRing(a2);
  c->JoinRing(c2);
  CrMLine* line = a->FindLineTo(c);
  CrMLine* twin = a2->FindLineTo(c2);
  CrMLine* apart = a->FindLineTo(top);
  for (CrMLine* e : {line, twin, apart}) e->SetId(1);

  CrMPtrArray<CrMLine> out;
  line->CollectTwinLines(&out);
  EXPECT_EQ(std::vector<CrMLine*>(out.begin(), out.end()), (std::vector<CrMLine*>{line, twin}));
  out.Clear();
  apart->CollectTwinLines(&out);
  EXPECT_EQ(std::vector<CrMLine*>(out.begin(), out.end()), std::vector<CrMLine*>{apart});

  twin->SetIdWithTwins(42);
  EXPECT_EQ(line->GetId(), 42);
  EXPECT_EQ(twin->GetId(), 42);
  EXPECT_EQ(apart->GetId(), 1);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMLineTest, SplittingASharedEndGivesTheOtherLineItsOwnVertex) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* m = b.Vertex(1, 0, 0);
  CrMVertex* c = b.Vertex(2, 0, 0);
  CrMLine* kept = b.Line(a, m);
  CrMLine* moved = b.Line(m, c);
  m->flags = CrMVertex::kOnMirrorPlane | CrMVertex::kSelected;
  m->EditWork().planarU = 0.25;
  m->EditWork().planarV = 0.75;
  CrMVertex* partner = b.Vertex(-1, 0, 0);
  m->mirrorPartner = partner;
  ASSERT_EQ(m->CountLines(), 2);

  CrMVertex* split = kept->SplitSharedVertex(moved);
  ASSERT_NE(split, nullptr);
  EXPECT_NE(split, m);
  ExpectVecNear(split->position, m->position);
  EXPECT_EQ(split->flags, m->flags);
  EXPECT_EQ(split->Work().planarU, 0.25);
  EXPECT_EQ(split->Work().planarV, 0.75);
  EXPECT_EQ(split->mirrorPartner, partner);
  // Each end vertex now has one line, which is its own wing there.
  struct End {
    CrMVertex* v;
    CrMLine* line;
  };
  for (const End& e : {End{m, kept}, End{split, moved}}) {
    EXPECT_EQ(e.v->firstLine, e.line);
    EXPECT_EQ(e.v->lineCount, 1);
    EXPECT_EQ(e.v->CountLines(), 1);
    EXPECT_EQ(e.line->FacePredecessorAt(e.v), e.line);
    EXPECT_EQ(e.line->FaceSuccessorAt(e.v), e.line);
  }
  EXPECT_TRUE(moved->HasEnd(split) && moved->HasEnd(c));
  EXPECT_FALSE(moved->HasEnd(m));
  EXPECT_EQ(gEngine.errorState, 0);

  CrMLine* unrelated = b.Line(b.Vertex(7, 0, 0), b.Vertex(8, 0, 0));
  EXPECT_EXIT(kept->SplitSharedVertex(unrelated), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMLine 557");
}

TEST_F(CrMLineTest, ReattachingAnEndMovesTheOtherLineOntoThisVertex) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* v = b.Vertex(1, 0, 0);
  CrMVertex* w = b.Vertex(1, 0.001, 0);
  CrMVertex* c = b.Vertex(2, 0, 0);
  CrMLine* line = b.Line(a, v);
  CrMLine* other = b.Line(w, c);
  line->ReattachLineEnd(v, w, other);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(other->HasEnd(v) && other->HasEnd(c));
  EXPECT_EQ(v->lineCount, 2);
  EXPECT_EQ(v->CountLines(), 2);
  EXPECT_EQ(v->firstLine, other);
  EXPECT_EQ(line->FacePredecessorAt(v), other);
  EXPECT_EQ(other->FacePredecessorAt(v), line);
  EXPECT_EQ(v->FindLineTo(c), other);
  // w lost its only line and left the mesh.
  EXPECT_EQ(w->GetEditState(), CrMElement::kCreatedRemoved);
  EXPECT_EQ(b.LiveVertices(), 3);
  EXPECT_EQ(c->CountLines(), 1);

  CrMVertex* stranger = b.Vertex(9, 9, 9);
  EXPECT_EXIT(line->ReattachLineEnd(stranger, c, other), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "CrMLine 701");
  EXPECT_EXIT(line->ReattachLineEnd(v, stranger, other), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "CrMLine 702");
}

TEST_F(CrMLineTest, PlanarIntersectionLiesOnTheOtherLine) {
  MeshBuilder b;
  auto planarVertex = [&](double x, double y, double z, double u, double v) {
    CrMVertex* p = b.Vertex(x, y, z);
    p->EditWork().planarU = u;
    p->EditWork().planarV = v;
    return p;
  };
  // The other line runs in 3D from (0, 0, 0) to (0, 0, 8) and in the plane from (0, 0) to (4, 0).
  CrMVertex* o1 = planarVertex(0, 0, 0, 0, 0);
  CrMVertex* o2 = planarVertex(0, 0, 8, 4, 0);
  CrMLine* other = b.Line(o1, o2);
  struct Case {
    double u1, v1, u2, v2;
    bool hits;
    double u, z;
  };
  const Case cases[] = {{2.5, -1, 4.5, 1, true, 3.5, 7}, {1, -1, 1, 1, true, 1, 2}, {5, -1, 7, 1, false, 0, 0}};
  for (const Case& c : cases) {
    CrMLine* line = b.Line(planarVertex(9, 9, 9, c.u1, c.v1), planarVertex(9, 9, 9, c.u2, c.v2));
    double u = -1, v = -1;
    CrVec3 point = {-1, -1, -1};
    EXPECT_EQ(line->IntersectPlanar(other, CrTouching::kCrosses, &u, &v, &point), c.hits) << c.u1;
    if (!c.hits) continue;
    EXPECT_NEAR(u, c.u, 1e-12);
    EXPECT_NEAR(v, 0, 1e-12);
    ExpectVecNear(point, {0, 0, c.z}, 1e-12);
  }
  // Lines that share an end do not intersect.
  CrMLine* sharing = b.Line(o1, planarVertex(9, 9, 9, 2, 2));
  double u = -1, v = -1;
  CrVec3 point;
  EXPECT_FALSE(sharing->IntersectPlanar(other, CrTouching::kCrosses, &u, &v, &point));
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMLineTest, EndsLeftWithoutLinesFollowTheRemovalMode) {
  // kRemove removes an end left without lines, kRemoveWithPartner its mirror partner as
  // well (unless the partner is gone already), any other value keeps it without lines.
  struct Case {
    CrLoneVertex lone;
    bool partnerGoneBefore;
    bool endRemoved, partnerRemoved;
  };
  const Case cases[] = {{CrLoneVertex::kRemove, false, true, false},
                        {CrLoneVertex::kKeep, false, false, false},
                        {static_cast<CrLoneVertex>(3), false, false, false},
                        {CrLoneVertex::kRemoveWithPartner, false, true, true},
                        {CrLoneVertex::kRemoveWithPartner, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lone " << static_cast<int32_t>(c.lone)
                                    << (c.partnerGoneBefore ? ", partner gone" : ""));
    MeshBuilder b;
    CrMVertex* end = b.Vertex(1, 0, 0);
    CrMVertex* keep = b.Vertex(2, 0, 0);
    CrMVertex* partner = b.Vertex(-1, 0, 0);
    CrMLine* line = b.Line(end, keep);
    b.Line(keep, b.Vertex(3, 0, 0));  // keep has a line left afterwards
    end->mirrorPartner = partner;
    partner->mirrorPartner = end;
    if (c.partnerGoneBefore) partner->Remove();
    const int32_t removedBefore = b.mesh()->RemovedVertices()->CountElements();
    line->Remove(c.lone);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(end->GetEditState() == CrMElement::kCreatedRemoved, c.endRemoved);
    EXPECT_EQ(partner->GetEditState() == CrMElement::kCreatedRemoved, c.partnerRemoved);
    EXPECT_EQ(keep->GetEditState(), CrMElement::kCreated);
    EXPECT_EQ(keep->lineCount, 1);
    // Nothing is pushed on the removed list twice.
    const int32_t newlyRemoved = int32_t{c.endRemoved} + int32_t{c.partnerRemoved && !c.partnerGoneBefore};
    EXPECT_EQ(b.mesh()->RemovedVertices()->CountElements(), removedBefore + newlyRemoved);
    if (!c.endRemoved) {
      EXPECT_EQ(end->firstLine, nullptr);
      EXPECT_EQ(end->lineCount, 0);
    }
  }
}

TEST_F(CrMLineTest, SuspendedFaceLinkLeavesTheFaceAndComesBackToIt) {
  MeshBuilder b;
  CrMFace* f = b.Face(b.Vertex(0, 0, 0), b.Vertex(4, 0, 0), b.Vertex(0, 4, 0));
  CrMVertex* p = b.Vertex(1, 1, 0);
  CrMVertex* q = b.Vertex(2, 1, 0);
  CrMVertex* partner = b.Vertex(-1, 1, 0);
  CrMLine* inside = b.Line(p, q);
  CrMLine* other = b.Line(b.Vertex(1, 2, 0), b.Vertex(1, 3, 0));
  f->AttachLine(inside, nullptr);
  f->AttachLine(other, nullptr);
  p->mirrorPartner = partner;
  q->mirrorPartner = partner;  // both ends sharing one partner move it once
  partner->SetEditState(CrMElement::kBackedUp);

  inside->SuspendFaceLink();
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_NE(f->Work().linkList->First(), nullptr);
  EXPECT_EQ(f->Work().linkList->First()->line, other);
  EXPECT_EQ(CrMFaceLinkList::Next(f->Work().linkList->First()), nullptr);
  // The line still knows its face through the kept copy, which is in no list.
  ASSERT_NE(inside->Work().faceLink, nullptr);
  EXPECT_EQ(inside->GetLinkFace(), f);
  EXPECT_EQ(inside->Work().faceLink->prev, nullptr);
  EXPECT_EQ(inside->GetEditState(), CrMElement::kCreated + 10);
  EXPECT_EQ(partner->GetEditState(), CrMElement::kBackedUp + 10);
  // Suspending twice is a fault of the caller.
  EXPECT_EXIT(inside->SuspendFaceLink(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMLine 382");

  inside->ResumeFaceLink();
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(inside->GetEditState(), CrMElement::kCreated);
  EXPECT_EQ(partner->GetEditState(), CrMElement::kBackedUp);
  ASSERT_NE(inside->Work().faceLink, nullptr);
  EXPECT_EQ(f->Work().linkList->First(), inside->Work().faceLink);  // back at the front
  EXPECT_EQ(inside->Work().faceLink->line, inside);
  EXPECT_EQ(inside->Work().faceLink->face, f);
  b.VerifyAll(0);
  EXPECT_EXIT(inside->ResumeFaceLink(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMLine 415");

  // Only a line inside a face, and only while it is new or backed up, can be suspended.
  EXPECT_EXIT(b.Line(b.Vertex(3, 3, 3), b.Vertex(3, 4, 3))->SuspendFaceLink(),
              testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMLine 381");
  inside->SetEditState(CrMElement::kUnchanged);
  EXPECT_EXIT(inside->SuspendFaceLink(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMLine 382");
  inside->SetEditState(CrMElement::kBackedUp);
  partner->SetEditState(CrMElement::kUnchanged);
  EXPECT_EXIT(inside->SuspendFaceLink(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMLine 400");
}

}  // namespace
