#include "engine/model/CrMWireObj.h"

#include "engine/model/CrMNewCopy.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/view/CrQView.h"

namespace {

// The guide mode of an axis view: one plane's lines give way to the axis cross.
constexpr int32_t kAxisViewMode = 10;

void Line(const CrVec3& a, const CrVec3& b) {
  const float fa[3] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
  const float fb[3] = {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.z)};
  CrGlDrawLine(fa, fb);
}

}  // namespace

CrMWireObj::CrMWireObj() {
  kind_ = kCrObjWire;
  const CrVec3 grid = {0.4, 0.7, 0.4};
  const CrVec3 cross = {0.7, 0.2, 0.7};
  Build(0, 100.0, 10, 5, grid, cross);
  colourA_ = grid;
  colourB_ = cross;
  editState_ = 0;
  extraFlag_ = 0;
}

void CrMWireObj::CopyTo(CrMObject* dst) {
  CrMObject::CopyTo(dst);
  CrMWireObj* wire = dynamic_cast<CrMWireObj*>(dst);
  if (!wire) return;
  wire->mode_ = mode_;
  wire->extraFlag_ = extraFlag_;
  wire->count_ = count_;
  wire->boundsMin_ = boundsMin_;
  wire->boundsMax_ = boundsMax_;
  wire->colourA_ = colourA_;
  wire->colourB_ = colourB_;
  wire->subCount_ = subCount_;
  for (int32_t s = 0; s < kSetCount; ++s) {
    wire->starts_[s].Clear();
    wire->ends_[s].Clear();
    for (int32_t i = 0; i < starts_[s].Count(); ++i) {
      if (!wire->starts_[s].AddOrFail(starts_[s][i]) || !wire->ends_[s].AddOrFail(ends_[s][i])) return;
    }
  }
}

CrMObject* CrMWireObj::Clone() {
  // The constructor builds parts of its own and may itself run out of memory.
  CrMWireObj* copy = CrNewCopyOf<CrMWireObj>(*this);
  if (copy) copy->SetEditState(0);
  return copy;
}

void CrMWireObj::GetLocalBox(CrBox* out) {
  out->min = boundsMin_;
  out->max = boundsMax_;
  out->empty = 0;
}

void CrMWireObj::GetParams(int32_t* mode, double* size, int32_t* count, int32_t* subCount, CrVec3* colourA,
                           CrVec3* colourB) {
  *mode = mode_;
  *size = boundsMax_.x - boundsMin_.x;
  *count = count_;
  *subCount = subCount_;
  *colourA = colourA_;
  *colourB = colourB_;
}

bool CrMWireObj::AddSegment(int32_t set, const CrVec3& a, const CrVec3& b) {
  CrMVec3Array& starts = starts_[set - 1];
  CrMVec3Array& ends = ends_[set - 1];
  if (!starts.Add(a)) {
    CrSetNoMemory();
    return false;
  }
  if (!ends.Add(b)) {
    starts.RemoveAt(starts.Count() - 1);  // keep the two arrays of a set in step
    CrSetNoMemory();
    return false;
  }
  return true;
}

void CrMWireObj::Build(int32_t mode, double size, int32_t count, int32_t subCount, const CrVec3& colourA,
                       const CrVec3& colourB) {
  MarkShapeChanged();
  subCount_ = subCount;
  for (int32_t s = 0; s < kSetCount; ++s) {
    starts_[s].Clear();
    ends_[s].Clear();
  }
  const double half = size * 0.5;
  const double height = mode == 1 ? half * 0.5 : size;
  boundsMin_ = {-half, 0.0, -half};
  boundsMax_ = {half, height, half};
  count_ = count;
  mode_ = mode;
  colourA_ = colourA;
  colourB_ = colourB;

  const bool walls = mode == 2;
  for (int32_t i = 0; count > 0 && i <= count; ++i) {
    const double p = -half + size * i / count;
    const double h = height * i / count;
    const bool central = count % 2 == 0 && i == count / 2;
    if (!AddSegment(central ? 3 : 1, {-half, 0.0, p}, {0.0, 0.0, p})) return;
    if (walls) {
      if (!AddSegment(central ? 4 : 1, {-half, h, half}, {0.0, h, half})) return;
      if (!AddSegment(central ? 5 : 2, {-half, 0.0, p}, {-half, height, p})) return;
      if (!AddSegment(central ? 5 : 2, {-half, h, -half}, {-half, h, half})) return;
    }
    if (p < 0.01 * half) {
      if (!AddSegment(central ? 3 : 1, {p, 0.0, -half}, {p, 0.0, half})) return;
      if (walls && !AddSegment(central ? 4 : 1, {p, 0.0, half}, {p, height, half})) return;
    }
  }
  if (mode == 1) return;
  // The edges of the box above the floor on the x <= 0 half; the mirrored pass adds the
  // other half. The floor's own edges are grid lines already.
  const CrVec3 edges[][2] = {
      {{-half, 0.0, -half}, {-half, height, -half}},   {{-half, 0.0, half}, {-half, height, half}},
      {{-half, height, -half}, {0.0, height, -half}},  {{-half, height, half}, {0.0, height, half}},
      {{-half, height, -half}, {-half, height, half}},
  };
  for (const auto& e : edges)
    if (!AddSegment(1, e[0], e[1])) return;
}

void CrMWireObj::DrawSet(int32_t set, bool mirrored) const {
  const CrMVec3Array& starts = starts_[set - 1];
  const CrMVec3Array& ends = ends_[set - 1];
  for (int32_t i = 0; i < starts.Count(); ++i) {
    CrVec3 a = starts[i];
    CrVec3 b = ends[i];
    if (mirrored) {
      a.x = -a.x;
      b.x = -b.x;
    }
    Line(a, b);
  }
}

void CrMWireObj::Draw(CrQView* view, const CrVec3*) {
  if (!view->ShowGuides() || CrGuideSwitch() == 1) return;
  CrGlSetDrawMode(5);
  const int32_t axis = view->GetGuideAxis();
  const bool axisView = view->GetGuideMode() == kAxisViewMode;
  for (int pass = 0; pass < 2; ++pass) {
    const bool mirrored = pass == 0;
    if (mirrored && extraFlag_)
      CrGlColor3f(0.6f, 0.6f, 0.6f);
    else
      CrGlColor3f(static_cast<float>(colourA_.x), static_cast<float>(colourA_.y), static_cast<float>(colourA_.z));
    DrawSet(1, mirrored);
    if (mirrored) DrawSet(2, true);
    if (!(axisView && axis == 2)) DrawSet(3, mirrored);
    if (!(axisView && axis == 3)) DrawSet(4, mirrored);
    if (mirrored && !(axisView && axis == 1)) DrawSet(5, true);
  }
  if (!axisView) return;
  CrGlColor3f(static_cast<float>(colourB_.x), static_cast<float>(colourB_.y), static_cast<float>(colourB_.z));
  const double x0 = boundsMin_.x, y0 = boundsMin_.y, z0 = boundsMin_.z;
  const double x1 = boundsMax_.x, y1 = boundsMax_.y, z1 = boundsMax_.z;
  const double xm = (x0 + x1) * 0.5, ym = (y0 + y1) * 0.5, zm = (z0 + z1) * 0.5;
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
