#pragma once
// Line collapse and vertex merge: shrinking a mesh by collapsing a line so that its ends
// become one vertex, merging two vertices, and the touches that put a collapse's
// neighbourhood into the open edit step before it changes. Every function here runs
// inside an edit step the caller opened.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

// These run inside an edit step the caller opened, after the touch that covers them
// (TouchForCollapse before CollapseLine). The touches answer the error state.
int32_t TouchVertexStar(CrMMeshObj& mesh, CrMVertex* v);
int32_t TouchRingStars(CrMMeshObj& mesh, CrMVertex* v);
void TouchForCollapse(CrMMeshObj& mesh, CrMLine* line);
// Collapses line with its twins so that its ends become one vertex: dissolve (an end, or
// null for the midpoint) gives the place, end A's vertex survives. Outs (each may be
// null): the survivor and the two wing lines that took the removed sides' places. False
// with nothing changed when the collapse would break the surface; when the refusal
// comes from a check the mesh's own tests do not make (a face-carrying line meeting a
// line it would double), the declined notice is recorded as well.
bool CollapseLine(CrMMeshObj& mesh, CrMLine* line, CrMVertex* dissolve, CrMVertex** survivor, CrMLine** wing1,
                  CrMLine** wing2);
bool CanCollapseRings(CrMMeshObj& mesh, CrMLine* line);
bool CanCollapseLine(CrMMeshObj& mesh, CrMLine* line);
bool CollapseSingleLine(CrMMeshObj& mesh, CrMLine* line, CrMVertex* dissolve, CrMVertex** survivor, CrMLine** wing1,
                        CrMLine** wing2);
void CollapseFacelessLine(CrMMeshObj& mesh, CrMLine* line, CrMVertex* dissolve, CrMVertex** survivor);
// The texture coordinates v1 has per material where v1 and v2 each have one value per
// material; false on a texture seam or without textured faces.
bool CollectSharedUVs(CrMMeshObj& mesh, CrMVertex* v1, CrMVertex* v2, CrMPtrArray<CrMShader>* materials,
                      CrMDoubleArray* u, CrMDoubleArray* v);
void ApplyVertexUVs(CrMMeshObj& mesh, CrMVertex* vertex, const CrMPtrArray<CrMShader>* materials,
                    const CrMDoubleArray* u, const CrMDoubleArray* v);
bool CollapseFacedLine(CrMMeshObj& mesh, CrMLine* line, CrMVertex* dissolve, CrMVertex** survivor, CrMLine** wing1,
                       CrMLine** wing2);
void TouchLineFaces(CrMMeshObj& mesh, CrMLine* line);
// Collapses the shortest line at v into its far end; answers the error state.
int32_t CollapseShortestLineAt(CrMMeshObj& mesh, CrMVertex* v);
void TouchFace(CrMMeshObj& mesh, CrMFace* face);
// Removes the face keeping its lines, then splits its corners where their fans fall
// apart; answers the error state.
int32_t RemoveFaceKeepLines(CrMMeshObj& mesh, CrMFace* face);
// Collapses the line joining the two vertices' rings, the merged vertex standing where
// v2 stood. Nothing happens when no line joins them.
void MergeVertices(CrMMeshObj& mesh, CrMVertex* v1, CrMVertex* v2);
