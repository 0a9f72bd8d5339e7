// Drawing the document: its children part by part, the mirrored half of a mirrored
// document, the translucent faces the children deferred, and the marks the view draws
// over objects.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentDrawing.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/Characters.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/view/CrQView.h"

namespace {

// x scaled by -1: the mirror plane x = 0.
CrMatrix MirrorMatrix() {
  CrMatrix m;
  CrMatIdentity(&m);
  m.m[0] = -1.0;
  return m;
}

// The second, third and fourth colours of the settings and their colour mode, kept while
// a pass draws in other colours.
struct ColourSet {
  int32_t colours[3][3];
  int32_t mode;

  static ColourSet Take(const CrSettings& s) {
    ColourSet set;
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) set.colours[i][c] = s.colours[1 + i][c];
    set.mode = s.colourMode;
    return set;
  }
  void PutBack(CrSettings* s) const {
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) s->colours[1 + i][c] = colours[i][c];
    s->colourMode = mode;
  }
};

// The second to fourth colours all become colour number `source` (0-based).
void PaintColourSet(CrSettings* s, int32_t source) {
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) s->colours[1 + i][c] = s->colours[source][c];
}

// One object's placement for the sorted pass: the matrix GL draws it with, and its
// inverse, which carries the draw context's points into the object's frame.
struct PassMatrix {
  CrMatrix toDocument;
  CrMatrix fromDocument;
};

// Farther first. Of equal depths the sort keeps the order in which the faces were
// deferred, and a depth that is no number counts as nearest, so that the order is a strict
// weak ordering whatever the depths hold.
bool DeeperFirst(const CrQDeferredFace& a, const CrQDeferredFace& b) {
  const double da = std::isnan(a.depth) ? -INFINITY : a.depth;
  const double db = std::isnan(b.depth) ? -INFINITY : b.depth;
  return da > db;
}

bool AppendMark(CrMSegmentArray* marks, const CrMSegment& mark) {
  if (marks->Add(mark)) return true;
  if (!CrFailed()) CrSetNoMemory();
  return false;
}

}  // namespace

static void DrawMirroredHalf(CrMDocObj& doc, CrQView* view, const CrVec3* points);

void RegisterDocumentDrawer() {
  CrRegisterDrawer(CrDrawerKey::kDocument, [](CrMObject& object, CrQView* view, const CrVec3* points) {
    Draw(static_cast<CrMDocObj&>(object), view, points);
  });
}

void Draw(CrMDocObj& doc, CrQView* view, const CrVec3* points) {
  CrSettings* settings = gEngine.settings;
  CrQView* deferred = view;

  ColourSet editColours = {};
  const bool editMode = doc.GetModeByte() != 0 && settings;
  if (editMode) {
    editColours = ColourSet::Take(*settings);
    PaintColourSet(settings, 6);
  }
  if (settings) settings->mirroredPass = 0;
  if (deferred) {
    deferred->SetMirrorEditNotice(doc.GetModeByte() != 0);
    deferred->ClearSortedFaces();
  }

  DrawChildren(doc, view, points);
  if (editMode) editColours.PutBack(settings);

  if (!CrErrorSet() && doc.GetMirrorFlag() && doc.GetDrawMirrored()) {
    DrawMirroredHalf(doc, view, points);
    if (!CrErrorSet()) DrawSkeletons(doc, view);
    return;
  }
  DrawSorted(doc, view, points);
  if (deferred) deferred->ClearSortedFaces();
  if (!CrErrorSet()) DrawSkeletons(doc, view);
}

