// The trace tool: control lines carried onto a stroke by mode (worked by hand in an
// orthographic and a perspective window), the walk along a chain of control lines, the
// declines that leave everything as it was, the rings that smooth the body after, the
// whole tool through a real view with undo, and running out of memory at every step. Also
// the collectors beside it: ring members on the surface and the yellow lines.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/BodyEditing.h"
#include "engine/bone/BodyTrace.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/track/TrackViewTest.h"

namespace {

using Trace = CrBodyTrace;
using TracePoint = CrTracePoint;
using TraceMode = CrTraceMode;
using TraceMove = CrTraceMove;

const CrVec3 kCyan = {0, 1, 1};
const CrVec3 kYellow = {1, 1, 0};
const CrVec3 kWhite = {1, 1, 1};

void ExpectAt(const CrVec3& got, const CrVec3& want, const char* what, double tolerance = 1e-9) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// Window x = 10 x + 100, y = 100 - 10 y, without perspective divide: the model plane z
// = anything seen straight on, ten pixels a unit.
CrMatrix FlatWindow() {
  CrMatrix m;
  CrMatIdentity(&m);
  m.m[0] = 10;
  m.m[5] = -10;
  m.m[10] = 0;
  m.m[12] = 100;
  m.m[13] = 100;
  m.flag = 1;
  return m;
}

// Window x = 100 + 100 x / (z + 5), y = 100 - 100 y / (z + 5): an eye at z = -5 looking
// along +z.
CrMatrix PerspectiveWindow() {
  CrMatrix m;
  CrMatIdentity(&m);
  m.m[0] = 100;
  m.m[5] = -100;
  m.m[8] = 100;
  m.m[9] = 100;
  m.m[10] = 0;
  m.m[11] = 1;
  m.m[12] = 500;
  m.m[13] = 500;
  m.m[15] = 5;
  return m;
}

Trace StrokeOf(const std::vector<TracePoint>& points, const CrMatrix& window) {
  Trace t;
  t.points = points.data();
  t.count = static_cast<int32_t>(points.size());
  t.toWindow = window;
  return t;
}

CrMatrix Identity() {
  CrMatrix m;
  CrMatIdentity(&m);
  return m;
}

// A bone from A (0, 0, 0) to B (0, 4, 0), B free, and a body mesh whose vertices the case
// adds; Bound() then binds every body vertex to the bone at the parameter param gives it
// (none: an influence without items).
struct TraceBody {
  std::unique_ptr<CharacterBuilder> c;
  CrMBoneObj* bones = nullptr;
  CrMMeshObj* body = nullptr;
  CrMLine* bone = nullptr;
  CrMVertex* head = nullptr;
  CrMVertex* tail = nullptr;

