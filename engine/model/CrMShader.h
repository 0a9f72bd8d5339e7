#pragma once
// The material element of a mesh: two colours, a specular level, a third
// colour, an alpha, an optional texture image with its kind, the texture slot
// used while a document is saved with its textures as files, and the band
// colours of banded shading. Every face points at one material. Materials come
// from the ordinary heap, one by one, never from a pool; the pixels are owned
// by the material and never shared between two materials.
//
// Row order of the texture: the pixels are width x height x 4 bytes R, G, B, A,
// packed, with the rows BOTTOM-UP: row 0 in memory is the lowest row of the
// picture. That is the order OpenGL takes texture rows in (texture coordinate t
// = 0 is row 0) and the order CrReadJpegFile delivers. CrImage is top-down, so
// SetImage and SetAlphaMap turn their argument's rows over on the way in.
//
// Material record inside the mesh record (integers in the stream's byte order,
// doubles big-endian):
//   id               i32   the material's list position when written; read and
//   dropped colours          11 f64: colour A (3), colour B (3), specular
//   level, colour C (3), alpha texture mode M   i32   0 no texture; 1 pixels
//   inline; 2 pixels in JPEG files beside
//                          the document
//   texture kind + 1 i32   only when M != 0; read modulo 16, anything but 1 or
//   2 as 1 255, 0, 0, 0     4 raw bytes, only when M != 0; read and dropped M =
//   1:           i32 width, i32 height, then the pixels as 4 raw bytes A, R, G,
//   B
//                    each, the picture's top row first (the last row in memory
//                    first)
//   M = 2:           i32 16, i32 16, then a 1,024-byte block: the colour file's
//   name
//                    field, the alpha file's name field when the texture has
//                    translucent pixels, zeros to the end. A name field is 256
//                    bytes: a length byte, the name, zeros.
//   band block       only in documents newer than version -4: i32 52, i32 band
//   mode,
//                    6 f64 dark and bright band colours. A reader skips what
//                    lies behind the 52 bytes it knows.
//
// Textures take part only while the engine's texture switch is on: with it off
// a material with pixels writes M = 0 and compares as if it had none, but keeps
// its pixels.
//
// Failures follow the engine convention (error state, then return). Memory that
// cannot be had records no memory; a damaged record or side file records a
// damaged file (kCrErrDamaged); a texture file that cannot be written throws
// CrFileException, as the document stream itself does when its file cannot be
// written.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/model/CrMDrawCache.h"
#include "engine/model/CrMElemList.h"
#include "engine/model/CrMElement.h"

class CrQFile;
class CrImage;

// Reverses the order of the rows of a pixel block in place; fewer than two rows
// leave it as it is.
void CrFlipRowsInPlace(int32_t rowBytes, int32_t rows, uint8_t* pixels);

class CrMShader : public CrMElement {
 public:
  // Size in bytes of the block that follows the two size words of an M = 2
  // record.
  static constexpr int32_t kTextureFileBlockSize = 1024;
  static constexpr int32_t kNameFieldSize = 256;
  // The largest name a name field holds: its length is a single byte.
  static constexpr int32_t kMaxNameLength = 255;

  // The defaults of Init, with no removed list.
  CrMShader();
  explicit CrMShader(CrMElemList<CrMShader>* removed);
  // Frees the pixels.
  ~CrMShader();

  // Colour A 0.5 grey, colour B 0.75 grey, specular 0.3, colour C white, alpha
  // 1, no image, kind 0, slot 0, no bands; the removed list as given. Frees
  // pixels it held.
  void Init(CrMElemList<CrMShader>* removed);

  // Copies every field into dst except dst's list links. dst keeps its own
  // image unless the texture switch is on and this material has pixels: then
  // dst gets a copy of them (no memory: failure recorded, dst keeps its image).
  void CopyTo(CrMShader* dst) const;
  // CopyTo, keeping dst's removed list.
  void CopyToKeepOwner(CrMShader* dst) const;
  // A new material (no removed list of its own until CopyTo gives it this
  // one's) filled by CopyTo; this material's forward link points at it. Null
  // when a failure is already recorded, or (recording no memory) when the copy
  // cannot be made.
  CrMShader* CloneAsBackup();
  // The undo touch: once per edit step, a backup copy joined to this material
  // (both state 5) is put on the removed list. Nothing for a material created
  // or backed up in this step. A material of no mesh cannot be backed up:
  // internal error.
  void BackUp();
  // Takes the material off its live list: into the removed list (state 6 when
  // it was created in this step, else 2), or, when it belongs to no mesh,
  // deleted.
  void Remove();

  // Texture switch on and pixels present.
  bool HasTextureToDraw() const;
  // Some pixel's alpha is below 255.
  bool HasTranslucentPixels() const;
  void GetImageSize(int32_t* outHeight, int32_t* outWidth) const {
    *outHeight = imageHeight;
    *outWidth = imageWidth;
  }
  // Frees the pixels; the size stays.
  void FreeImage();
  // Takes a copy of the picture (rows turned bottom-up) and fits it to a
  // texture size: each side a power of two from 64 up to what OpenGL allows,
  // and at most the settings' texture limit while clamping is on. A picture
  // without pixels leaves no image. No memory: failure recorded, no image.
  void SetImage(const CrImage& image);
  // A grey picture (top-down) as transparency, darker is more opaque: alpha =
  // 255 - (R + G + B) / 3 of the map's pixel. With the texture switch on and an
  // image present, the map is scaled to the image; otherwise the material takes
  // the map as its image, fitted like a texture and coloured with colour B. The
  // alpha field becomes 0.99.
  void SetAlphaMap(const CrImage& grey);

