#pragma once
// The writer's last guard: a document is checked for what its reader would refuse before
// a save writes a byte of it (DocHolder::SaveDocumentAsVersion), so that a save that
// cannot read back fails, keeping the old file, instead of leaving a work that never
// opens again. Edits refuse such states themselves; this catches any that one lets
// through. The engine's own writer stays plain, so that tests can still make the damaged
// files the reader must refuse.
class CrMDocObj;

// Whether the document, written now, reads back: its unit fits the file's field; every
// object's placement and the way back from it are numbers; every vertex is one; each
// bone object has one record per line (or none), as many influences as rest positions,
// influences that name its own records, and a binding that covers exactly the vertices
// it drives. When not, the damaged-file error is recorded and the answer is false.
bool CheckDocumentReadsBack(CrMDocObj& doc);
