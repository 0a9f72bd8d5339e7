#pragma once
// The texture-coordinate editor over one mesh: for one material at a time the faces'
// texture coordinates lie in the texture's square, and the user marks coordinate points
// (corners) and coordinate edges (sides), by pick, by rectangle or from the 3D selection,
// then moves, turns, scales, flips, collapses or separates the marked corners. Texture
// cropping cuts a material's picture down to what the selected faces use.
//
// The marks live in the face's flag byte (CrMFace::SetSideMark ... HasCornerMark) and are
// never stored. Side i of a face joins corner i to corner (i + 1) mod 3. Coordinates are
// read through CrMFace::GetTexCoords; a face without them is passed over.
//
// "The faces of a material" are the live faces whose material is that one and whose hidden
// bit is clear, in list order; the marks-from-selection and selection-from-marks passes
// take the hidden ones too, and clearing, extending side marks and quad partners take every
// face of the mesh.
//
// Two element flags keep an element out of the editor: a vertex carrying
// kVertexOutOfUVEditor is never picked, box-marked or marked from the selection; a line
// carrying CrMLine::kNoCurve is never marked from the selection, and one carrying it or
// CrMLine::kQuadDiagonal (a hidden quad diagonal) is never picked or box-marked.
//
// Edits: the operations that change marks or coordinates open an edit step
// (CrMMeshObj::BeginEdit), back a face up right before its first change and stop as soon
// as a backup leaves the error state set. Marks from the selection are set without
// backups (they follow the selection and are rebuilt from it), quad partners are matched
// without backups (the caller's edit has backed the faces up), and the selection pass
// changes only selected bits.
#include <cstdint>

#include "engine/base/CrMGeometry.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// The vertex flag that keeps a vertex's corners out of the editor.
inline constexpr uint32_t kVertexOutOfUVEditor = 0x8;

// A point in texture space.
struct CrUVPoint {
  double u = 0.0;
  double v = 0.0;
};

// What a pick names: corner index or side index of its face.
enum class CrUVPickKind : int32_t { kCorner = 0, kSide = 1 };

struct CrMUVPick {
  CrMFace* face = nullptr;
  CrUVPickKind kind = CrUVPickKind::kCorner;
  int32_t index = 0;
};

// A growable array of picks with the engine arrays' growth rule (capacity 5, doubling).
class CrMUVPickArray : public CrMArray<CrMUVPick> {
 public:
  // Appends {face, kind, index}; false, with nothing appended, when memory runs out.
  bool Add(CrMFace* face, CrUVPickKind kind, int32_t index) { return CrMArray::Add(CrMUVPick{face, kind, index}); }
  using CrMArray::Add;
  // Frees the records; the array starts again from its first capacity.
  void Reset() { Clear(); }
  int32_t GetCount() const { return Count(); }
  CrMUVPick Get(int32_t i) const { return GetAt(i); }
  // Reset, then every record of other in order; false at the first record that could not
  // be added (the records before it stay).
  bool CopyFrom(const CrMUVPickArray& other);
};

// What MarkUVPicks and MarkUVsInRect do to the marks.
enum class CrUVMarkMode : int32_t { kClear = 0, kSet = 1 };
// The axis FlipMarkedUVs mirrors across.
enum class CrUVAxis : int32_t { kU = 0, kV = 1 };

// The counts of MarkUVsInRect's counting form.
struct CrUVRectCounts {
  int32_t markedSides = 0;
  int32_t markedCorners = 0;
  int32_t unmarkedSides = 0;
  int32_t unmarkedCorners = 0;
};

// Out-of-range limits of HasUVOutOfRange, the coincidence tolerance (|du| + |dv|) and the
// step by which SplitCoincidentUVs moves coincident coordinates apart.
inline constexpr double kUVRangeLow = -0.1;
inline constexpr double kUVRangeHigh = 1.1;
inline constexpr double kUVCoincidence = 1e-8;
inline constexpr double kUVSplitStep = 1e-7;

