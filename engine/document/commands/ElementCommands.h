#pragma once
// Copy, cut and delete of the selected vertices, lines and faces of the document's meshes
// (the pieces are made by engine/modeling/selection/ElementSelectionPieces.h).
#include <cstdint>

class CrMDocObj;

// What CopyOrDeleteElementSelection does with the selected elements.
enum class ElementCommand : int32_t { kDelete = 0, kCopy = 1, kCut = 2 };

// Delete, copy or cut (also any value out of the enum's range) of the selected vertices,
// lines and faces of every mesh that has some, in document order. Each mesh's selection is first made whole (a quad's
// diagonal follows its outer lines, selected lines select their ends). Copying empties
// the copy buffer and hands it one new mesh per such mesh with selected lines or faces
// (MakeMeshFromElements: selected vertices alone make none), placed by the source's
// object-to-document matrix, with the document's mirror flag and unit index; in
// mirror-edit mode the edit's result goes first (DeliverMirrorResult), and a result
// that cannot be delivered ends the command. Deleting removes the elements in each
// mesh's edit step (RemoveCollectedElements); in mirror-edit mode the selected vertices
// and their partners first let go of each other, and a partner in another mesh is
// backed up there before its vertex goes, so that undo links them again. The mode byte
// reaches the copy buffer in every mode. Every piece is made before any mesh changes; a
// face with lines inside it declines the command before that. A failure empties the
// copy buffer when copying was asked for and puts every mesh the command opened back
// as it was.
void CopyOrDeleteElementSelection(CrMDocObj& doc, ElementCommand command);
inline void DeleteSelection(CrMDocObj& doc) { CopyOrDeleteElementSelection(doc, ElementCommand::kDelete); }
inline void CopySelection(CrMDocObj& doc) { CopyOrDeleteElementSelection(doc, ElementCommand::kCopy); }
inline void CutSelection(CrMDocObj& doc) { CopyOrDeleteElementSelection(doc, ElementCommand::kCut); }
