// The view's record in the document file and the background picture's reference in it.
//
// Body (164 bytes; integers by the stream's integer rule, doubles big-endian):
//   display mode i32; eye distance, zoom distance, view angle parameter f64;
//   projection kind, saved projection kind i32; yaw, pitch, roll f64; look-at centre
//   3 f64; scene size f64; flags i32; background red, green, blue i32 (0-255 x 257);
//   light 0 and light 1: first angle, second angle, intensity f64 each; ambient f64.
// Extension, for documents newer than version -4 (docVersion below -4):
//   length L i32 (the bytes that follow); picture reference (5 or 261 bytes);
//   light colours 6 f64; light mode i32; the view's record integers 2, 3, 1 (i32).
// A reader takes what the extension's length holds and skips what it does not know.
//
// Flags word: bit 0 show guides; 1 smooth surfaces off; 2 back-face culling; 3 contour
// edges; 4 the fourth drawing switch; 5-6 texture mode + 1 (0: not stored); 8-15 the
// integer drawing setting (0: not stored); 16-23 the view angle (0: not stored); 24-26
// the three-bit setting; 27-29 the supersampling factor; 30 the supersampling mode.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/view/CrQView.h"
#include "platform/MessageBox.h"

namespace {

// Extension bytes behind the picture reference: six colours, the light mode and three
// integers.
constexpr int32_t kLightColoursBytes = 6 * 8 + 4;
constexpr int32_t kRecordIntegersBytes = 3 * 4;
// Background channels are stored on the 16-bit scale of the modelling product's colours.
constexpr int32_t kChannelScale = 257;

// The part of a path before its last separator ('/' or the '\' of stored Windows paths);
// empty when it has none.
std::string_view FolderOf(std::string_view path) {
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string_view::npos ? std::string_view() : path.substr(0, at);
}

std::string_view FileNameOf(std::string_view path) {
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string StreamPath(const CrQFile& file) { return file.GetFilePath().empty() ? file.path : file.GetFilePath(); }

void WriteI32(CrQFile& file, int32_t v) { file.WriteInt32BE(&v); }
void WriteF64(CrQFile& file, double v) { file.WriteF64BE(&v); }

int32_t ReadI32(CrQFile& file) {
  int32_t v = 0;
  file.ReadInt32BE(&v);
  return v;
}

double ReadF64(CrQFile& file) {
  double v = 0.0;
  file.ReadF64BE(&v);
  return v;
}

bool IsProjectionKind(int32_t kind) { return kind >= kCrProjectionWide && kind <= kCrProjectionOrtho; }

void RecordDamaged() {
  if (!CrFailed()) CrSetError(kCrErrDamaged);
}

}  // namespace

// ---- the record ----

void CrQView::WriteSettings(CrQFile& file) {
  WriteI32(file, static_cast<int32_t>(displayMode_));
  WriteF64(file, eyeDistance_);
  WriteF64(file, zoomDistance_);
  WriteF64(file, viewAngleParameter_);
  WriteI32(file, projectionKind_);
  WriteI32(file, savedProjectionKind_);
  WriteF64(file, yaw_);
  WriteF64(file, pitch_);
  WriteF64(file, roll_);
  WriteF64(file, lookAtCentre_.x);
  WriteF64(file, lookAtCentre_.y);
  WriteF64(file, lookAtCentre_.z);
  WriteF64(file, sceneSize_);

  // Values the flags word has no room for are clamped into their fields: a view angle
  // or integer setting of 0 would read back as "not stored".
  uint32_t flags = 0;
  if (showGuides_) flags |= 1u;
  if (!drawSmoothSurfaces_) flags |= 1u << 1;
  if (culling_) flags |= 1u << 2;
  if (contourEdges_) flags |= 1u << 3;
  if (fourthSwitch_) flags |= 1u << 4;
  flags |= static_cast<uint32_t>(std::clamp(textureMode_, -1, 2) + 1) << 5;
  flags |= static_cast<uint32_t>(std::clamp(integerSetting_, 1, 255)) << 8;
  flags |= static_cast<uint32_t>(std::clamp(viewAngle_, 1, 255)) << 16;
  flags |= (static_cast<uint32_t>(threeBitSetting_) & 7u) << 24;
  flags |= static_cast<uint32_t>(std::clamp(supersampling_, 0, 7)) << 27;
  if (supersamplingMode_) flags |= 1u << 30;
  WriteI32(file, static_cast<int32_t>(flags));

  for (const int32_t channel : background_) WriteI32(file, std::clamp(channel, 0, 255) * kChannelScale);
  for (int i = 0; i < 2; ++i) {
    WriteF64(file, lightFirstAngles_[i]);
    WriteF64(file, lightSecondAngles_[i]);
    WriteF64(file, lightIntensities_[i]);
  }
  WriteF64(file, lightIntensities_[2]);

  if (gEngine.docVersion >= -4) return;
  int32_t kind = kPictureRefNone;
  const int32_t pictureBytes = GetPictureRefKind(&kind, file);
  WriteI32(file, pictureBytes + kLightColoursBytes + kRecordIntegersBytes);
  WritePictureRef(kind, file);
  for (const double c : lightColours_) WriteF64(file, c);
  WriteI32(file, lightMode_);
  WriteI32(file, recordIntegers_[1]);
  WriteI32(file, recordIntegers_[2]);
  WriteI32(file, recordIntegers_[0]);
}

void CrQView::ReadSettings(CrQFile& file) {
  // The body is read whole and checked before any of it is applied.
  const int32_t displayMode = ReadI32(file);
  double camera[3];  // eye distance, zoom distance, view angle parameter
  for (double& v : camera) v = ReadF64(file);
  const int32_t kind = ReadI32(file);
  const int32_t savedKind = ReadI32(file);
  double placement[7];  // yaw, pitch, roll, centre x, y, z, scene size
  for (double& v : placement) v = ReadF64(file);
  const uint32_t flags = static_cast<uint32_t>(ReadI32(file));
  int32_t background[3];
  for (int32_t& v : background) v = ReadI32(file);
  double lights[7];  // per light first angle, second angle, intensity; the ambient level
  for (double& v : lights) v = ReadF64(file);
  if (file.HadShortRead() || !CrAllFinite(camera, 3) || !CrAllFinite(placement, 7) || !CrAllFinite(lights, 7) ||
      !IsProjectionKind(kind) || (savedKind != 0 && !IsProjectionKind(savedKind))) {
    RecordDamaged();
    return;
  }

  // Kept as read, whatever its value, so that the record is written back unchanged.
  SetDisplayMode(static_cast<CrDisplayMode>(displayMode));
  eyeDistance_ = camera[0];
  zoomDistance_ = camera[1];
  viewAngleParameter_ = camera[2];
  projectionKind_ = kind;
  savedProjectionKind_ = savedKind;
  yaw_ = placement[0];
  pitch_ = placement[1];
  roll_ = placement[2];
  lookAtCentre_ = {placement[3], placement[4], placement[5]};
  sceneSize_ = placement[6];

  showGuides_ = flags & 1u;
  drawSmoothSurfaces_ = (flags >> 1 & 1u) ? 0 : 1;
  SetBackfaceCulling(static_cast<int32_t>(flags >> 2 & 1u));
  contourEdges_ = static_cast<int32_t>(flags >> 3 & 1u);
  fourthSwitch_ = static_cast<int32_t>(flags >> 4 & 1u);
  const int32_t integerSetting = static_cast<int32_t>(flags >> 8 & 0xFFu);
  integerSetting_ = integerSetting != 0 ? integerSetting : 5;
  const int32_t textureMode = static_cast<int32_t>(flags >> 5 & 3u) - 1;
  textureMode_ = textureMode < 0 ? 1 : textureMode;
  // The view keeps its angle where a frustum stays finite.
  const int32_t angle = static_cast<int32_t>(flags >> 16 & 0xFFu);
  viewAngle_ = angle != 0 ? std::min(angle, 179) : CrDefaultViewAngle();
  threeBitSetting_ = static_cast<int32_t>(flags >> 24 & 7u);
  supersampling_ = static_cast<int32_t>(flags >> 27 & 7u);
  supersamplingMode_ = static_cast<int32_t>(flags >> 30 & 1u);

  int32_t rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = std::clamp(background[i] / kChannelScale, 0, 255);
  SetBackgroundColor(rgb[0], rgb[1], rgb[2]);

  for (int i = 0; i < 2; ++i) {
    lightFirstAngles_[i] = lights[3 * i];
    lightSecondAngles_[i] = lights[3 * i + 1];
    lightIntensities_[i] = lights[3 * i + 2];
  }
  lightIntensities_[2] = lights[6];

  SnapNearAxisView();
  if (displayMode_ == CrDisplayMode::kOutline) recordIntegers_[0] = 0;

  if (gEngine.docVersion < -4) {
    const int32_t length = ReadI32(file);
    if (file.HadShortRead() || length < 0) {
      RecordDamaged();
      return;
    }
    int32_t remaining = length;
    if (remaining > 0) {
      const int32_t used = ReadPictureRef(file, remaining);
      if (used < 0 || CrFailed()) return;
      remaining -= used;
    }
    if (remaining > 0) {
      if (remaining < kLightColoursBytes) {
        RecordDamaged();
        return;
      }
      double colours[6];
      for (double& c : colours) c = ReadF64(file);
      const int32_t lightMode = ReadI32(file);
      if (file.HadShortRead() || !CrAllFinite(colours, 6)) {
        RecordDamaged();
        return;
      }
      std::copy(colours, colours + 6, lightColours_);
      lightMode_ = lightMode;
      remaining -= kLightColoursBytes;
    }
    if (remaining > 0) {
      if (remaining < kRecordIntegersBytes) {
        RecordDamaged();
        return;
      }
      recordIntegers_[1] = ReadI32(file);
      recordIntegers_[2] = ReadI32(file);
      recordIntegers_[0] = ReadI32(file);
      remaining -= kRecordIntegersBytes;
    }
    // What a newer writer added; the stream ends the skip if the file ends first.
    uint8_t skipped[4096];
    while (remaining > 0 && !file.HadShortRead()) {
      const int32_t n = std::min<int32_t>(remaining, sizeof skipped);
      file.Read(skipped, n);
      remaining -= n;
    }
    if (file.HadShortRead()) {
      RecordDamaged();
      return;
    }
  }
  ResetFrameState();
}

// ---- the picture reference ----

int32_t CrQView::GetPictureRefKind(int32_t* kind, const CrQFile& file) const {
  if ((!picture_ || !picture_->pixels) && !(pictureUnread_ && pictureFileName_[0] != '\0')) {
    *kind = kPictureRefNone;
    return kPictureRefSmall;
  }
  const std::string document = StreamPath(file);
  *kind = FolderOf(pictureFileName_) == FolderOf(document) ? kPictureRefBeside : kPictureRefPath;
  return kPictureRefLarge;
}

void CrQView::WritePictureRef(int32_t kind, CrQFile& file) const {
  const uint8_t kindByte = static_cast<uint8_t>(kind);
  file.Write(&kindByte, 1);
  if (kind != kPictureRefBeside && kind != kPictureRefPath) {
    WriteI32(file, 0);
    return;
  }
  WriteI32(file, CrQFile::kNameFieldSize);
  char field[CrQFile::kNameFieldSize] = {};
  if (kind == kPictureRefBeside) {
    // The name alone, after a length byte.
    const std::string_view name = FileNameOf(pictureFileName_);
    const std::size_t n = std::min<std::size_t>(name.size(), CrQFile::kNameFieldSize - 1);
    field[0] = static_cast<char>(n);
    std::memcpy(field + 1, name.data(), n);
  } else {
    std::memcpy(field, pictureFileName_, strnlen(pictureFileName_, sizeof field - 1));
  }
  file.WriteNameField(field);
}

int32_t CrQView::ReadPictureRef(CrQFile& file, int32_t limit) {
  pictureUnread_ = false;
  if (limit < kPictureRefSmall) {
    RecordDamaged();
    return -1;
  }
  uint8_t kind = 0;
  file.Read(&kind, 1);
  const int32_t length = ReadI32(file);
  if (file.HadShortRead() || (length != 0 && length != CrQFile::kNameFieldSize) ||
      (length != 0 && limit < kPictureRefLarge)) {
    RecordDamaged();
    return -1;
  }
  if (length == 0) return kPictureRefSmall;
  char field[CrQFile::kNameFieldSize];
  file.ReadNameField(field);
  if (file.HadShortRead()) {
    RecordDamaged();
    return -1;
  }

  std::string path;
  if (kind == kPictureRefBeside) {
    // A name in the document's folder.
    const std::size_t n = static_cast<uint8_t>(field[0]);
    const std::string_view name(field + 1, n);
    const std::string document = StreamPath(file);
    const std::string_view folder = FolderOf(document);
    if (!name.empty()) {
      if (!folder.empty()) {
        path.assign(folder);
        path += document[folder.size()];  // the document's own separator
      }
      path.append(name);
    }
  } else if (kind == kPictureRefPath) {
    path.assign(field, strnlen(field, sizeof field - 1));
  }
  if (path.empty()) return kPictureRefLarge;

  SetPictureFileName(path.c_str());
  if (!pictureLoading_) return kPictureRefLarge;
  std::unique_ptr<CrImage> image(new (std::nothrow) CrImage);
  if (!image) {
    CrSetNoMemory();
    return kPictureRefLarge;
  }
  double shownScale = 1.0;
  if (path.size() < sizeof pictureFileName_ && LoadBackgroundPicture(path.c_str(), image.get(), &shownScale)) {
    SetBackgroundPicture(image.release());
    pictureScale_ = shownScale;
  } else if (!CrFailed()) {
    platform::ShowMessageBox("Could not open back pict");
    pictureUnread_ = true;
  }
  return kPictureRefLarge;
}
