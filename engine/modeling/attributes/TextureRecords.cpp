// The faces' texture-coordinate records brought in line with their materials.
#include "engine/modeling/attributes/TextureRecords.h"

#include "engine/base/CrError.h"
#include "engine/model/CrMFace.h"

void RebuildTextureShaders(CrMMeshObj& mesh) {
  for (CrMFace* face : *mesh.FaceList()) {
    if (!CrIsLiveElement(face)) continue;
    const bool hasRecord = face->texCoords != nullptr;
    // Both true or both false means the record already fits, so the face needs no backup.
    if (hasRecord == face->HasTexture()) continue;
    face->BackUp();
    if (CrFailed()) return;
    // The material stays the same; setting it again is what makes or drops the record.
    face->SetShader(face->GetShader());
    if (CrFailed()) return;
  }
  mesh.MarkShapeChanged();
}
