#pragma once
// Drawing the document: its children part by part, the mirrored half, the deferred
// translucent faces farthest first, and the marks the view draws over objects. It stays in
// the document's folder because it walks the document's parts and mirror settings, and the
// drawing layer lies below the document.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

// Draws the children part by part, then, in a mirrored document, the mirrored half, and
// last the translucent faces the children deferred, farthest first. In mirror-edit mode
// the second to fourth colours of the settings are the seventh while the children draw.
void Draw(CrMDocObj& doc, CrQView* view, const CrVec3* points);
// Installs the document's drawer with the drawing layer (engine/draw/ObjectDrawing.h),
// so that a document drawn as an object draws through Draw. Every document does so
// when it is made.
void RegisterDocumentDrawer();
// Child 0 always, the other children when their part is shown; a shown part that is not
// enabled is drawn in the greyed colour set. Stops at a failure.
void DrawChildren(CrMDocObj& doc, CrQView* view, const CrVec3* points);
// Draws the view's deferred faces farthest first (of equal depths the one deferred
// first), each under its object's document transform, the mirrored records under the
// mirrored one. Nothing in display mode 0 or with no record. The list is left sorted.
void DrawSorted(CrMDocObj& doc, CrQView* view, const CrVec3* vectors);
// The marks the view draws over objects, carried by matrix and the document's own
// transform: box marks of the marked children (mark mode 2), origin marks (modes 0, 2
// and 3), both again mirrored when the document is mirrored and the view wants the
// mirrored side, and with the settings' axis-mark switch on the axis marks.
void AppendMarks(CrMDocObj& doc, CrMSegmentArray* marks, const CrMatrix* matrix, CrQView* view);
void CollectBoxMarks(CrMDocObj& doc, CrMSegmentArray* marks, const CrMatrix* matrix, CrQView* view);
void CollectOriginMarks(CrMDocObj& doc, CrMSegmentArray* marks, const CrMatrix* matrix, CrQView* view);
// Three axis lines of length size = view scale x 30 (times the zoom when not 0) from the
// origin along x, y and z (codes 24, 25, 26) and three points at 1.2 x size on them
// where the axis letters go (codes 27, 28, 29).
void AppendAxisMarks(CrMDocObj& doc, CrMSegmentArray* marks, const CrMatrix* matrix, CrQView* view);
// The next frame is drawn without its mirrored half.
void ClearDrawMirrored(CrMDocObj& doc);
