#pragma once
// Pieces shared by the object and element records of the document stream.
//
// Documents newer than version -4 (more negative) end many records with an extension
// block: an i32 length and that many bytes that older readers skip. Writers store an
// empty block (length 0).
#include <cstdint>

#include "engine/base/CrError.h"

class CrQFile;

// The document being read or written is newer than version -4.
bool CrHasExtensionBlocks();

// Reads an extension block and skips its bytes. A negative length or a block that runs
// past the end of the file records a damaged file.
void CrSkipExtensionBlock(CrQFile* file);
// Writes an empty extension block.
void CrWriteEmptyExtensionBlock(CrQFile* file);
// When the stream has read past the end of its file, records a damaged file (unless a
// failure is already recorded) and answers true.
bool CrFailIfTruncated(CrQFile* file);