// ---- the mesh and its materials ----
// Per material with a texture to draw, in list order: the faces whose three sides are
// selected get a new material (at the front of the list, copying the first two colours,
// the specular level and the alpha) holding the part of the picture their coordinates
// span, and their coordinates are mapped onto the new picture. A span wider than the
// picture, or one that crosses a whole-number boundary, keeps the whole picture. A
// material whose faces span no pixel is left alone. Opens an edit step when none is open;
// stops at the first failure.
void CropTexturesToSelection(CrMMeshObj& mesh);
// The box of the vertex positions (all, or only the selected ones) each taken through m;
// empty when no vertex counts. The vertices do not move.
void TransformedBounds(CrMMeshObj& mesh, const CrMatrix* m, bool selectedOnly, CrBox* out);
// A visible face of material has a coordinate below kUVRangeLow or above kUVRangeHigh.
bool HasUVOutOfRange(CrMMeshObj& mesh, const CrMShader* material);
// The first live material of the mesh that matches material with colours ignored (same
// texture kind and picture), or null.
CrMShader* FindShaderLike(CrMMeshObj& mesh, const CrMShader* material);

// ---- marks ----
// Clears every mark, then marks the sides whose line is selected and the corners whose
// vertex is selected, on the faces of material (hidden ones too).
void MarkUVsFromSelection(CrMMeshObj& mesh, const CrMShader* material);
// Replaces the 3D selection by the marked elements of the faces of material (hidden ones
// too): a marked side selects its line with its twins, a marked corner its vertex's
// coincident ring.
void SelectFromUVMarks(CrMMeshObj& mesh, const CrMShader* material);
// The corner nearest to p within radius (strictly), else the nearest side; out becomes it
// with everything coincident with it, and *distance its distance. Without a hit neither is
// touched.
void PickUV(CrMMeshObj& mesh, CrUVPoint p, double radius, const CrMShader* material, CrMUVPickArray* out,
            double* distance);
// Appends the picks that coincide with pick: the corners of the same material round the
// coincident ring of its vertex lying within kUVCoincidence of it (the pick included);
// for a side, those of both its ends and then the sides joining two of them on the faces
// of its line and its twins. No memory: recorded, stops.
void CollectCoincidentUVPicks(CrMMeshObj& mesh, const CrMUVPick& pick, CrMUVPickArray* out);
void MarkUVPicks(CrMMeshObj& mesh, const CrMUVPickArray& picks, CrUVMarkMode mode);
// Marks everything coincident with a marked side, over every face.
void ExtendSideMarks(CrMMeshObj& mesh);
void ClearUVMarks(CrMMeshObj& mesh);
// Corners strictly inside the rectangle from low to high, and sides whose ends both are.
// With counts: only counts them (nothing changes, no edit step). Without: sets or clears
// their marks.
void MarkUVsInRect(CrMMeshObj& mesh, CrUVPoint low, CrUVPoint high, const CrMShader* material, CrUVMarkMode mode,
                   CrUVRectCounts* counts);

// ---- marked coordinates ----
// Adds the offset to the corner picks of the list (side picks are passed over).
void OffsetListUVs(CrMMeshObj& mesh, CrUVPoint offset, const CrMUVPickArray& picks);
// The marked corners of the faces of material: moved, turned about centre by angle
// (radians), scaled about centre, set to one point, or mirrored across the line through
// centre along the other axis.
void OffsetShaderUVs(CrMMeshObj& mesh, CrUVPoint offset, const CrMShader* material);
void RotateShaderUVs(CrMMeshObj& mesh, CrUVPoint centre, double angle, const CrMShader* material);
void ScaleShaderUVs(CrMMeshObj& mesh, CrUVPoint centre, double factorU, double factorV, const CrMShader* material);
void SetShaderUVs(CrMMeshObj& mesh, const CrMShader* material, CrUVPoint point);
void FlipMarkedUVs(CrMMeshObj& mesh, CrUVAxis axis, const CrMShader* material, CrUVPoint centre);
// Adds each marked corner's coordinates to *sum and 1 to *count (neither cleared first).
void SumMarkedUVs(CrMMeshObj& mesh, const CrMShader* material, CrUVPoint* sum, int32_t* count);
// For every marked corner, the corners coincident with it move apart: the k-th of them by
// k x kUVSplitStep in u and in v.
void SplitCoincidentUVs(CrMMeshObj& mesh, const CrMShader* material);
// Each visible face of a quad takes its partner's coordinates at their shared corners.
void MatchQuadPartnerUVs(CrMMeshObj& mesh);
