#pragma once
// Selection marks and element collection: selecting, deselecting and toggling element
// sets, the selection filters (twin, border, loose, sharp lines), turning the selection
// into arrays of faces, lines and vertices, growing such sets by a step, and backing a
// set up with its neighbourhood before an edit.
//
// The selected bit lives on vertices and lines. A face is selected for collection when
// its three lines are. Selection changes are not part of any edit step; the mesh keeps
// the cached answers and the consistency passes (CrMMeshObj.h).
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

enum class CollectMode : int32_t {
  kSelected = 0,  // the selected elements as they are
  kGrown = 1,     // grown by one step: the lines and vertices round the selection
  // What a division of the selection works on: the selected faces, and the selected lines
  // that are no side of a selected face (vertices are not collected).
  kFacesAndLines = 3,
};

void SelectTwinLines(CrMMeshObj& mesh);
void SelectBorderLines(CrMMeshObj& mesh);
void SelectLooseLines(CrMMeshObj& mesh);
// Sharp lines (without kNotCrease) and sharp vertices.
void SelectSharpElements(CrMMeshObj& mesh);
void SelectSharpAngleLines(CrMMeshObj& mesh, double threshold);
// Lines and vertices whose crease level is neither 0 nor 255.
void SelectPartialLevelElements(CrMMeshObj& mesh);
// Any array may be null. Faces select (deselect) their three lines, lines their ends;
// then the selection passes run.
void SelectOnly(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                const CrMPtrArray<CrMVertex>* vertices);
void SelectElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                    const CrMPtrArray<CrMVertex>* vertices);
void DeselectElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                      const CrMPtrArray<CrMVertex>* vertices);
// Deselects when more of the given elements are selected than not, else selects.
void ToggleElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                    const CrMPtrArray<CrMVertex>* vertices);
void InvertSelection(CrMMeshObj& mesh);
// SelectOnly with the stored face list.
void SelectStoredFaces(CrMMeshObj& mesh);
// From face (carrying oldMark) over every face sharing a corner: faces carrying oldMark
// take newMark and spread it; faces with a lower mark take newMark without spreading.
// Each face that takes newMark is appended.
void FloodFaceMark(CrMMeshObj& mesh, CrMFace* face, int32_t oldMark, int32_t newMark, CrMPtrArray<CrMFace>* out);
// The faces of in and, once each, every face sharing a corner with one of them.
void GrowFaceSet(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* in, CrMPtrArray<CrMFace>* out);
// The selection as arrays (each output may be null), in list order for kSelected.
void CollectSelected(CrMMeshObj& mesh, CollectMode mode, CrMPtrArray<CrMFace>* faces, CrMPtrArray<CrMLine>* lines,
                     CrMPtrArray<CrMVertex>* vertices);
// One selected vertex of each coincident ring with a selected member.
void CollectSelectedVertexRings(CrMMeshObj& mesh, CrMPtrArray<CrMVertex>* out);
// Every face whose three lines are in the set.
void CollectFacesOfLines(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>* lines, CrMPtrArray<CrMFace>* out);
// Round every member of v's ring: the lines (with their twins) and the far ends (with
// their rings) not yet carrying mark take it and are appended. Answers the error state.
int32_t CollectAroundVertex(CrMMeshObj& mesh, int32_t mark, CrMVertex* v, CrMPtrArray<CrMLine>* lines,
                            CrMPtrArray<CrMVertex>* vertices);
// The lines and vertices given, the lines round the lines' ends and the vertices round
// the vertices.
void GrowLinesAndVertices(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>* lines, const CrMPtrArray<CrMVertex>* vertices,
                          CrMPtrArray<CrMLine>* linesOut, CrMPtrArray<CrMVertex>* verticesOut);
// Backs up the elements and the stars of their rings' vertices (TouchRingStars).
void BackUpNeighbourhoods(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                          const CrMPtrArray<CrMVertex>* vertices);
void BackUpSelectionNeighbourhood(CrMMeshObj& mesh);
// Opens the edit step and backs up the given elements alone; answers the error state.
int32_t BackUpElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                       const CrMPtrArray<CrMVertex>* vertices);
void CollectAll(CrMMeshObj& mesh, CrMPtrArray<CrMFace>* faces, CrMPtrArray<CrMLine>* lines,
                CrMPtrArray<CrMVertex>* vertices);
void BackUpAllNeighbourhoods(CrMMeshObj& mesh);
// The centre of the box round the selected vertices ((min + max) / 2 on each axis); the
// origin when no vertex is selected.
CrVec3 SelectedVertexBoxCentre(const CrMMeshObj& mesh);
