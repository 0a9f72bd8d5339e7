#pragma once
// The selection seen by connected parts: whether the selected vertices lie in more than
// one part, the selection grown to the whole parts it touches, grown by one step round
// itself, or made the whole mesh. Selection bits belong to no edit step: these change
// only the selection, which undo does not take back.
#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

// True when the selected vertices lie in two or more connected parts (parts joined
// through coincident rings count as one): joining them would join the parts.
bool FindVertexInOtherComponent(CrMMeshObj& mesh);
// Every element of each connected part (across coincident rings) that holds a selected
// vertex becomes selected; the parts' faces are appended to faces (may be null). Nothing
// selected: nothing happens.
void SelectedComponentOperation(CrMMeshObj& mesh, CrMPtrArray<CrMFace>* faces);
// The selection grown by one step: the lines and vertices round the selected ones.
void SelectionStep(CrMMeshObj& mesh);
// Every element of the mesh becomes selected: a marked object is its own whole selection.
void SelectWholeMesh(CrMMeshObj& mesh);