// The children again through the mirror matrix, for the other half of a mirrored document.
static void DrawMirroredHalf(CrMDocObj& doc, CrQView* view, const CrVec3* points) {
  CrSettings* settings = gEngine.settings;
  CrQView* deferred = view;

  ColourSet kept = {};
  if (settings) {
    kept = ColourSet::Take(*settings);
    PaintColourSet(settings, 4);
    settings->colourMode = 0;
    settings->mirroredPass = 1;
  }

  const CrMatrix mirror = MirrorMatrix();
  // The draw context's points as the mirrored children see them.
  CrVec3 mirrored[4];
  if (points)
    for (int i = 0; i < 4; ++i) CrTransformPoint(&mirror, &points[i], &mirrored[i]);
  CrGlSetMatrixMode(0);
  glPushMatrix();
  CrGlMultModelview(mirror.m);

  DrawChildren(doc, view, points ? mirrored : nullptr);
  CrGlSetMatrixMode(0);
  glPopMatrix();
  if (!CrErrorSet() && deferred) {
    // Both passes deferred the same faces: the second half of the list is the mirrored
    // pass's.
    CrQDeferredFaceList* list = deferred->GetSortedFaces();
    for (int32_t i = list->Count() / 2; i < list->Count(); ++i) (*list)[i].flip = 1;
    DrawSorted(doc, view, points);
    deferred->ClearSortedFaces();
  }

  if (settings) {
    kept.PutBack(settings);
    settings->mirroredPass = 0;
  }
}

void DrawChildren(CrMDocObj& doc, CrQView* view, const CrVec3* points) {
  for (int32_t i = 0; i < doc.GetChildCount(); ++i) {
    CrMObject* child = doc.GetChild(i);
    const bool first = i == 0;
    if (!first && !IsObjectPartShown(doc, child)) continue;
    // A part that is shown but cannot be edited is drawn greyed out.
    const bool greyed = !first && !IsObjectPartShownAndEnabled(doc, child) && gEngine.settings;
    if (greyed) gEngine.settings->SaveColourSet();
    CrDrawTransformed(*child, view, points);
    if (greyed) gEngine.settings->RestoreColourSet();
    if (CrErrorSet()) return;
  }
}

void DrawSorted(CrMDocObj& doc, CrQView* view, const CrVec3* vectors) {
  CrQView* deferred = view;
  if (!deferred || view->GetDisplayMode() == CrDisplayMode::kWire) return;
  CrQDeferredFaceList* list = deferred->GetSortedFaces();
  if (list->Count() == 0) return;
  const bool mirrored = doc.GetMirrorFlag() && doc.GetDrawMirrored();
  const CrMatrix mirror = MirrorMatrix();

  // Each run of records of one object gets a number and the placement it is drawn with
  // (two in a mirrored document: as it stands and mirrored).
  CrMArray<PassMatrix> matrices;
  int32_t revision = 0;
  int32_t number = 0;
  CrMMeshObj* previous = nullptr;
  for (const CrQDeferredFace& record : *list) {
    if (record.object == previous) continue;
    previous = record.object;
    record.object->SetId(number++);
    record.object->TouchRevision();
    revision = std::max(revision, record.object->GetRevision());
    PassMatrix placement;
    GetObjectDocTransform(doc, record.object, &placement.toDocument, &placement.fromDocument);
    if (!matrices.Add(placement)) {
      if (!CrFailed()) CrSetNoMemory();
      return;
    }
    if (mirrored) {
      PassMatrix flipped;
      CrMatMultiply(&mirror, &placement.toDocument, &flipped.toDocument);
      CrMatMultiply(&placement.fromDocument, &mirror, &flipped.fromDocument);
      if (!matrices.Add(flipped)) {
        if (!CrFailed()) CrSetNoMemory();
        return;
      }
    }
  }

  std::stable_sort(list->begin(), list->end(), DeeperFirst);

  const CrDisplayMode displayMode = view->GetDisplayMode();
  CrGlSetShadeModel(displayMode == CrDisplayMode::kSmooth || displayMode == CrDisplayMode::kSmoothFacesOnly ? 1 : 0);
  CrGlSetDrawMode(CrDrawMode::kShaded);
  CrGlSetMatrixMode(0);
  glPushMatrix();
  CrVec3 local[4] = {};
  const CrVec3* carried = vectors ? local : nullptr;

  previous = nullptr;
  int32_t previousFlip = -1;
  for (const CrQDeferredFace& record : *list) {
    if (CrErrorSet()) break;
    const bool newObject = record.object != previous;
    const bool newMatrix = newObject || (mirrored && record.flip != previousFlip);
    if (newObject && record.object->GetRevision() < revision) record.object->SetRevision(revision);
    if (newMatrix) {
      const int32_t index = mirrored ? record.object->GetId() * 2 + (record.flip ? 1 : 0) : record.object->GetId();
      const PassMatrix& placement = matrices[index];
      CrGlSetMatrixMode(0);
      glPopMatrix();
      glPushMatrix();
      CrGlMultModelview(placement.toDocument.m);
      if (vectors)
        for (int i = 0; i < 4; ++i) CrTransformPoint(&placement.fromDocument, &vectors[i], &local[i]);
    }
    previous = record.object;
    previousFlip = record.flip;
    deferred->DrawSortedFace(doc.Scene(), record, record.flip, revision, carried);
  }

  CrGlEnableTexture2D(false);
  CrGlSetMatrixMode(0);
  glPopMatrix();
}

