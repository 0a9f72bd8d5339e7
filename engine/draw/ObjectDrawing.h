#pragma once
// Drawing the objects of a document. The model knows nothing of GL or the view: every
// object kind has a drawer here, a function that draws an object of that kind in its own
// frame, and the document's pass goes through CrDrawTransformed for each child.
//
// The kinds the engine defines below this layer (groups, guide lines, meshes, bone
// objects) have their drawers built in; a kind defined above it registers its own, as the
// document does when it is made, the way the bone kind registers its maker with the
// object factory. A bone object answers the mesh's kind, so the key asks IsBoneObject
// first.
#include <cstdint>

#include "engine/base/CrMUtils.h"

class CrMObject;
class CrQView;

enum class CrDrawerKey : int32_t {
  kPlain,     // a plain object, and any kind without a drawer of its own: draws nothing
  kGroup,     // its children in order, each in its own frame
  kWire,      // the guide lines
  kMesh,      // CrDrawMesh
  kBone,      // the skeleton shows through its segments, not through a drawer
  kDocument,  // registered by the document
  kCount,
};

// The drawer key of an object: kBone for a bone object, otherwise by its kind.
CrDrawerKey CrDrawerKeyOf(const CrMObject& object);

// Draws the object in its own frame under the current GL modelview; points are the draw
// context (eye, axis point, contour origin, contour step) in that frame, or null.
using CrObjectDrawer = void (*)(CrMObject& object, CrQView* view, const CrVec3* points);

// Installs the drawer of a key, replacing the one before; null draws nothing.
void CrRegisterDrawer(CrDrawerKey key, CrObjectDrawer drawer);
CrObjectDrawer CrDrawerOf(CrDrawerKey key);

// Draws the object in its own frame with the drawer of its key.
void CrDrawObject(CrMObject& object, CrQView* view, const CrVec3* points);
// Draws the object in its parent's frame: the GL modelview is multiplied by the
// transform, and the four points and the view's direction are handed to the drawer in the
// object's own frame; a marked object then draws its marker. Needs a current GL context.
void CrDrawTransformed(CrMObject& object, CrQView* view, const CrVec3* points);
// The local box's edges and corners, and unless the handle switch is set its six outer
// and six inner face handles.
void CrDrawMarker(CrMObject& object, CrQView* view);

// The built-in drawers.
// Every child's transformed draw, in order.
void CrDrawGroup(CrMObject& object, CrQView* view, const CrVec3* points);
// Two passes of the segment sets, the first mirrored across x = 0, then in guide mode kAxisPlane
// the axis cross. Nothing when the view hides guides or the guide switch is 1
// (WireDrawing.cpp).
void CrDrawWire(CrMObject& object, CrQView* view, const CrVec3* points);
// The mesh as the view's pass kind, display mode and the settings' display style ask
// (MeshDrawing.cpp, with its passes in MeshDrawing.h and BandShading.h).
void CrDrawMesh(CrMObject& object, CrQView* view, const CrVec3* points);
// SkeletonDrawing.cpp.
void CrDrawBoneObject(CrMObject& object, CrQView* view, const CrVec3* points);
