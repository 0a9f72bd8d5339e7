#pragma once
// File kinds: what CrDetectFileKind finds a model file to be, and the picture
// formats a texture can be written in. The numbers are the ones the loaders and the
// texture-file factory switch on.
#include <cstdint>
#include <string>

class CrQFile;
class CrMShader;

enum CrFileKind : int32_t {
  kCrFileKindUnknown = 0,
  kCrFileKindLwob = 3,  // LightWave object, older layout ("FORM" ... "LWOB"), or a .lwo that is not LWO2
  kCrFileKindZep = 4,   // the older model format ("ZEPA4"), or a .zep file
  kCrFileKindDxf = 5,
  kCrFileKindDocument = 7,  // engine document (.qxt/.qxs), at offset 0 or behind a 128-byte prefix
  kCrFileKindPPM = 18,      // texture picture, raw PPM
  kCrFileKindObj = 19,      // Wavefront OBJ (.obj)
  // An engine document of version -4 or -6 whose kind word is in the swapped integer order,
  // so that it does not read as a document in plain big-endian order.
  kCrFileKindSwappedDocument = 22,
  kCrFileKindTGA = 25,        // texture picture, 32-bit TGA
  kCrFileKindBMP = 27,        // texture picture, 8-bit palette BMP
  kCrFileKindPose = 29,       // .qxw
  kCrFileKindAnimation = 30,  // .qxv
  kCrFileKindLwo2 = 31,       // LightWave object, newer layout ("LWO2" at bytes 8..11)
};

// Tells what kind of model file the open stream holds, from name (file name or path) and
// the file's leading bytes. Leaves the stream where the reader of that kind starts; a
// stream without a readable file is of no kind.
int32_t CrDetectFileKind(CrQFile* file, std::string name);

// Writes texture's picture beside the file of owner: the owner's path cut at the last "."
// of its file name, then the texture's id and ".ppm" (kind 18), its id and ".tga" (25), or
// ".bmp" (27). On success outName gets the bare file name (no folder) and the result is
// true. Any other kind is an internal error, and so is a texture without pixels or with
// the texture switch off. A picture that cannot be written throws CrFileException (caught
// by whoever saves the document); an existing picture of that name is then left as it
// was.
bool CrOpenTextureFile(const CrQFile& owner, CrMShader* texture, int32_t kind, std::string* outName);
