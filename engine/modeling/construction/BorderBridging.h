#pragma once
// Bridging two border lines: the gap between them filled with triangles, shown as one
// quad or collapsed into a seam. Every function here runs inside an edit step the caller
// opened and backs up what it changes.
//
// The free side of a border line is its side without a face. A face on it would run
// along the line from one end ("from") to the other ("to"): from A to B when the line's
// face AB is missing, else from B to A. Two border lines are bridged when their free
// sides face each other, the gap running from1, to1, from2, to2.
#include <cstdint>

#include "engine/model/CrMMeshObj.h"

// The lines made by FillBetweenBorderLines, each null when it was not made.
struct CrBridgeLines {
  CrMLine* bridge1 = nullptr;   // from to1 to from2
  CrMLine* bridge2 = nullptr;   // from from1 to to2
  CrMLine* diagonal = nullptr;  // from to1 to to2, with both bridges
};

// Fills the gap between the free sides of the border lines l1 and l2 with the current
// material: one triangle when they share an end, else two across a new diagonal; two
// lines on the same two vertices become one line with faces on both sides. A line with
// no face or with two is an internal error. Answers whether the mesh changed. It
// refuses silently (false, no lines) when a bridge would meet a line with faces on both
// sides or the diagonal of the other pair of corners already exists; it declines (the
// notice) when the free sides do not face each other (l1 is l2, their free sides run
// into the same end, or they meet at an end across another face), when a line the
// bridge would double cannot be merged with it, or when a new triangle would double a
// face that stands on the same three corners.
bool FillBetweenBorderLines(CrMMeshObj& mesh, CrMLine* l1, CrMLine* l2, CrBridgeLines* made);

// What BridgeBorderLines does with the bridges it made.
enum class CrBridgeMode : int32_t {
  kQuad = 0,      // keep them, collapsing only a bridge shorter than 0.05 of the two lines
  kCollapse = 1,  // collapse both, zipping the borders into one seam
  kTriangles = 2  // keep the triangles as they are
};
// Fills between l1 and l2, then collapses the bridges as mode says; when none was
// collapsed, the two triangles become one quad. Nothing when more than two of the four
// ends lie on the mirror plane.
void BridgeBorderLines(CrMMeshObj& mesh, CrMLine* l1, CrMLine* l2, CrBridgeMode mode);

// Zips two border lines into one: neither stays a quad diagonal, the gap is filled and
// both bridges collapse. Answers the error state; when nothing could be filled it
// records the declined notice. A bridge whose collapse is refused leaves its triangle.
int32_t ZipBorderLines(CrMMeshObj& mesh, CrMLine* l1, CrMLine* l2);
