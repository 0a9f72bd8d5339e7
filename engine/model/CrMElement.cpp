/*
 * Sends element allocation to the engine heap and looks pending ids up by the element's address.
 */
#include "engine/model/CrMElement.h"

#include "engine/base/CrAlloc.h"
#include "engine/model/CrMRecord.h"

void* CrMElement::operator new(std::size_t size) noexcept { return CrAlloc(size); }

void CrMElement::operator delete(void* p) noexcept { CrFree(p); }

bool CrMElement::HasPendingIds() const { return CrPendingIds(this) != nullptr; }
