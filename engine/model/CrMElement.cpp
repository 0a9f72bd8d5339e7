#include "engine/model/CrMElement.h"

#include "engine/base/CrAlloc.h"

void* CrMElement::operator new(std::size_t size) noexcept { return CrAlloc(size); }

void CrMElement::operator delete(void* p) noexcept { CrFree(p); }
