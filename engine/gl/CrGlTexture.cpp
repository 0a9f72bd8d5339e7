/*
 * Keeps one record per context in a process-wide list, counting its live textures and queuing
 * names that cannot be deleted yet. CrGlNewTexture adds the record with a context's first texture;
 * a release deletes at once or queues the name, and CrGlDeleteReleasedTextures empties the queue
 * once that context is current. Forgetting a context drops its record and queue, so later releases
 * for it find nothing and return.
 */
#include "engine/gl/CrGlTexture.h"

#include <GL/gl.h>

#include <algorithm>
#include <vector>

namespace {

// What the layer knows of one context's texture objects.
struct ContextTextures {
  uint64_t id = 0;
  int32_t count = 0;             // made and not yet deleted
  std::vector<GLuint> released;  // given back while the context was not current
};

// Made once and never destroyed: materials give their textures back from destructors
// that may run while the process ends, after the ordinary statics are gone.
std::vector<ContextTextures>& Contexts() {
  static auto* contexts = new std::vector<ContextTextures>;
  return *contexts;
}

// The result points into the vector, so adding or forgetting a context invalidates it.
ContextTextures* Find(uint64_t id) {
  if (id == 0) return nullptr;
  for (ContextTextures& c : Contexts())
    if (c.id == id) return &c;
  return nullptr;
}

// The record must be the current context's, since glDeleteTextures acts on whichever context is
// current.
void Delete(ContextTextures& context, GLuint name) {
  glDeleteTextures(1, &name);
  --context.count;
}

}  // namespace

uint64_t CrGlCurrentContextId() {
  const platform::GlContext* current = platform::CurrentGlContext();
  return current ? current->Id() : 0;
}

uint32_t CrGlNewTexture() {
  const uint64_t id = CrGlCurrentContextId();
  if (id == 0) return 0;
  ContextTextures* context = Find(id);
  if (!context) {
    Contexts().push_back(ContextTextures{id, 0, {}});
    context = &Contexts().back();
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  if (name == 0) return 0;
  ++context->count;
  glBindTexture(GL_TEXTURE_2D, name);
  return name;
}

void CrGlBindTexture(uint32_t name) { glBindTexture(GL_TEXTURE_2D, name); }

// A queued name still counts: with 3 textures made and 1 released under another context,
// CrGlTextureCount stays 3 until the queue is emptied, then gives 2.
void CrGlReleaseTexture(uint64_t contextId, uint32_t name) {
  ContextTextures* context = Find(contextId);
  if (!context || name == 0) return;
  if (CrGlCurrentContextId() == contextId)
    Delete(*context, name);
  else
    context->released.push_back(name);
}

int32_t CrGlTextureCount(uint64_t contextId) {
  const ContextTextures* context = Find(contextId);
  return context ? context->count : 0;
}

bool CrGlContextKeepsTextures(uint64_t contextId) { return Find(contextId) != nullptr; }

void CrGlForgetContext(uint64_t contextId) {
  std::vector<ContextTextures>& contexts = Contexts();
  contexts.erase(std::remove_if(contexts.begin(), contexts.end(),
                                [contextId](const ContextTextures& c) { return c.id == contextId; }),
                 contexts.end());
}

void CrGlDestroyContext(std::unique_ptr<platform::GlContext>& context) {
  if (!context) return;
  // Comes before reset(), which destroys the object the id is read from.
  CrGlForgetContext(context->Id());
  context.reset();
}

void CrGlDeleteReleasedTextures() {
  ContextTextures* context = Find(CrGlCurrentContextId());
  if (!context || context->released.empty()) return;
  for (GLuint name : context->released) Delete(*context, name);
  context->released.clear();
}
