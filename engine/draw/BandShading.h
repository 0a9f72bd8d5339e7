#pragma once
// The outline rendering of display mode 6: faces in a few flat tones (bands) chosen by
// the light, and silhouette and crease lines as screen-facing quads of a pixel width.
// The mesh's own passes are SetupBandShading, DrawBandShadedFaces and DrawOutlines; the
// pieces below are what they (and the smooth surface's) are made of.
#include <cstdint>

#include "engine/base/CrMUtils.h"

class CrMFace;
class CrMMeshObj;
class CrMShader;
class CrQView;

// How the band factors move a face's base colour: added to it or multiplied into it.
enum class CrBandFactorUse : int32_t { kMultiply = 0, kAdd = 1 };

// The band parameters, process-wide: rewritten by SetupBandShading before each banded
// drawing and read by everything that draws bands afterwards.
struct CrBandParameters {
  float thresholds[3];        // T0 <= T1 <= T2 on light . normal
  float factors[4];           // one per band, darkest first
  CrBandFactorUse factorUse;  // added with the view's band switch on and a face mode of 1 or more
  float intensity;            // the view's first applied light intensity; 35 moves nothing
};
const CrBandParameters& CrGetBandParameters();

// The passes of display mode 6 over a mesh, points being the draw context in its frame
// (eye, axis point, ...) or null. SetupBandShading takes the band parameters from the
// view; DrawBandShadedFaces draws the faces in a few flat tones (translucent ones go to
// the view's deferred list); DrawOutlines draws the silhouette and crease lines as
// screen-facing quads, and nothing without points.
void SetupBandShading(CrQView* view);
void DrawBandShadedFaces(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);
void DrawOutlines(CrMMeshObj& mesh, CrQView* view, const CrVec3* points);

// Out = b + t (a - b).
void CrLerpPoint3d(const CrVec3& a, const CrVec3& b, double t, CrVec3* out);
// The point at (w - w0) / (w1 - w0) from p0 to p1 and, when the uv pointers are set, the
// u, v pair at the same place.
void CrLerpPointUv(const CrVec3& p0, const CrVec3& p1, double w0, double w1, double w, CrVec3* out, const float* uv0,
                   const float* uv1, float* outUv);

// 0 below T0, 3 above T2, 1 up to T1, otherwise 2.
int32_t CrBandOfValue(double d);
// One GL_POLYGON of the n points in the colour of band b: the shader's dark or bright
// band colour for bands 0 and 3 when it carries band colours, otherwise the base colour
// moved by the band's factor. uv holds n pairs when hasUv.
void CrBandColor(int32_t n, const CrVec3* points, bool hasUv, const float* uv, int32_t band, const float base[4],
                 const CrMShader* shader);
// Splits a polygon of 3 or 4 corners where light . normal crosses the thresholds and
// draws each band's piece. Other corner counts draw nothing.
void CrDrawBandShadedPolygon(int32_t n, const CrVec3* points, const CrVec3* normals, bool hasUv, const float* uv,
                             const CrVec3& light, const CrMShader* shader, const float base[4]);
// One deferred translucent face in display mode 6; points is the draw context (eye
// first) in the face's frame, or null.
void CrDrawBandShadedSortedFace(CrQView* view, CrMFace* face, int32_t flip, const CrVec3* points);

// A screen-facing quad along one line from ends[0] to ends[1]: corners 0 and 1 at the first end, 2 and 3 at the
// second; the line's unit direction from the second end to the first; its unit direction
// on the screen.
struct CrOutlineQuad {
  CrVec3 ends[2];
  CrVec3 corners[4];
  CrVec3 reversed;
  double screen[2];
};
// Builds the quad of the segment seen from eye through the window transform, width the
// line's width byte, half for border and crease lines, pen the mesh's outline pen. False
// when the segment is shorter than 0.1 pixel on the screen or an end lies behind the eye.
bool CrBuildOutlineQuad(const CrVec3& eye, const CrVec3 segment[2], double width, const CrMatrix& window, bool half,
                        CrOutlineQuad* out, int32_t pen);
// Joins two quads that meet at vertex: nearly parallel ones share the midpoints of their
// touching corners; others share their inner corners and, when they turn by 60 degrees or
// more and the outline value is below 2, the outer gap is filled in the colour.
void CrJoinOutlineQuads(const float colour[3], CrOutlineQuad* pair[2], const CrVec3& vertex, int32_t outlineValue);
// The ends of a drawn outline quad: as built, or with square caps of half its width
// beyond each end.
enum class CrOutlineQuadEnds : int32_t { kPlain = 0, kSquareCaps = 1 };
// Draws the quad in the colour.
void CrDrawOutlineQuad(const float colour[3], CrOutlineQuadEnds ends, const CrOutlineQuad& quad);

// Where the outline pass looks from: the window transform of the current GL matrices
// (which hold the object's transform and, in the mirrored pass, the mirror, so points of
// the object project straight to the window), the view's projection kind, the eye in the
// object's frame and, for an orthographic view, the unit direction towards the eye that
// every edge sees.
struct CrOutlineView {
  CrMatrix window;
  int32_t projection;
  CrVec3 eye;
  CrVec3 towardEye;
};

// The edges the outline pass draws: the mesh's lines or its smooth surface's edges. They
// say which edges are outlined and how, where outlined edges meet, and in which colour
// each is drawn; the pass owns the state, the quads and the kinds.
class CrOutlineEdges {
 public:
  // For each edge i: quads[i] and kinds[i], the edge's outline kind (0 not outlined).
  virtual void Build(const CrOutlineView& from, CrOutlineQuad* quads, int8_t* kinds) = 0;
  // Joins the quads where outlined edges meet.
  virtual void Join(CrOutlineQuad* quads, const int8_t* kinds, int32_t outlineValue) = 0;
  // Draws the quad of each outlined edge.
  virtual void Draw(const CrOutlineQuad* quads, const int8_t* kinds) = 0;

 protected:
  ~CrOutlineEdges() = default;
};

// The outline pass of display mode 6 over count edges, points being the draw context (eye,
// axis point) in the object's frame: unlit, untextured, without polygon offset, the
// edges' quads built, joined and drawn; then lines one pixel wide, polygon offset and
// lighting on again. No memory for the quads records the failure and draws nothing.
void CrDrawOutlinePass(CrQView* view, const CrVec3* points, int32_t count, CrOutlineEdges& edges);
