#pragma once
// The sweep of a profile along a path of lines: the selected lines of the profile copied
// one row on, joined to the row before by quads, the selection moving to the new row,
// which the sweep then moves along the path (MoveSelectionAlongPath, CurveBuilders.h).
#include "engine/model/CrMMeshObj.h"

// Each selected vertex gets a copy at its place, each selected line (both ends selected)
// a copy between the copies, and the two a quad (two triangles, the diagonal hidden)
// running the way the faces beside the line already run, so that the rows make one
// surface. The copies become the selection. Runs in the open edit step and backs up what
// it changes. No selected line: declined. A line with faces on both sides cannot take
// another: declined, nothing changed.
void SweepSelectedLinesOneRow(CrMMeshObj& mesh, CrMShader* shader);
