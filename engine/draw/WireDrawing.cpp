// The guide line object's drawer: GL lines of its segment sets and the axis cross.
#include "engine/draw/ObjectDrawing.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMWireObj.h"
#include "engine/view/CrQView.h"

namespace {

void Line(const CrVec3& a, const CrVec3& b) {
  const float fa[3] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
  const float fb[3] = {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.z)};
  CrGlDrawLine(fa, fb);
}

// Draws one set as stored, or reflected in the plane x = 0. The sign changes touch the local
// copies a and b, so the object keeps its own points.
void DrawSet(const CrMWireObj& wire, int32_t set, bool mirrored) {
  const int32_t count = wire.SegmentCount(set);
  for (int32_t i = 0; i < count; ++i) {
    CrVec3 a = wire.SegmentStart(set, i);
    CrVec3 b = wire.SegmentEnd(set, i);
    if (mirrored) {
      a.x = -a.x;
      b.x = -b.x;
    }
    Line(a, b);
  }
}

}  // namespace

void CrDrawWire(CrMObject& object, CrQView* view, const CrVec3*) {
  // The cast is unchecked, so the caller has to pass a CrMWireObj.
  CrMWireObj& wire = static_cast<CrMWireObj&>(object);
  if (!view->ShowGuides() || CrGuideSwitch() == 1) return;
  CrGuideLayout layout = CrGuideLayout::kFloorAndBox;
  int32_t count = 0, subCount = 0;
  double size = 0.0;
  CrVec3 colourA, colourB;
  wire.GetParams(&layout, &size, &count, &subCount, &colourA, &colourB);
  const bool extraFlag = wire.GetExtraFlag();
  // This mode also turns lighting off; with lighting on, GL would take the colours from the
  // material and not from the calls below.
  CrGlSetDrawMode(CrDrawMode::kWireWithDepth);
  const int32_t axis = view->GetGuideAxis();
  const bool axisView = view->GetGuideMode() == CrGuideMode::kAxisPlane;
  // Sets 1, 3 and 4 are drawn in both passes, sets 2 and 5 once, in the mirrored pass. The colour
  // is set anew in each pass, so the grey of the extra flag stays with the mirrored half.
  for (int pass = 0; pass < 2; ++pass) {
    const bool mirrored = pass == 0;
    if (mirrored && extraFlag)
      CrGlColor3f(0.6f, 0.6f, 0.6f);
    else
      CrGlColor3f(static_cast<float>(colourA.x), static_cast<float>(colourA.y), static_cast<float>(colourA.z));
    DrawSet(wire, 1, mirrored);
    if (mirrored) DrawSet(wire, 2, true);
    if (!(axisView && axis == 2)) DrawSet(wire, 3, mirrored);
    if (!(axisView && axis == 3)) DrawSet(wire, 4, mirrored);
    if (mirrored && !(axisView && axis == 1)) DrawSet(wire, 5, true);
  }
  if (!axisView) return;
  CrGlColor3f(static_cast<float>(colourB.x), static_cast<float>(colourB.y), static_cast<float>(colourB.z));
  CrBox box;
  wire.GetLocalBox(&box);
  const double x0 = box.min.x, y0 = box.min.y, z0 = box.min.z;
  const double x1 = box.max.x, y1 = box.max.y, z1 = box.max.z;
  const double xm = (x0 + x1) * 0.5, ym = (y0 + y1) * 0.5, zm = (z0 + z1) * 0.5;
  // Both lines cross in the middle of one box face: x1 for axis 1, y0 for axis 2, z1 for axis 3. A
  // box from (-1, 0, -3) to (1, 2, 3) with axis 1 gets its cross at (1, 1, 0).
  switch (axis) {
    case 1:
      Line({x1, y0, zm}, {x1, y1, zm});
      Line({x1, ym, z0}, {x1, ym, z1});
      break;
    case 2:
      Line({x0, y0, zm}, {x1, y0, zm});
      Line({xm, y0, z0}, {xm, y0, z1});
      break;
    case 3:
      Line({x0, ym, z1}, {x1, ym, z1});
      Line({xm, y0, z1}, {xm, y1, z1});
      break;
    default:  // no axis to cross
      break;
  }
}
