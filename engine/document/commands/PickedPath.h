#pragma once
// The picked-path operation: a path of points the user picked in the scene (vertices and
// points on lines of meshes, points in free space, points asking for a mirrored result)
// turned into a change of the model. All on one mesh with each two neighbours sharing a
// face: the mesh is cut along the path. One mesh otherwise, or whenever the settings'
// pathBuildsShape asks for new shape: the path is built into that mesh as joined
// vertices. No mesh: a new mesh holds the path. Several meshes: they are merged into one
// (their top-level objects' copies go to the removed list, so that undo brings them back)
// and the path is built into the merge.
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/PickedPaths.h"

// Answers the mesh cut, changed or made, or null with the failure or notice recorded.
// The path's positions are in document coordinates; when geometry is built (not cut) they
// are rewritten in place into the target mesh's coordinates. A failure after a merge
// leaves the merged copies in place of what was merged; a new or merged mesh that failed
// goes.
CrMMeshObj* ApplyPickedPath(CrMDocObj& doc, CrMPickPathArray* path);

// Joins vertex a of meshA and vertex b of meshB by a line (a two-point picked path) and
// closes the loops of border lines the line closes. Null, changing nothing, when both
// are of one mesh and already joined (or the same vertex); else the mesh that holds the
// line, or null with the failure recorded.
CrMMeshObj* JoinPickedVertices(CrMDocObj& doc, CrMMeshObj* meshA, CrMMeshObj* meshB, CrMVertex* a, CrMVertex* b);
