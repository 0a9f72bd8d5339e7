#pragma once
// What the drawing layer keeps of an object between frames (for a mesh, its faces'
// corners as OpenGL takes them). The model can neither build nor read it: drawing makes
// it, hangs it on the object and finds it there in the next frame. The object owns it and
// deletes it with itself, and marks it stale whenever what it was built from changes, so
// that drawing builds it again before its next use.
class CrMDrawCache {
 public:
  CrMDrawCache() = default;
  CrMDrawCache(const CrMDrawCache&) = delete;
  CrMDrawCache& operator=(const CrMDrawCache&) = delete;
  virtual ~CrMDrawCache() = default;

  // A new cache is stale: nothing has been built into it yet.
  bool IsStale() const { return stale_; }
  // The object has changed since the cache was built.
  void MarkStale() { stale_ = true; }
  // Drawing has built the cache from the object as it stands.
  void MarkCurrent() { stale_ = false; }

 private:
  bool stale_ = true;
};