// ---- marks ----

void AppendMarks(CrMDocObj& doc, CrMSegmentArray* marks, const CrMatrix* matrix, CrQView* view) {
  CrQView* marksView = view;
  if (!marksView) return;
  CrMatrix own, m;
  doc.GetTransform(&own);
  CrMatMultiply(matrix, &own, &m);
  const bool mirroredToo =
      doc.GetMirrorFlag() && marksView->GetMarkMode() == CrMarkMode::kMarkedObjects && marksView->GetMarkSide() != 1;
  const CrMatrix mirror = MirrorMatrix();
  CrMatrix mirrored;
  CrMatMultiply(&m, &mirror, &mirrored);

  CollectBoxMarks(doc, marks, &m, view);
  if (CrErrorSet()) return;
  if (mirroredToo) {
    CollectBoxMarks(doc, marks, &mirrored, view);
    if (CrErrorSet()) return;
  }
  CollectOriginMarks(doc, marks, &m, view);
  if (CrErrorSet()) return;
  if (mirroredToo) {
    CollectOriginMarks(doc, marks, &mirrored, view);
    if (CrErrorSet()) return;
  }
  if (gEngine.settings && gEngine.settings->axisMarks != 0) AppendAxisMarks(doc, marks, &m, view);
}

void CollectBoxMarks(CrMDocObj& doc, CrMSegmentArray* marks, const CrMatrix* matrix, CrQView* view) {
  CrQView* marksView = view;
  if (!marksView || marksView->GetMarkMode() != CrMarkMode::kMarkedObjects) return;
  for (CrMObject* child : doc.Children()) {
    if (!child->IsMarked()) continue;
    child->AppendBoxMarks(marks, matrix, 0);
    if (CrErrorSet()) return;
  }
}

void CollectOriginMarks(CrMDocObj& doc, CrMSegmentArray* marks, const CrMatrix* matrix, CrQView* view) {
  CrQView* marksView = view;
  if (!marksView) return;
  const bool markedOnly = marksView->GetMarkMode() == CrMarkMode::kMarkedObjects;
  for (CrMObject* child : doc.Children()) {
    if (!IsObjectPartShownAndEnabled(doc, child)) continue;
    if (markedOnly && !child->IsMarked()) continue;
    child->AppendOriginMark(marks, matrix, 0);
    if (CrErrorSet()) return;
  }
}

void AppendAxisMarks(CrMDocObj& doc, CrMSegmentArray* marks, const CrMatrix* matrix, CrQView* view) {
  CrQView* marksView = view;
  if (!marksView) return;
  double size = marksView->GetMarkScale() * 30.0;
  if (marksView->GetMarkZoom() != 0) size *= marksView->GetMarkZoom();
  const double arm = size + 0.2 * size;
  const CrVec3 origin = {0.0, 0.0, 0.0};
  const CrVec3 lineEnds[3] = {{size, 0.0, 0.0}, {0.0, size, 0.0}, {0.0, 0.0, size}};
  const CrVec3 labels[3] = {{arm, 0.0, 0.0}, {0.0, arm, 0.0}, {0.0, 0.0, arm}};
  for (int axis = 0; axis < 3; ++axis) {
    CrMSegment line;
    CrTransformPoint(matrix, &origin, &line.a);
    CrTransformPoint(matrix, &lineEnds[axis], &line.b);
    line.code = 24 + axis;
    if (!AppendMark(marks, line)) return;
  }
  for (int axis = 0; axis < 3; ++axis) {
    CrMSegment label;
    CrTransformPoint(matrix, &labels[axis], &label.a);
    label.b = label.a;
    label.code = 27 + axis;
    if (!AppendMark(marks, label)) return;
  }
}

void ClearDrawMirrored(CrMDocObj& doc) { doc.SetDrawMirrored(0); }
