#pragma once
// The steps of strip bridging and edge-band collapse that stand on their own: the face
// between two strip entries and the quad corner completing it, the band marks on lines
// and faces, collapsing a line while keeping the stored numbers that code the band, the
// collapse phases over those codes, and joining the band's triangles back into quads.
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
