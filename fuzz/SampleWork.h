#pragma once
// The sample content the fuzz targets start from, built by the test builders and written
// by the engine's own writers: a document with one bound character (character 0: a
// branching skeleton driving two meshes; character 1: a small one with pins and length
// factors) and a mesh in a hidden part with an inline texture of a given side (none for 0),
// and the pose record of its
// character. A document holds one character only: a pose goes on the one character there
// is, or on the selected ones. The seed generator writes these into the corpora; the pose and view targets
// load the document as the ground their inputs act on.
#include <cstdint>
#include <string>

class CrMDocObj;

// Writes doc to path as a document file of the given version (-1 to -99), as a save
// writes one: textures inline, and below -1 the default view list and the part table.
// False when the engine could not write it.
bool WriteDocumentFile(const std::string& path, CrMDocObj& doc, int32_t version);

// Writes the sample document with the given character and texture side to path as a
// document file of the given version (-1 to -99). False when the engine could not write it.
// A texture whose sides are not a power of two of at least 64 is resized when it is read,
// through an off-screen GL context of its own: a slow step, kept to the seeds that need it.
bool WriteSampleDocument(const std::string& path, int32_t character, int32_t version, int32_t textureSide);

// Writes the pose record of the given character, at rest, to path. False when it could not.
bool WriteSamplePose(const std::string& path, int32_t character);
