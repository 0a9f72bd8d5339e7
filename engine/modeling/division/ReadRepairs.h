#pragma once
// The repairs the mesh reader runs once a record has been read (through the hook that
// InstallMeshHooks installs, engine/modeling/MeshHooks.h), and the alignment of a quad's
// two halves in their texture coordinates that the first of them uses.
#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

// With textures on, the halves of each textured quad are made to agree at their shared
// corner; a ring member joined to a vertex by a line leaves that vertex's ring, taking the
// members nearer to it along; hidden diagonals with an open side are shown. A quad whose
// halves do not form a quad is passed over.
void FixUpAfterRead(CrMMeshObj& mesh);
// The reader's form: the same repairs over the arrays of the elements just read, which
// hold them in list order, instead of walking the lists link by link. lines need only
// hold every line the diagonal repair can change (hidden diagonals with an open side).
void FixUpAfterRead(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines);
// Its first repair: with textures on, the halves of each textured quad made to agree.
void FixUpTexturedQuads(CrMMeshObj& mesh);
// Shifts the quad partner's coordinates by whole offsets so that both halves of the
// quad hold the same coordinates at the corner after face's diagonal.
void AlignQuadPartnerUVs(CrMMeshObj& mesh, CrMFace* face);