  // Same texture kind, the eleven colour values within 1e-8 (unless
  // ignoreColours), and, while the texture switch is on, the same image: both
  // without pixels, or the same size and the same bytes.
  bool Matches(const CrMShader& other, bool ignoreColours) const;
  // As Matches, comparing only colour B, the specular level and the alpha of
  // the colours.
  bool MatchesSampled(const CrMShader& other) const;

  // The OpenGL material: ambient (ambient colour, 1), diffuse (diffuse colour, alpha),
  // specular (the specular level as grey, 1), shininess (specular level x 50)
  // and black emission.
  void GetGLMaterial(float ambient[4], float diffuse[4], float specular[4], float* shininess, float emission[4]) const;
  void GetBandColors(double dark[3], double bright[3]) const;
  // Called for each material around the smooth surface's face drawing; nothing
  // to do.
  void EmptyHookA() const {}
  void EmptyHookB() const {}

  // With size null: writes the record to file. With size: writes nothing and
  // answers the record's length in bytes (96 without texture, 112 + width x
  // height x 4 inline, 1,136 with texture files, each 56 more with the band
  // block).
  //
  // Texture files (while gEngine.externalTextureCounter is 1 or more):
  // "<base><n>.JPG" in the folder of file's path, base being the file's name
  // without its extension, n the counter; the alpha of a translucent texture
  // goes to "<base><n+1>.JPG". A texture whose slot in gEngine.texturedShaders
  // holds a file number was written already: its names are repeated and no file
  // is written. Each file written advances the counter.
  void Write(CrQFile* file, int64_t* size = nullptr);
  // Reads a record written by Write. Texture files are looked up by their base
  // name alone (any folder in the stored name is dropped, upper and lower case
  // are not told apart) in the folder of file's path; a file that is missing or
  // no JPEG leaves the material without image, but the names stay with it
  // (unreadTextureFiles) and are written back as they were read, with the
  // faces' texture coordinates, until the material gets another picture.
  void Read(CrQFile* file);

  // The colour and alpha file names of a texture whose files could not be read;
  // empty otherwise.
  bool HasUnreadTexture() const { return !unreadTextureFiles[0].empty(); }
  // A texture to draw, or (texture switch on) the names of one that could not be
  // read: the faces keep their coordinates for it.
  bool HasTextureReference() const;

  CrMElemList<CrMShader>* GetRemovedList() const { return removedList; }
  void SetRemovedList(CrMElemList<CrMShader>* list) { removedList = list; }

  double ambientColour[3] = {0.5, 0.5, 0.5};     // colour A of the record
  double diffuseColour[3] = {0.75, 0.75, 0.75};  // colour B of the record; goes with the alpha
  double specularLevel = 0.3;
  double alpha = 1.0;
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  uint8_t* pixels = nullptr;  // owned (CrAlloc); rows bottom-up, see above
  int32_t textureKind = 0;    // 0 ordinary texture, 1 reflection (sphere) map
  CrMElemList<CrMShader>* removedList = nullptr;
  int32_t textureSlot = 0;  // index into gEngine.texturedShaders while a document is saved
  int32_t bandMode = 0;
  double darkBand[3] = {0, 0, 0};
  double brightBand[3] = {0, 0, 0};

  std::string unreadTextureFiles[2];

  // A number that changes with every change of the texture: its pixels (new ones or their
  // bytes changed in place), its size or its kind. It is drawn from one counter for the
  // whole process, so that no two textures ever share one, not even a new material's
  // that sits where a deleted one was, with its pixels at the same address. Drawing keeps
  // its texture objects for as long as it stays the same. The material's own operations
  // change it; code that writes into the pixels from outside calls NoteTextureChanged.
  uint64_t TextureGeneration() const { return textureGeneration_; }
  void NoteTextureChanged();
  // What drawing keeps of the texture between frames (its texture objects). Drawing
  // makes it and reads it; the material deletes it with itself and never copies it.
  CrMDrawCache* TextureCache() const { return textureCache_.get(); }
  void SetTextureCache(std::unique_ptr<CrMDrawCache> cache) const { textureCache_ = std::move(cache); }

  // ---- unnamed fields: stored, copied and compared, with no other use ----
  double colourC[3] = {1.0, 1.0, 1.0};  // the record's third colour triple

 private:
  // The eleven colour values in record order.
  void ColourValues(double* out[11]);
  void ColourValues(const double* out[11]) const;
  // The texture mode word the record gets: 0, 1 or 2 (see above).
  int32_t TextureMode() const;
  void WriteTextureFile(CrQFile* file);
  void ReadTextureFile(CrQFile* file);
  void ReadInlinePixels(CrQFile* file);
  // Writes the texture, or its alpha as grey, as a JPEG file of quality 100 and
  // advances the external-texture counter. False with no memory recorded.
  bool SaveTextureJpeg(const std::string& path, bool alphaOnly) const;
  // Fits pixels (rows in either order) to a texture size, rescaling them.
  void FitToTextureSize();

  uint64_t textureGeneration_ = 0;
  mutable std::unique_ptr<CrMDrawCache> textureCache_;
  // The material's number in the table faces name it by (engine/model/CrMNumberedRef.h),
  // 0 until a face first names it. Never copied.
  uint32_t tableNumber_ = 0;
  friend uint32_t CrMNumberOf(CrMShader* shader);
};
