#pragma once
// The document's operations over the materials of all its meshes: the texture numbering
// of a save that writes textures as files beside the document, the two checks that
// decide how a loaded document's frames are made transparent, the textured-face query
// over the selection and the per-mesh extra value of the selected meshes.
#include <cstdint>

class CrMDocObj;

// Empties the engine's list of textured materials (gEngine.texturedShaders).
void ClearTexturedShaderList(CrMDocObj& doc);
// Numbers the textures for a save that writes them as files beside the document (only
// while gEngine.externalTextureCounter is not 0): materials with a texture to draw that
// match in colours and picture share one slot, and the engine's list gets one -1 per
// distinct texture. Stopped by a failure, it leaves the list as it was.
void CollectTexturedShaders(CrMDocObj& doc);
// Some face of the selection has a texture to draw: the faces of the meshes under the
// marked objects, else of the meshes holding an element selection (all their faces when
// a mesh has none, else its selected faces, those whose three lines are selected). Each
// mesh asked is opened for editing; false after a failure.
bool SelectionHasTexturedFace(CrMDocObj& doc);
// Each mesh under the marked objects, opened for editing, gets the value as its extra
// value (the mesh record keeps it; drawing reads it). Stops at the first failure.
void SetSelectedMeshesExtraValue(CrMDocObj& doc, int32_t value);
// Some material of some mesh has an alpha below 0.99999999.
bool HasTranslucentMaterial(CrMDocObj& doc);
// Every material whose colour B is pure green (red and blue below 1e-8, green above
// 0.99999999) gets green 254/255, so that no material matches the colour that a frame
// drawn on green makes transparent.
void NudgePureGreenMaterials(CrMDocObj& doc);
// The meshes with a texture to draw (count into *count when given); true when any.
bool CountTexturedMeshes(CrMDocObj& doc, int32_t* count);
