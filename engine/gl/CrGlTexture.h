#pragma once
// Texture objects that outlive a frame. A texture object belongs to the context that made
// it (the contexts share nothing), so whoever keeps one keeps the context's Id() with it.
// Giving one back is safe from anywhere: it is deleted at once when its context is
// current, otherwise the next time the layer is told that the context is current again
// (CrGlMakeCurrent, CrGlNoteCurrentContext), and not at all once the context has been
// forgotten (CrGlForgetContext), since its objects went with it.
#include <cstdint>
#include <memory>

#include "platform/GlContext.h"

// The Id() of the current context; 0 when none is current.
uint64_t CrGlCurrentContextId();
// A new texture object of the current context, bound; 0 when no context is current.
uint32_t CrGlNewTexture();
// Binds the texture object of the current context; 0 binds the default texture.
void CrGlBindTexture(uint32_t name);
// Gives back a texture object that CrGlNewTexture made in the context contextId.
void CrGlReleaseTexture(uint64_t contextId, uint32_t name);
// The texture objects made in the context and not yet deleted; 0 once it is forgotten.
int32_t CrGlTextureCount(uint64_t contextId);
// True while textures made in the context can still be used: from its first texture
// object until it is forgotten.
bool CrGlContextKeepsTextures(uint64_t contextId);
// The context is going away with its texture objects: nothing given back later for it
// is deleted, and the layer forgets it.
void CrGlForgetContext(uint64_t contextId);
// Forgets the context (above) and deletes it.
void CrGlDestroyContext(std::unique_ptr<platform::GlContext>& context);
// Deletes the texture objects given back for the current context while it was not
// current. The layer calls it whenever it learns of a current context.
void CrGlDeleteReleasedTextures();
