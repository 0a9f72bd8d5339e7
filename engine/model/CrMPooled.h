#pragma once
// The class allocation of the pooled classes, written once: a class T that derives from
// CrPooled<T, ...> takes its cells from the process-wide pool of its kind with a plain
// new-expression and gives them back with delete. CrCountedPooled also keeps the number
// of T in existence, the bound of every walk over vertices and lines.
//
//   class CrMFace : public CrPooled<CrMFace, kCrPoolFaces, "CrMFace", 24, CrMElement> { ... };
//
// The base adds no data and no table pointer: an element's layout is that of its own
// fields after Base's, as if it derived from Base directly. The base sits between T and
// Base (CrMElement for the elements) rather than beside Base, so that its operators hide
// the heap operators of CrMElement instead of meeting them in an ambiguous lookup.
//
// An allocation of another size than sizeof(T), which only a class derived from T can
// ask for, is an internal error reported as "<source> <report>"; the pair identifies the
// report and must not change.
#include <cstddef>
#include <cstdint>

#include "engine/model/CrMElementPool.h"

// The name a pooled class reports a wrong allocation size under, given as a string
// literal template argument.
template <std::size_t N>
struct CrPoolSource {
  // Implicit, so that a string literal is the template argument itself.
  constexpr CrPoolSource(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  char text[N] = {};
};

// The base of a pooled class with no other base.
struct CrPoolNoBase {};

template <class T, CrMPoolKind kKind, CrPoolSource kSource, int kReport, class Base = CrPoolNoBase>
class CrPooled : public Base {
 public:
  // A cell of the pool; null when none can be had (the new-expression then yields null
  // without constructing).
  static void* operator new(std::size_t size) noexcept { return CrPoolNew<T>(kKind, size, kSource.text, kReport); }
  static void operator delete(void* p) noexcept { CrPoolDelete(kKind, p); }
  // Placement form, used where the cell is taken before the element can be built.
  static void* operator new(std::size_t, void* cell) noexcept { return cell; }
};

template <class T, CrMPoolKind kKind, CrPoolSource kSource, int kReport, class Base = CrPoolNoBase>
class CrCountedPooled : public CrPooled<T, kKind, kSource, kReport, Base> {
 public:
  // Every T constructed and not yet destroyed, pooled or not (list sentinels and elements
  // on the stack count too).
  static int32_t ExistingCount() { return existing_; }

 protected:
  CrCountedPooled() noexcept { ++existing_; }
  ~CrCountedPooled() { --existing_; }
  // Each T comes from one of its own constructors, which count it; a copy would not.
  CrCountedPooled(const CrCountedPooled&) = delete;
  CrCountedPooled& operator=(const CrCountedPooled&) = delete;

 private:
  static inline int32_t existing_ = 0;
};
