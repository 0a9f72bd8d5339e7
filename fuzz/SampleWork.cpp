/*
 * Builds a small document in memory and sends it, or just its character's pose record, to disk
 * through the engine's writers. Both sample functions construct a SampleDocument for the length of
 * the call; the document one hands it on to WriteDocumentFile, which takes a document from
 * elsewhere just as well. Failure is reported in two ways, by the engine's error state and by
 * CrFileException, and both become a false result. The error state is cleared on entry and again
 * before returning, so an earlier error does not spoil the result and a new one does not leak out.
 */
#include "fuzz/SampleWork.h"

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/Posing.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/PartCommands.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/PoseCharacter.h"
#include "viewer/DocHolder.h"
#include "viewer/ViewHolder.h"

namespace {

struct SampleDocument {
  CrMDocObj doc;
  CrMBoneObj* bones = nullptr;

  SampleDocument(int32_t character, int32_t textureSide) {
    // Any character other than 0 gets the sample character, but only 1 has its pin relinked below.
    bones = character == 0 ? AddPoseCharacter(&doc).bones : AddSampleCharacter(&doc).bones;
    if (character == 1 && bones->PinList().Count() > 0) {
      // The sample pin's link names no joint, so that its record fits no skeleton; a pin
      // linked to the root lets the pose reach the pinning code.
      int32_t bone = -1, joint = -1;
      double point[3] = {0, 0, 0}, value = 0;
      bones->PinList().GetEntry(0, &bone, &joint, nullptr, point, &value);
      bones->PinList().SetEntry(0, bone, joint, 0, point, value);
    }
    // A mesh of two triangles in a hidden part of its own, textured when asked.
    auto* mesh = new CrMMeshObj;
    doc.AddChild(mesh);
    mesh->SetPartIndex(1);
    CrMShader* shader = mesh->NewShader();
    if (shader && textureSide > 0) {
      // Four bytes a pixel: a side of 64 takes 16384 bytes.
      const int32_t bytes = textureSide * textureSide * 4;
      shader->pixels = static_cast<uint8_t*>(CrAlloc(static_cast<std::size_t>(bytes)));
      if (shader->pixels) {
        shader->imageWidth = shader->imageHeight = textureSide;
        // The bytes run 7, 15, 23 and so on, wrapping to 7 again at i = 32, so the pattern repeats
        // every eight pixels.
        for (int32_t i = 0; i < bytes; ++i) shader->pixels[i] = static_cast<uint8_t>(i * 8 + 7);
      }
    }
    CrMVertex* v[4] = {mesh->NewVertexAt({0, 0, 0}), mesh->NewVertexAt({1, 0, 0}), mesh->NewVertexAt({1, 1, 0}),
                       mesh->NewVertexAt({0, 1, 0})};
    // Both faces use v[0] and v[2], the diagonal of the unit square.
    mesh->NewFaceFromVertices(v[0], v[1], v[2], shader);
    mesh->NewFaceFromVertices(v[0], v[2], v[3], shader);
    mesh->ClearElementSelection();
    doc.SetPartCount(2);
    doc.SetPartName(0, "Body");
    doc.SetPartName(1, "\xE9\xA0\xAD");
    SetPartFlags(doc, 1, 0, 1);
  }
};

}  // namespace

bool WriteDocumentFile(const std::string& path, CrMDocObj& doc, int32_t version) {
  CrClearError();
  const int32_t savedSwitch = gEngine.textureSwitch;
  gEngine.textureSwitch = 1;  // so that textures are written inline
  gEngine.docVersion = version;
  bool ok = false;
  try {
    CrQFile file(path.c_str(), kCrFileCreateWrite);
    file.WriteInt32BE(&version);
    // Set after the version is written and before the body, whose integer order depends on it.
    file.swapMiddle = DocHolder::SwapsIntegers(version) ? 1 : 0;
    doc.Write(&file);
    // Version -1 ends with the document body.
    if (version < -1 && !CrFailed()) {
      ViewHolder views(nullptr);
      views.WriteViews(&file);
      doc.WritePartTable(&file);
    }
    file.FlushAndClose();
    ok = !CrFailed();
  } catch (const CrFileException&) {
  }
  // Reached after a caught exception too, so the caller's setting comes back either way.
  gEngine.textureSwitch = savedSwitch;
  CrClearError();
  return ok;
}

bool WriteSampleDocument(const std::string& path, int32_t character, int32_t version, int32_t textureSide) {
  CrClearError();
  SampleDocument sample(character, textureSide);
  return WriteDocumentFile(path, sample.doc, version);
}

bool WriteSamplePose(const std::string& path, int32_t character) {
  CrClearError();
  bool ok = false;
  try {
    SampleDocument sample(character, 0);
    CrQFile file(path.c_str(), kCrFileCreateWrite);
    WritePose(*sample.bones, &file);
    file.FlushAndClose();
    ok = !CrFailed();
  } catch (const CrFileException&) {
  }
  CrClearError();
  return ok;
}
