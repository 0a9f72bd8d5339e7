#pragma once
// The smooth surface as elements: the mesh's smooth surface, built with a number of
// subdivision steps, replaces its vertices, lines and faces inside one edit step, so
// that undo takes the whole conversion back.
#include <cstdint>

#include "engine/model/CrMMeshObj.h"

class CrMMetaSurf;

// Inside an open edit step: tidies twin lines, deletes lines without faces (and the ends
// they leave without lines), builds the surface with levels steps keeping origins and
// replaces the elements by its result (ConvertSurfaceToElements). Stops at the first
// failure; out of memory part-way leaves the elements made so far beside the old ones.
void ConvertSmoothSurface(CrMMeshObj& mesh, int32_t levels);
// With the smooth display on and levels above 0: opens an edit step, converts and
// chooses the corner normals anew; the step stays open, so undo takes it back.
void ApplySmoothSurface(CrMMeshObj& mesh, int32_t levels);
// With the smooth display on: swaps the open step back to the elements before the
// conversion and closes it, discarding the conversion.
void RevertSmoothSurface(CrMMeshObj& mesh);
// The result level of a build that kept its origins becomes the mesh's elements: a
// vertex per point with edges, a line per edge, two triangles and a hidden diagonal per
// quad; each new element takes the attributes of the element it descends from; then the
// old elements are backed up and removed. The work level's blocks serve the conversion's
// own tables and go back with them, the surface's points and origins once the vertices
// and lines are made: only emptying or freeing its levels may follow.
void ConvertSurfaceToElements(CrMMeshObj& mesh, CrMMetaSurf* surface);
// Backs up and removes the faces, lines and vertices from the given ones to the ends of
// their lists.
void RemoveElementsFrom(CrMMeshObj& mesh, CrMFace* firstFace, CrMLine* firstLine, CrMVertex* firstVertex);
