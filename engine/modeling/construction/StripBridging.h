#pragma once
// The steps of strip bridging and edge-band collapse that stand on their own: the face
// between two strip entries and the quad corner completing it, the band marks on lines
// and faces, collapsing a line while keeping the stored numbers that code the band, the
// collapse phases over those codes, and joining the band's triangles back into quads.
//
// Strip bridging cuts a new edge loop across a strip of faces: the strip is given as three
// parallel lists, entry i being a vertex (vertices[i]) or a line (lines[i], the other
// null) and its place points[i]. Each line entry is split, its new vertex (the strip's
// working vertex at i, kept in the mesh's strip working list while the bridge runs)
// moves to its place, consecutive entries are joined by visible lines, and the triangles
// beside a vertex entry are joined back into quads.
//
// A strip entry is a vertex or a line (the other null). Band codes 1 to 5 live in each
// vertex's stored number (CrMVertex::GetNumber); band lines carry CrMLine::kBand and band
// faces CrMFace::kBandMark, both given back to clear by the mark functions' mode kClear.
// Every function that changes elements runs inside an edit step the caller opened.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

struct CrStripEntry {
  CrMVertex* vertex = nullptr;
  CrMLine* line = nullptr;
};

// The first face beside entry 1 (round every member of its vertex's ring, or on either
// side of every twin of its line) whose polygon holds entry 2 (a member of its vertex's
// ring as a corner, or a twin of its line as a side). For a quad between entries of
// different kinds, corner gets the quad's corner that completes the pair (the corner
// beside the vertex across from the line); otherwise null. Null when an entry is empty.
CrMFace* FindFaceBetween(const CrStripEntry& first, const CrStripEntry& second, CrMVertex** corner);
// For each consecutive pair of entries (vertices[i], lines[i]) and (vertices[i + 1],
// lines[i + 1]) the completing corner of the face between them (null when none). Lists
// of unequal length are an internal error.
void CollectStripCorners(const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines,
                         CrMPtrArray<CrMVertex>* corners);

// The working vertices of a running strip: each selected live line of the strip's line
// list is split at its middle (with its twins), and the new vertex becomes the working
// vertex at that entry's index. Needs the strip's lists set (BridgeStrip sets them); an
// internal error otherwise.
void MakeStripWorkingVertices(CrMMeshObj& mesh);
// Each live working vertex moves with its coincident ring to points[i].
void PlaceStripVertices(CrMMeshObj& mesh, const CrMVec3Array& points);
// For each pair of consecutive entries, each the entry's vertex or else the working
// vertex at its index: unless either is missing or removed, or a visible line joins
// their rings already, the quad with the two as opposite corners shows the line between
// them (ResolveQuadCorners).
void ShowStripLines(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices);
// For each index i below the last with a strip corner (CollectStripCorners): with w the
// working vertex at i, or at i + 1 when there is none at i, a visible line joining the
// corner's ring to w's ring becomes the diagonal of a quad (CrMMeshObj::JoinQuad).
void JoinStripQuads(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& corners);
// The whole bridge, in the caller's edit step (begun here when none is open): lists of
// unequal length are an internal error; the selection becomes the strip's lines, the
// corners are collected, the working vertices made, placed, joined by lines and their
// quads rejoined; the selection is left clear. The strip's working state is gone
// afterwards, whatever happened.
void BridgeStrip(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines,
                 const CrMVec3Array& points);

enum class BandMarkMode : int32_t {
  kClear = 0,  // every mark cleared
  kMark = 1,   // faces: every face with a band side and its quad partner; lines: the selected ones
  kApply = 2,  // faces: band faces hidden; lines: a band line keeps its mark only when neither end has code 1
};
void MarkBandFaces(CrMMeshObj& mesh, BandMarkMode mode);
void MarkBandLines(CrMMeshObj& mesh, BandMarkMode mode);

// Collapses line dissolving its end dissolve; the survivor takes the stored number of the
// other end. The caller touched the line for the collapse. Null when the collapse fails
// or refuses.
CrMVertex* CollapseLineKeepNumber(CrMMeshObj& mesh, CrMLine* line, CrMVertex* dissolve);
// The collapse phases over the band codes: code-1 vertices dissolve into a neighbour not
// coded 3; code-2 vertices join their code-5 neighbour; the code-5 neighbours beside a
// line between two vertices coded 3 or 4 join those vertices; code-3 vertices take in
// their code-1 neighbours until nothing more collapses.
void CollapseNumberedLines(CrMMeshObj& mesh);
// Two passes over the lines (band lines first, then any): a visible line between two
// band triangles that are not yet halves of quads, with no twin and no end coded 1,
// becomes a quad's hidden diagonal when the faces across one pair of opposite sides are
// no band faces, or when every side of the two triangles borders band faces only.
void JoinBandQuads(CrMMeshObj& mesh);

// The first step of a band collapse, with the mesh's band arrays made (an internal error
// otherwise): selected lines without a face on a side leave the selection with their
// twins and ends (each backed up), the selection passes run, the selected lines become
// the band lines (backed up, their crease bit and level cleared) and every selected
// vertex without a selected line round it a band end.
void DetachBandBorders(CrMMeshObj& mesh);

// The band's subdivision, after DetachBandBorders with the band distance set (an internal
// error without the band arrays): every visible line leaving an end of a band line (a
// visible band-array line with two faces) is split at the distance from that end, held
// short of the line's middle; the split points round each end are joined across its
// polygons, cutting the corners off and thin strips along the band lines, which become
// quads. Each band end gets code 5 and the split point it is to collapse onto code 2, on
// the same side all along a chain of band lines; every other vertex keeps its number.
// The band ends (selected vertices without a selected line) have no line to chamfer along
// and stay as they are. The declined notice, with nothing changed, when no band line is
// left.
void SubdivideAndCodeBand(CrMMeshObj& mesh);
// Collapsing a band of width distance along the selected lines: the lines give way to a
// chamfer running from the split points on one side of them to those on the other, each
// distance away from the line ends. In an edit step (begun here when none is open): the
// borders are detached, the band subdivided and coded, marked, collapsed and its
// triangles joined into quads. A distance that is no positive number, no selected line
// with two faces, no unselected line at their ends to measure the distance along, or a
// distance not shorter than every such line gets the declined notice and changes nothing. The band's working state is
// gone afterwards, whatever happened.
void CollapseEdgeBand(CrMMeshObj& mesh, double distance);
