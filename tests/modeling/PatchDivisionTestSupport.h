#pragma once
// Shared helpers of the curved-patch tests: running a division over chosen faces and
// lines (the line pass, then the face pass), and counting what it left.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/CrError.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/division/CurvedPatches.h"

namespace patch_division {

struct Options {
  double spacing = -1.0;
  // Bring the corner normals up to date first, as the division commands do.
  bool updateNormals = true;
  const CrMPtrArray<CrMVertex>* cornerMarks = nullptr;
};

struct Result {
  bool ran = false;
  std::vector<CrMFace*> newFaces;
  std::vector<CrMLine*> newLines;
};

// Divides the listed faces' sides and the listed lines into n pieces and rebuilds the
// faces beside them, inside the open edit step. ran is false when the division was
// refused; a failure is left in the error state.
inline Result Divide(CrMMeshObj* mesh, int32_t n, const std::vector<CrMFace*>& faces,
                     const std::vector<CrMLine*>& lines, const Options& options = {}) {
  Result result;
  CrMPtrArray<CrMFace> faceList;
  CrMPtrArray<CrMLine> lineList;
  for (CrMFace* f : faces) faceList.Add(f);
  for (CrMLine* l : lines) lineList.Add(l);
  CrPatchDivision division;
  division.spacing = options.spacing;
  division.cornerMarks = options.cornerMarks;
  if (!CanDivideElements(*mesh, division, n, &faceList, &lineList)) return result;
  result.ran = true;
  if (options.updateNormals) mesh->UpdateCornerNormals();
  CrMPtrArray<CrMFace> toDivide, newFaces;
  CrMPtrArray<CrMLine> newLines;
  int32_t mark = 0;
  DivideLinesOfElements(*mesh, division, n, &faceList, &lineList, &toDivide, &mark, &newLines);
  if (CrErrorSet()) {
    ReleaseDivisionPoints(*mesh, division);
    return result;
  }
  DivideFaces(*mesh, division, &toDivide, mark, &newFaces, &newLines);
  for (CrMFace* f : newFaces) result.newFaces.push_back(f);
  for (CrMLine* l : newLines) result.newLines.push_back(l);
  return result;
}

inline int CountHiddenDiagonals(const CrMMeshObj* mesh) {
  int n = 0;
  for (const CrMElement* e = mesh->LineList()->First(); e; e = e->next)
    if (static_cast<const CrMLine*>(e)->flags & CrMLine::kQuadDiagonal) ++n;
  return n;
}

}  // namespace patch_division
