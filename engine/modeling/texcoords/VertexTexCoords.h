#pragma once
// The editor's vertex marks drawn over a view, and the texture coordinate a vertex has in
// the faces around it: the faces that share one coordinate there, the slopes of the
// coordinates around it, and moving that coordinate (while a vertex is dragged in texture
// space, and when a morph target shifts its texture).
//
// "Around a vertex" always means around every member of its coincident ring, and a
// face's corner at the vertex is the corner that belongs to that ring. Only textured
// faces (a material with a picture to draw, the texture switch on) have coordinates that
// count; a textured face without coordinates, or without a corner in the ring, is an
// internal error.
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// Draws a mark in window pixels for each vertex that has a first line not lying inside a
// face: every such vertex in mark mode 3, only those whose first line has no face in the
// other modes, none in mode 1 or while the settings' guide switch is on (the settings'
// vertexMarkMode, vertexMarkColour and guideSwitch; nothing without settings). toWindow
// takes a position to window pixels, y counted from the top of the current viewport. A
// vertex with a mirror partner shows a 4-pixel point, one without a 5 x 5 pixel square
// outline; vertices with flag 8 and vertices behind the eye show nothing. The caller has
// the view's context current; the marks are drawn in a 2D pixel pass over the viewport.
void DrawVertexMarks(const CrMMeshObj& mesh, const CrMatrix& toWindow);

// The faces around v whose coordinate at v equals face's there (within 1e-8) and that use
// face's material, face among them; then the edit step is begun and each is backed up.
// Nothing when face is not a textured face around v. No memory: recorded.
void CollectFacesSharingUV(CrMMeshObj& mesh, CrMVertex* v, CrMFace* face, CrMPtrArray<CrMFace>* out);

// The per-axis slopes of the texture coordinates around v over the given faces (null: all
// faces around v): for every other corner k of each textured face, with c its corner at v,
// dT = T[k] - T[c] and dP = P(k) - P(c), and per axis a the slope sum(dT.u dP.a) /
// sum(dP.a^2) (likewise v); 0 where sum(dP.a^2) <= 1e-16. P is the vertices' projected
// coordinates (z left out, so the z slopes are 0) unless a strip operation is running,
// when it is their positions.
void FitVertexUV(CrMMeshObj& mesh, CrMVertex* v, const CrMPtrArray<CrMFace>* faces, CrVec3* uSlope, CrVec3* vSlope);

// Takes (du, dv) off the coordinate at v of each textured face given (null: each face
// around v, once). Makes no backup: the caller backs the faces up first
// (CollectFacesSharingUV does).
void OffsetVertexUV(CrMMeshObj& mesh, CrMVertex* v, const CrMPtrArray<CrMFace>* faces, double du, double dv);

// Begins the edit step and takes (du, dv) off the coordinate at one selected vertex of
// each coincident ring, in every textured face around it; those faces are backed up
// first, so that the step undoes the move.
void OffsetSelectedVertexUVs(CrMMeshObj& mesh, double du, double dv);