  explicit TraceBody(CrMGroupObj* root) {
    c = std::make_unique<CharacterBuilder>(root);
    bones = c->bones();
    head = c->Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
    tail = c->Joint({0, 4, 0});
    bone = c->Bone(head, tail);
    body = c->Body();
  }
  CrMVertex* At(const CrVec3& p) { return body->NewVertexAt(p); }
  void Bound(const std::function<double(const CrVec3&)>& param) {
    c->MakeBoneRecords();
    const int32_t index = c->BoneIndex(bone);
    c->Bind([&](int32_t, const CrVec3& rest) {
      const double t = param(rest);
      return t < 0 ? CharacterBuilder::Influence({}) : CharacterBuilder::Influence({{index, 1.0, t}});
    });
    bones->NumberBodyVertices();
    body->EndEdit(false);
    bones->EndEdit(false);
  }
  void ClearIds() {
    for (CrMVertex* v : *body->VertexList()) v->SetId(0);
    for (CrMVertex* v : *bones->VertexList()) v->SetId(0);
  }
};

using CrMBoneObjBodyTraceTest = ModelTest;

TEST_F(CrMBoneObjBodyTraceTest, TheLineColourChoosesTheDirectionTheEndMovesOntoTheStroke) {
  // v1 (1, 3, 0.5) on the bone at 0.75: its skinned point is (0, 3, 0); the bone's middle
  // is (0, 2, 0). The stroke is model x = 2 (window x 120 flat, 150 at depth 0.5 in
  // perspective). v0 stands farther from it and stays.
  const std::vector<TracePoint> flat = {{120, 0}, {120, 200}};
  const std::vector<TracePoint> deep = {{150, -1000}, {150, 1000}};
  struct Case {
    const char* what;
    CrVec3 colour;
    bool perspective;
    TraceMode mode;
    CrVec3 want;
  };
  const Case cases[] = {
      // Away from (0, 3, 0) along (1, 0, 0.5): window x moves 10 a unit, s = 1.
      {"white: from the skinned point", kWhite, false, TraceMode::kFromSkinned, {2, 3, 1}},
      {"cyan: along x", kCyan, false, TraceMode::kAlongX, {2, 3, 0.5}},
      // From the middle along (1, 1, 0.5): the window line runs down to the right, s = 1.
      {"yellow: from the middle of an end bone", kYellow, false, TraceMode::kFromBoneMiddle, {2, 4, 1}},
      // At depth 0.5 window x 150 is x = 2.75.
      {"cyan in perspective", kCyan, true, TraceMode::kAlongX, {2.75, 3, 0.5}},
      // 100 (1 + s) / (5.5 + 0.5 s) = 50 gives s = 7/3.
      {"white in perspective", kWhite, true, TraceMode::kFromSkinned, {10.0 / 3, 3, 0.5 + 7.0 / 6}},
  };
  for (const Case& k : cases) {
    CrMGroupObj root;
    TraceBody b(&root);
    CrMVertex* v0 = b.At({0.5, 3, 0});
    CrMVertex* v1 = b.At({1, 3, 0.5});
    CrMLine* line = AddColouredLine(b.body, v0, v1, k.colour);
    b.Bound([](const CrVec3&) { return 0.75; });
    b.ClearIds();
    const Trace trace = StrokeOf(k.perspective ? deep : flat, k.perspective ? PerspectiveWindow() : FlatWindow());
    CrMArray<TraceMove> moved;
    EXPECT_EQ(MoveLineByTrace(*b.bones, b.body, line, 9, Identity(), trace, &moved), k.mode) << k.what;
    ASSERT_FALSE(CrErrorSet()) << k.what;
    ExpectAt(v1->position, k.want, k.what);
    ExpectAt(v0->position, {0.5, 3, 0}, k.what);
    ASSERT_EQ(moved.Count(), 1) << k.what;
    EXPECT_EQ(moved[0].vertex, v1) << k.what;
    ExpectAt(moved[0].from, {1, 3, 0.5}, k.what);
    ExpectAt(moved[0].to, k.want, k.what);
  }
}

TEST_F(CrMBoneObjBodyTraceTest, TheNearestCrossingCountsAndAStrokeThatMissesMovesNothing) {
  // p = (1, 3, 0) along (1, 0, 0): window (110, 70) moving right.
  const CrMatrix window = FlatWindow();
  struct Case {
    const char* what;
    std::vector<TracePoint> points;
    bool crosses;
    double s;
  };
  const Case cases[] = {
      {"nearest of two crossings", {{140, 0}, {140, 100}, {115, 100}, {115, 0}}, true, 0.5},
      {"behind: the body narrows", {{105, 60}, {105, 80}}, true, -0.5},
      {"a corner on the line", {{130, 60}, {125, 70}, {130, 80}}, true, 1.5},
      {"a single point on the line", {{90, 70}}, true, -2},
      {"parallel above", {{0, 60}, {200, 60}}, false, 0},
      {"ends short of the line", {{120, 0}, {120, 69}}, false, 0},
      {"no points", {}, false, 0},
  };
  for (const Case& k : cases) {
    double s = 99;
    EXPECT_EQ(TraceCrossing(StrokeOf(k.points, window), {1, 3, 0}, {1, 0, 0}, &s), k.crosses) << k.what;
    if (k.crosses) {
      EXPECT_NEAR(s, k.s, 1e-12) << k.what;
    }
  }
  // A direction the window shows as a point, or none at all, meets nothing.
  const std::vector<TracePoint> line = {{120, 0}, {120, 200}};
  double s = 99;
  EXPECT_FALSE(TraceCrossing(StrokeOf(line, window), {1, 3, 0}, {0, 0, 1}, &s));
  EXPECT_FALSE(TraceCrossing(StrokeOf(line, window), {1, 3, 0}, {0, 0, 0}, &s));
  // Behind the eye of the perspective window (z below -5) nothing is seen.
  EXPECT_FALSE(TraceCrossing(StrokeOf(line, PerspectiveWindow()), {1, 3, -6}, {1, 0, 0}, &s));

  // In perspective, p = (1, 0, 0) going away from the eye along z shows at window x 120
  // moving left toward the vanishing point at 100: a stroke beyond it has no model point.
  struct DeepCase {
    const char* what;
    double strokeX;
    bool crosses;
    double s;
  };
  const DeepCase deepCases[] = {
      {"short of the vanishing point", 110, true, 5},
      {"toward the eye", 130, true, -5.0 / 3},
      {"beyond the vanishing point", 90, false, 0},
  };
  for (const DeepCase& k : deepCases) {
    const std::vector<TracePoint> stroke = {{k.strokeX, 0}, {k.strokeX, 200}};
    double at = 99;
    EXPECT_EQ(TraceCrossing(StrokeOf(stroke, PerspectiveWindow()), {1, 0, 0}, {0, 0, 1}, &at), k.crosses) << k.what;
    if (k.crosses) {
      EXPECT_NEAR(at, k.s, 1e-12) << k.what;
    }
  }

  // The whole move: a stroke that misses leaves the body and records nothing.
  CrMGroupObj root;
  TraceBody b(&root);
  CrMVertex* v0 = b.At({0.5, 3, 0});
  CrMVertex* v1 = b.At({1, 3, 0});
  CrMLine* l = AddColouredLine(b.body, v0, v1, kCyan);
  b.Bound([](const CrVec3&) { return 0.5; });
  b.ClearIds();
  const std::vector<TracePoint> above = {{0, 10}, {200, 10}};
  CrMArray<TraceMove> moved;
  MoveLineByTrace(*b.bones, b.body, l, 3, Identity(), StrokeOf(above, window), &moved);
  EXPECT_FALSE(CrErrorSet());
  EXPECT_EQ(moved.Count(), 0);
  ExpectAt(v1->position, {1, 3, 0}, "missed");
  EXPECT_EQ(v1->GetEditState(), 0);
}

// A cyan chain c0 - c1 - c2 - c3 up the body's side, a white line on from c3 to c4 and a
// cyan line s0 - s1 apart.
struct Chain {
  CrMVertex* c[5] = {};
  CrMVertex* s[2] = {};
  CrMLine* first = nullptr;
};
Chain BuildChain(TraceBody& b) {
  Chain ch;
  const CrVec3 at[5] = {{0.5, 1, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1.5, 3.5, 0}};
  for (int32_t i = 0; i < 5; ++i) ch.c[i] = b.At(at[i]);
  ch.s[0] = b.At({5, 1, 0});
  ch.s[1] = b.At({5, 2, 0});
  ch.first = AddColouredLine(b.body, ch.c[0], ch.c[1], kCyan);
  AddColouredLine(b.body, ch.c[1], ch.c[2], kCyan);
  AddColouredLine(b.body, ch.c[2], ch.c[3], kCyan);
  AddColouredLine(b.body, ch.c[3], ch.c[4], kWhite);
  AddColouredLine(b.body, ch.s[0], ch.s[1], kCyan);
  return ch;
}

TEST_F(CrMBoneObjBodyTraceTest, TheWalkFollowsTheControlChainOntoASlantedStroke) {
  // The stroke runs from model (2, 0) to (3, 4): at height y it stands at x = 2 + y / 4.
  const std::vector<TracePoint> slant = {{120, 100}, {130, 60}};
  CrMGroupObj root;
  TraceBody b(&root);
  Chain ch = BuildChain(b);
  b.Bound([](const CrVec3&) { return 0.5; });
  b.ClearIds();
  CrMArray<TraceMove> moved;
  MoveLineByTrace(*b.bones, b.body, ch.first, 4, Identity(), StrokeOf(slant, FlatWindow()), &moved);
  ASSERT_FALSE(CrErrorSet());
  ExpectAt(ch.c[0]->position, {0.5, 1, 0}, "kept end");
  ExpectAt(ch.c[1]->position, {2.25, 1, 0}, "c1");
  ExpectAt(ch.c[2]->position, {2.5, 2, 0}, "c2");
  ExpectAt(ch.c[3]->position, {2.75, 3, 0}, "c3");
  ExpectAt(ch.c[4]->position, {1.5, 3.5, 0}, "beyond a white line");
  ExpectAt(ch.s[0]->position, {5, 1, 0}, "apart");
  ExpectAt(ch.s[1]->position, {5, 2, 0}, "apart");
  EXPECT_EQ(moved.Count(), 3);

  // A control vertex held on the mirror plane keeps x = 0, and its move says so.
  {
    CrMGroupObj held;
    TraceBody b3(&held);
    Chain ch3 = BuildChain(b3);
    ch3.c[2]->flags |= CrMVertex::kOnMirrorPlane;
    ch3.c[2]->position.x = 0;
    b3.Bound([](const CrVec3&) { return 0.5; });
    b3.ClearIds();
    CrMArray<TraceMove> held3;
    MoveLineByTrace(*b3.bones, b3.body, ch3.first, 4, Identity(), StrokeOf(slant, FlatWindow()), &held3);
    ASSERT_FALSE(CrErrorSet());
    ExpectAt(ch3.c[2]->position, {0, 2, 0}, "on the mirror plane");
    ExpectAt(ch3.c[3]->position, {2.75, 3, 0}, "beyond it");
    ASSERT_EQ(held3.Count(), 3);
    for (const TraceMove& m : held3) {
      if (m.vertex == ch3.c[2]) ExpectAt(m.to, {0, 2, 0}, "its move");
    }
  }

  // Without the walk only the line's own end moves.
  CrMGroupObj other;
  TraceBody b2(&other);
  Chain ch2 = BuildChain(b2);
  b2.Bound([](const CrVec3&) { return 0.5; });
  b2.ClearIds();
  ch2.c[0]->SetId(4);
  moved.Empty();
  MoveAlongControlLine(*b2.bones, b2.body, ch2.first, 4, false, Identity(), StrokeOf(slant, FlatWindow()),
                       TraceMode::kAlongX, &moved);
  ASSERT_FALSE(CrErrorSet());
  ExpectAt(ch2.c[1]->position, {2.25, 1, 0}, "c1 alone");
  ExpectAt(ch2.c[2]->position, {1, 2, 0}, "c2 stays");
  EXPECT_EQ(moved.Count(), 1);
}

TEST_F(CrMBoneObjBodyTraceTest, AVertexWithoutASkinnedPointDeclinesTheWholeWalk) {
  const std::vector<TracePoint> stroke = {{120, 0}, {120, 200}};
  // A yellow chain y0 - y1 - y2 whose last vertex follows no bone: y1 would move, but the
  // walk is worked out first and nothing moves.
  CrMGroupObj root;
  TraceBody b(&root);
  CrMVertex* y0 = b.At({0.5, 1, 0});
  CrMVertex* y1 = b.At({1, 1, 0});
  CrMVertex* y2 = b.At({1, 2, 0});
  CrMLine* first = AddColouredLine(b.body, y0, y1, kYellow);
  AddColouredLine(b.body, y1, y2, kYellow);
  b.Bound([](const CrVec3& rest) { return rest.y > 1.5 ? -1.0 : 0.25; });
  b.ClearIds();
  CrMArray<TraceMove> moved;
  MoveLineByTrace(*b.bones, b.body, first, 6, Identity(), StrokeOf(stroke, FlatWindow()), &moved);
  EXPECT_EQ(gEngineError.errorState, kCrStateNotice);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  CrClearError();
  ExpectAt(y1->position, {1, 1, 0}, "y1");
  ExpectAt(y2->position, {1, 2, 0}, "y2");
  EXPECT_EQ(y1->GetEditState(), 0);
  EXPECT_EQ(moved.Count(), 0);

  // A joint of the skeleton has no skinned point either; along x it moves.
  CrMLine* arm = b.c->Bone(b.tail, b.c->Joint({1, 4, 0}));
  SetLineColour(arm, 1, 1, 0);
  b.ClearIds();
  MoveLineByTrace(*b.bones, b.bones, arm, 6, Identity(), StrokeOf(stroke, FlatWindow()), &moved);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  CrClearError();
  ExpectAt(arm->endB->position, {1, 4, 0}, "joint");
  SetLineColour(arm, 0, 1, 1);
  b.ClearIds();
  MoveLineByTrace(*b.bones, b.bones, arm, 6, Identity(), StrokeOf(stroke, FlatWindow()), &moved);
  ASSERT_FALSE(CrErrorSet());
  ExpectAt(arm->endB->position, {2, 4, 0}, "joint along x");
  ExpectAt(b.tail->position, {0, 4, 0}, "the bone's head joint");
}

TEST_F(CrMBoneObjBodyTraceTest, RingCountsAndWeights) {
  struct CountCase {
    int32_t points, rings;
  };
  const CountCase counts[] = {{-3, 1}, {0, 1}, {399, 1}, {400, 2}, {999, 4}, {1000, 5}, {100000, 5}};
  for (const CountCase& k : counts) EXPECT_EQ(TraceRingCount(k.points), k.rings) << k.points;
  struct WeightCase {
    int32_t k, rings;
    double weight;
  };
  const WeightCase weights[] = {{1, 1, 0.0}, {1, 5, 0.8}, {2, 5, 0.75}, {3, 5, 2.0 / 3}, {4, 5, 0.5},
                                {5, 5, 0.0}, {6, 5, 0.0}, {0, 5, 0.0},  {1, 2, 0.5}};
  for (const WeightCase& k : weights)
    EXPECT_NEAR(TraceRingWeight(k.k, k.rings), k.weight, 1e-15) << k.k << " of " << k.rings;
}

// Two control vertices c0 and c1 (a cyan line each to an anchor) and a path p1 .. p6 of
// plain lines from c0; q joins c0 and c1; p2 is held on the mirror plane; r, a control
// vertex of another line, hangs off p1.
struct RingBody {
  CrMVertex *c0, *c1, *q, *r;
  CrMVertex* p[7] = {};
};
RingBody BuildRingBody(TraceBody& b) {
  RingBody g;
  g.c0 = b.At({1, 0, 0});
  g.c1 = b.At({1, -1, 0});
  AddColouredLine(b.body, g.c0, b.At({2, 0, 0}), kCyan);
  AddColouredLine(b.body, g.c1, b.At({2, -1, 0}), kCyan);
  g.p[0] = g.c0;
  for (int32_t i = 1; i <= 6; ++i) {
    g.p[i] = b.At({1, double(i), 0});
    AddColouredLine(b.body, g.p[i - 1], g.p[i], kWhite);
  }
  g.p[2]->flags |= CrMVertex::kOnMirrorPlane;
  g.p[2]->position.x = 0;
  g.q = b.At({0.5, -0.5, 0});
  AddColouredLine(b.body, g.c0, g.q, kWhite);
  AddColouredLine(b.body, g.c1, g.q, kWhite);
  g.r = b.At({3, 1, 0});
  AddColouredLine(b.body, g.p[1], g.r, kWhite);
  AddColouredLine(b.body, g.r, b.At({4, 1, 0}), kYellow);
  return g;
}

TEST_F(CrMBoneObjBodyTraceTest, TheBodyFollowsInRingsFallingOffToNothing) {
  const CrVec3 d0 = {1, 2, 0}, d1 = {-1, 0, 2};
  struct Case {
    int32_t points;
    double p[7];  // the share of d0 each path vertex moves by
    double q;     // the share of the mean of d0 and d1 q moves by
  };
  const Case cases[] = {
      {1000, {1, 0.8, 0.6, 0.4, 0.2, 0, 0}, 0.8},
      {5000, {1, 0.8, 0.6, 0.4, 0.2, 0, 0}, 0.8},  // held to five rings
      {600, {1, 2.0 / 3, 1.0 / 3, 0, 0, 0, 0}, 2.0 / 3},
      {10, {1, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& k : cases) {
    CrMGroupObj root;
    TraceBody b(&root);
    RingBody g = BuildRingBody(b);
    b.Bound([](const CrVec3&) { return 0.5; });
    std::vector<CrVec3> start;
    for (CrMVertex* v : g.p) start.push_back(v->position);
    const CrVec3 qStart = g.q->position, rStart = g.r->position, c1Start = g.c1->position;
    // The trace has moved the two control vertices.
    b.body->BeginEdit();
    CrMArray<TraceMove> moved;
    for (auto [v, d] : {std::pair{g.c0, d0}, std::pair{g.c1, d1}}) {
      v->Backup();
      const CrVec3 from = v->position;
      v->SetPosition(CrVecAdd(from, d));
      ASSERT_TRUE(moved.Add({b.body, v, from, v->position}));
    }
    SmoothControlRing(*b.bones, moved, k.points);
    ASSERT_FALSE(CrErrorSet()) << k.points;
    for (int32_t i = 1; i <= 6; ++i) {
      CrVec3 want = CrVecAdd(start[i], CrVecScale(d0, k.p[i]));
      if (i == 2) want.x = 0;  // held on the mirror plane
      ExpectAt(g.p[i]->position, want, ("path " + std::to_string(i) + " of " + std::to_string(k.points)).c_str());
    }
    ExpectAt(g.q->position, CrVecAdd(qStart, CrVecScale(CrVecAdd(d0, d1), 0.5 * k.q)), "between both");
    ExpectAt(g.r->position, rStart, "another control vertex");
    ExpectAt(g.c1->position, CrVecAdd(c1Start, d1), "moved by the trace alone");
  }
}

// The tool through a real view: an orthographic view fitted to the document, the stroke
// given by the pixels of model points.
class TraceViewTest : public TrackViewTest {};

TEST_F(TraceViewTest, TheToolMovesTheSelectedChainAndSmoothsAndUndoPutsEveryVertexBack) {
  TraceBody b(doc_.get());
  Chain ch = BuildChain(b);
  // A plain body vertex beside c2, to be smoothed along with it.
  CrMVertex* side = b.At({0.5, 2, 0});
  AddColouredLine(b.body, ch.c[2], side, kWhite);
  b.Bound([](const CrVec3&) { return 0.5; });
  Show();
  ch.first->flags |= CrMLine::kSelected;
  struct Snapshot {
    CrVec3 position;
    uint32_t flags;
    int32_t lines;
  };
  auto snapshot = [&] {
    std::vector<Snapshot> out;
    for (CrMVertex* v : *b.body->VertexList()) out.push_back({v->position, v->flags, v->lineCount});
    return out;
  };
  const std::vector<Snapshot> before = snapshot();
  CrVec3 lo, hi;
  view_->ProjectToWindowF({2, 0, 0}, &lo);
  view_->ProjectToWindowF({3, 4, 0}, &hi);
  const std::vector<TracePoint> points(1000, TracePoint{lo.x, lo.y});
  std::vector<TracePoint> stroke = points;
  stroke.back() = {hi.x, hi.y};  // a thousand points: five rings
  TraceEditBody(*b.bones, view_.get(), stroke.data(), static_cast<int32_t>(stroke.size()));
  ASSERT_FALSE(CrErrorSet());
  ExpectAt(ch.c[1]->position, {2.25, 1, 0}, "c1", 1e-6);
  ExpectAt(ch.c[2]->position, {2.5, 2, 0}, "c2", 1e-6);
  ExpectAt(ch.c[3]->position, {2.75, 3, 0}, "c3", 1e-6);
  // side is one line from c2 (moved 1.5 along x) and from nothing else: four fifths.
  ExpectAt(side->position, {0.5 + 0.8 * 1.5, 2, 0}, "smoothed", 1e-6);
  // c4 hangs off c3 by a white line: ring 1 of c3's move of 1.75.
  ExpectAt(ch.c[4]->position, {1.5 + 0.8 * 1.75, 3.5, 0}, "beyond the chain", 1e-6);

  ASSERT_TRUE(b.body->CanUndoRedo(0));
  b.body->SwapWithSavedLists(false);
  const std::vector<Snapshot> undone = snapshot();
  ASSERT_EQ(undone.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    ExpectAt(undone[i].position, before[i].position, "undone", 0);
    EXPECT_EQ(undone[i].flags, before[i].flags) << i;
    EXPECT_EQ(undone[i].lines, before[i].lines) << i;
  }
}

TEST_F(TraceViewTest, TheToolDeclinesWithoutASelectedLineOrAFittingBinding) {
  TraceBody b(doc_.get());
  Chain ch = BuildChain(b);
  b.Bound([](const CrVec3&) { return 0.5; });
  Show();
  const std::vector<TracePoint> stroke = {{0, 0}, {80, 80}};
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"nothing selected", [] {}},
      {"body edited since binding",
       [&] {
         ch.first->flags |= CrMLine::kSelected;
         b.At({9, 9, 9});
       }},
  };
  for (const Case& k : cases) {
    k.arrange();
    TraceEditBody(*b.bones, view_.get(), stroke.data(), 2);
    EXPECT_EQ(gEngineError.errorState, kCrStateNotice) << k.what;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << k.what;
    CrClearError();
    ExpectAt(ch.c[1]->position, {1, 1, 0}, k.what);
    EXPECT_EQ(ch.c[1]->GetEditState(), 0) << k.what;
  }
}

TEST_F(CrMBoneObjBodyTraceTest, RunningOutOfMemoryIsRecordedAndUndoGivesTheBodyBack) {
  const std::vector<TracePoint> slant = {{120, 100}, {130, 60}};
  bool succeeded = false;
  int32_t failures = 0;
  for (int32_t n = 0; n < 300 && !succeeded; ++n) {
    CrMGroupObj root;
    TraceBody b(&root);
    Chain ch = BuildChain(b);
    CrMVertex* side = b.At({0.5, 2, 0});
    AddColouredLine(b.body, ch.c[2], side, kWhite);
    b.Bound([](const CrVec3&) { return 0.5; });
    b.ClearIds();
    std::vector<CrVec3> before;
    for (CrMVertex* v : *b.body->VertexList()) before.push_back(v->position);
    CrMArray<TraceMove> moved;
    {
      int32_t calls = 0;
      CrScopedAllocFailure failing([&](std::size_t) { return calls++ == n; });
      MoveLineByTrace(*b.bones, b.body, ch.first, 7, Identity(), StrokeOf(slant, FlatWindow()), &moved);
      if (!CrErrorSet()) SmoothControlRing(*b.bones, moved, 1000);
    }
    if (!CrErrorSet()) {
      succeeded = true;
      ExpectAt(side->position, {0.5 + 0.8 * 1.5, 2, 0}, "smoothed");
      break;
    }
    ++failures;
    EXPECT_TRUE(CrFailed()) << n;
    EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory) << n;
    CrClearError();
    if (b.body->CanUndoRedo(0)) b.body->SwapWithSavedLists(false);
    int32_t i = 0;
    for (CrMVertex* v : *b.body->VertexList()) ExpectAt(v->position, before[i++], "undone", 0);
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GT(failures, 0);
}

TEST_F(CrMBoneObjBodyTraceTest, RingMembersOnTheSurfaceAndTheYellowLinesAreGathered) {
  CrMGroupObj root;
  TraceBody b(&root);
  CrMVertex* f[3] = {b.At({0, 0, 1}), b.At({1, 0, 1}), b.At({0, 1, 1})};
  ASSERT_NE(b.body->NewFaceFromVertices(f[0], f[1], f[2], b.body->ShaderList()->First()), nullptr);
  // A control line drawn apart: its end c stands on f[0], joined in its coincident ring.
  CrMVertex* c = b.At({0, 0, 1});
  CrMVertex* tip = b.At({0, 0, 2});
  CrMLine* yellow = AddColouredLine(b.body, c, tip, kYellow);
  c->JoinRing(f[0]);
  CrMVertex* lone = b.At({5, 5, 5});
  CrMPtrArray<CrMVertex> vertices;
  for (CrMVertex* v : {c, f[1], lone}) ASSERT_TRUE(vertices.Add(v));
  b.ClearIds();
  CanonicalRingVertices(*b.bones, 3, &vertices);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(vertices[0], f[0]);
  EXPECT_EQ(vertices[1], f[1]);
  EXPECT_EQ(vertices[2], lone);
  EXPECT_EQ(f[0]->GetId(), 3);
  EXPECT_EQ(lone->GetId(), 3);
  EXPECT_NE(c->GetId(), 3);

  // A yellow line of the skeleton is not the body's.
  SetLineColour(b.bone, 1, 1, 0);
  CrMVertex* y = b.At({7, 0, 0});
  CrMLine* second = AddColouredLine(b.body, tip, y, kYellow);
  b.ClearIds();
  CrMPtrArray<CrMVertex> ends;
  CrMLine* first = nullptr;
  CollectYellowLines(*b.bones, 8, &ends, &first);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_TRUE(first == yellow || first == second);
  ASSERT_EQ(ends.Count(), 3);  // tip once
  for (CrMVertex* v : {c, tip, y}) {
    EXPECT_NE(ends.IndexOf(v), -1);
    EXPECT_EQ(v->GetId(), 8);
  }
  EXPECT_EQ(b.head->GetId(), 0);
  // Nothing yellow: no line.
  SetLineColour(yellow, 1, 1, 1);
  SetLineColour(second, 1, 1, 1);
  CollectYellowLines(*b.bones, 9, &ends, &first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(ends.Count(), 3);
}

TEST_F(CrMBoneObjBodyTraceTest, TheCornersOfMagentaFacesAreGatheredEachOnce) {
  CrMGroupObj root;
  TraceBody b(&root);
  CrMShader* magenta = b.body->NewShader();
  magenta->diffuseColour[0] = magenta->diffuseColour[2] = 0.9;
  magenta->diffuseColour[1] = 0.1;
  CrMShader* red = b.body->NewShader();
  red->diffuseColour[0] = 0.9;
  red->diffuseColour[1] = red->diffuseColour[2] = 0.1;
  CrMVertex* p[6] = {b.At({0, 0, 0}), b.At({1, 0, 0}), b.At({0, 1, 0}),
                     b.At({1, 1, 0}), b.At({2, 1, 0}), b.At({2, 0, 0})};
  ASSERT_TRUE(b.body->NewFaceFromVertices(p[0], p[1], p[2], magenta));
  ASSERT_TRUE(b.body->NewFaceFromVertices(p[2], p[1], p[3], magenta));
  ASSERT_TRUE(b.body->NewFaceFromVertices(p[3], p[1], p[4], red));
  ASSERT_TRUE(b.body->NewFaceFromVertices(p[4], p[1], p[5], red));
  b.ClearIds();
  p[2]->SetId(5);  // met already
  CrMPtrArray<CrMVertex> out;
  CollectMagentaFaceVertices(*b.bones, 5, &out);
  ASSERT_FALSE(CrErrorSet());
  ASSERT_EQ(out.Count(), 3);
  for (CrMVertex* v : {p[0], p[1], p[3]}) {
    EXPECT_NE(out.IndexOf(v), -1);
    EXPECT_EQ(v->GetId(), 5);
  }
  EXPECT_EQ(out.IndexOf(p[2]), -1);
  EXPECT_EQ(p[4]->GetId(), 0);
  EXPECT_EQ(p[5]->GetId(), 0);

  // Memory running out keeps what was met before.
  for (int32_t n = 0; n < 20; ++n) {
    b.ClearIds();
    CrMPtrArray<CrMVertex> some;
    {
      int32_t calls = 0;
      CrScopedAllocFailure failing([&](std::size_t) { return calls++ == n; });
      CollectMagentaFaceVertices(*b.bones, 6, &some);
    }
    if (!CrErrorSet()) {
      EXPECT_EQ(some.Count(), 4) << n;
      break;
    }
    EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory) << n;
    EXPECT_LT(some.Count(), 4) << n;
    CrClearError();
  }
}

}  // namespace
