// docdump --json FILE
// docdump --json --pose POSEFILE FILE
// docdump --resave OUT FILE
//
// Loads a document file through the viewer's own document holder. With --json it prints
// one JSON object on standard output:
//   version       the file's version word
//   swapped       whether the file stores its integers in the swapped byte order
//   translucent   whether some material is translucent (frames take two passes)
//   tree          the object tree: per object its kind (bone objects also "bone": true),
//                 part and, for groups and the document, children; per mesh "mesh" with
//                 the numbers of vertices, lines, faces, materials, element groups and
//                 morph targets,
//                 the box of its vertices in its own frame (null when it has none) and
//                 per material its colour B and alpha; per bone object "boneObject" with
//                 its stored kind (6), the numbers of joints (its vertices), bones, meshes
//                 it drives and vertices its binding covers, and the bones-on and bound
//                 flags
//   parts         the names of the parts in use
//   views         the number of entries of the file's view list
//   morphs        the number of morphs in the document's morph list
//   animations    the number of the document's animations
// With --pose it reads the pose file, applies it to the document's characters as the viewer
// does (keeping their transforms) and adds a member "pose":
//   result        what applying answered (0 all posed, -5004 none fitted, -5005 some)
//   joints        per bone object (document order) its vertices in its own frame, in
//                 vertex-list order, each [x, y, z]
//   body          per mesh driven by those bone objects, in gathering order: "path", the
//                 child indices from the document down to the mesh, and "vertices", its
//                 vertices in its own frame
// Numbers are written with 17 significant digits, so that they read back exactly.
// With --resave it writes the loaded document to OUT at the version it was read with.
//
// Exit status: 0 on success, otherwise the holder's result (1 out of memory, 2 damaged or
// OUT not writable there, 3 writing OUT failed part-way, 10 a version too new) with a message on standard error; 2 also
// for a pose file that is damaged or cannot be read, or posing that fails; 64 for a wrong command line.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/MorphCommands.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "tools/ToolSupport.h"
#include "viewer/DocHolder.h"
#include "viewer/ViewHolder.h"

namespace {

constexpr int kUsageStatus = 64;

// JSON text of bytes: valid UTF-8 passes, other bytes and control characters are escaped.
std::string Quoted(const char* text) {
  std::string out = "\"";
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const size_t n = std::strlen(text);
  char escape[8];
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here, 0 when there is none.
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length > 0 && i + length <= n) {
      for (size_t k = 1; k < length; ++k)
        if ((s[i + k] & 0xC0) != 0x80) length = 0;
    } else {
      length = 0;
    }
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
      continue;
    }
    out.append(text + i, length);
    i += length;
  }
  return out + "\"";
}

std::string Number(double v) {
  if (!std::isfinite(v)) return "null";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

std::string Triple(const double v[3]) {
  std::string text = "[";
  for (int i = 0; i < 3; ++i) text.append(i ? "," : "").append(Number(v[i]));
  return text.append("]");
}

template <class T>
int32_t CountLive(const CrMElemList<T>* list) {
  int32_t n = 0;
  for (const CrMElement* e = list ? list->First() : nullptr; e; e = e->GetNext()) ++n;
  return n;
}

std::string MeshJson(const CrMMeshObj* mesh) {
  std::string out = "{\"vertices\":" + std::to_string(CountLive(mesh->VertexList())) +
                    ",\"lines\":" + std::to_string(CountLive(mesh->LineList())) +
                    ",\"faces\":" + std::to_string(CountLive(mesh->FaceList())) +
                    ",\"materials\":" + std::to_string(CountLive(mesh->ShaderList())) +
                    ",\"groups\":" + std::to_string(CountLive(mesh->GroupList())) +
                    ",\"morphTargets\":" + std::to_string(mesh->MorphSetCount());
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool any = false;
  for (const CrMVertex* v = mesh->VertexList() ? mesh->VertexList()->First() : nullptr; v;
       v = static_cast<const CrMVertex*>(v->GetNext())) {
    const double p[3] = {v->position.x, v->position.y, v->position.z};
    for (int k = 0; k < 3; ++k) {
      if (!any || p[k] < lo[k]) lo[k] = p[k];
      if (!any || p[k] > hi[k]) hi[k] = p[k];
    }
    any = true;
  }
  out += any ? ",\"box\":{\"min\":" + Triple(lo) + ",\"max\":" + Triple(hi) + "}" : ",\"box\":null";
  out += ",\"materialColours\":[";
  bool first = true;
  for (const CrMShader* s = mesh->ShaderList() ? mesh->ShaderList()->First() : nullptr; s;
       s = static_cast<const CrMShader*>(s->GetNext())) {
    if (!first) out += ",";
    first = false;
    out += "{\"colour\":" + Triple(s->diffuseColour) + ",\"alpha\":" + Number(s->alpha) + "}";
  }
  return out + "]}";
}

std::string BoneObjectJson(CrMBoneObj* bones) {
  int32_t joints = 0;
  bones->CountElements(&joints, nullptr, nullptr, nullptr);
  std::string out = "{\"storedKind\":" + std::to_string(kCrObjBoneStored);
  out += ",\"joints\":" + std::to_string(joints);
  out += ",\"bones\":" + std::to_string(bones->BoneRecords().Count());
  out += ",\"drivenMeshes\":" + std::to_string(bones->CountDrivenMeshes());
  out += ",\"boundVertices\":" + std::to_string(bones->CountInfluences());
  out += std::string(",\"bonesOn\":") + (bones->GetBonesOn() != 0 ? "true" : "false");
  out += std::string(",\"bound\":") + (bones->GetFlag() ? "true" : "false");
  return out + "}";
}

std::string ObjectJson(CrMObject* object) {
  std::string out = "{\"kind\":" + std::to_string(object->GetKind());
  if (object->IsBoneObject()) out += ",\"bone\":true";
  out += ",\"part\":" + std::to_string(object->GetPartIndex());
  const int32_t kind = object->GetKind();
  if (kind == kCrObjGroup || kind == kCrObjDocument) {
    auto* group = static_cast<CrMGroupObj*>(object);
    out += ",\"children\":[";
    for (int32_t i = 0; i < group->GetChildCount(); ++i) {
      if (i > 0) out += ",";
      out += ObjectJson(group->GetChild(i));
    }
    out += "]";
  } else if (kind == kCrObjMesh) {
    out += ",\"mesh\":" + MeshJson(static_cast<CrMMeshObj*>(object));
    if (object->IsBoneObject()) out += ",\"boneObject\":" + BoneObjectJson(static_cast<CrMBoneObj*>(object));
  }
  return out + "}";
}

std::string DocumentJson(const DocHolder& holder) {
  CrMDocObj* doc = holder.GetDocument();
  std::string out = "{\"version\":" + std::to_string(holder.GetVersion());
  out += std::string(",\"swapped\":") + (holder.GetByteOrderFlag() ? "true" : "false");
  out += std::string(",\"translucent\":") + (holder.HasTranslucentMaterial() ? "true" : "false");
  out += ",\"tree\":" + ObjectJson(doc);
  out += ",\"parts\":[";
  const int32_t parts = doc->GetPartCount() < 0                   ? 0
                        : doc->GetPartCount() > CrMDocObj::kParts ? CrMDocObj::kParts
                                                                  : doc->GetPartCount();
  for (int32_t i = 0; i < parts; ++i) {
    char name[CrMDocPartTable::kNameField] = {};
    doc->GetPartName(i, name);
    if (i > 0) out += ",";
    out += Quoted(name);
  }
  out += "],\"views\":" + std::to_string(holder.GetViewHolder()->GetViewsRead());
  out += ",\"morphs\":" + std::to_string(MorphCount(*doc));
  out += ",\"animations\":" + std::to_string(doc->AnimList()->Count()) + "}";
  return out;
}

std::string VerticesJson(CrMMeshObj* mesh) {
  std::string out = "[";
  bool first = true;
  for (CrMVertex* v : *mesh->VertexList()) {
    const double p[3] = {v->position.x, v->position.y, v->position.z};
    if (!first) out += ',';
    out += Triple(p);
    first = false;
  }
  return out + "]";
}

// The child indices from the document down to object.
std::string PathJson(CrMObject* object) {
  std::vector<int32_t> indices;
  for (CrMObject* o = object; o && o->GetParent(); o = o->GetParent()) {
    auto* parent = static_cast<CrMGroupObj*>(o->GetParent());
    int32_t index = -1;
    for (int32_t i = 0; i < parent->GetChildCount(); ++i)
      if (parent->GetChild(i) == o) index = i;
    indices.push_back(index);
    if (parent->GetKind() == kCrObjDocument) break;
  }
  std::string path = "[";
  for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
    if (it != indices.rbegin()) path += ',';
    path += std::to_string(*it);
  }
  return path + "]";
}

// Applies pose to the document; the "pose" member, or empty after a failure (said on
// standard error).
std::string PoseJson(CrMDocObj* doc, const CrMPose& pose) {
  const int32_t result = ApplyPose(*doc, pose, nullptr, CrPoseGround::kKeepTransforms);
  if (CrErrorSet()) {
    std::fprintf(stderr, "docdump: posing failed (error state %d, kind %d)\n", gEngineError.errorState,
                 gEngineError.errorKind);
    CrClearError();
    return std::string();
  }
  CrMDrivenMeshes all;
  CrGatherDrivenMeshes(doc, &all);
  std::string joints = "[", body = "[";
  bool firstBones = true, firstBody = true;
  for (CrMMeshObj* mesh : all.meshes) {
    if (!mesh->IsBoneObject()) continue;
    if (!firstBones) joints += ',';
    joints += VerticesJson(mesh);
    firstBones = false;
    CrMDrivenMeshes driven;
    CrGatherDrivenMeshes(mesh->GetParent() ? mesh->GetParent() : mesh, &driven);
    for (CrMMeshObj* part : driven.meshes) {
      if (part->IsBoneObject()) continue;
      if (!firstBody) body += ',';
      body += "{\"path\":";
      body += PathJson(part);
      body += ",\"vertices\":";
      body += VerticesJson(part);
      body += '}';
      firstBody = false;
    }
  }
  if (CrErrorSet()) {
    std::fprintf(stderr, "docdump: out of memory\n");
    CrClearError();
    return std::string();
  }
  return "{\"result\":" + std::to_string(result) + ",\"joints\":" + joints + "],\"body\":" + body + "]}";
}

const char* ResultText(int32_t result) {
  switch (result) {
    case DocHolder::kNoMemory: return "out of memory";
    case DocHolder::kDamaged: return "damaged or unreadable";
    case DocHolder::kWriteFailed: return "writing failed";
    case DocHolder::kUnsupported: return "version not supported";
    default: return "failed";
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: docdump --json FILE\n       docdump --json --pose POSEFILE FILE\n"
               "       docdump --resave OUT FILE\n");
  return kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output, poseFile;
  bool json = false;
  if (argc == 3 && std::strcmp(argv[1], "--json") == 0) {
    json = true;
    input = argv[2];
  } else if (argc == 5 && std::strcmp(argv[1], "--json") == 0 && std::strcmp(argv[2], "--pose") == 0) {
    json = true;
    poseFile = argv[3];
    input = argv[4];
  } else if (argc == 4 && std::strcmp(argv[1], "--resave") == 0) {
    output = argv[2];
    input = argv[3];
  } else {
    return Usage();
  }

  const ViewerEngineSetup engine;
  int status = 0;
  {
    DocHolder holder;
    const int32_t loaded = holder.LoadDocument(input.c_str());
    if (loaded != DocHolder::kOk) {
      std::fprintf(stderr, "docdump: %s: %s (%d)\n", input.c_str(), ResultText(loaded), loaded);
      status = loaded;
    } else if (json && !poseFile.empty()) {
      CrMPose pose;
      std::string posed;
      if (!ReadPoseFile("docdump", poseFile.c_str(), &pose)) {
        status = kPoseFileStatus;
      } else if ((posed = PoseJson(holder.GetDocument(), pose)).empty()) {
        status = kPoseFileStatus;
      } else {
        std::string text = DocumentJson(holder);
        text.insert(text.size() - 1, ",\"pose\":" + posed);
        std::printf("%s\n", text.c_str());
      }
    } else if (json) {
      std::printf("%s\n", DocumentJson(holder).c_str());
    } else {
      const int32_t saved = holder.SaveDocumentAsVersion(output.c_str(), holder.GetVersion(), 0);
      if (saved != DocHolder::kOk) {
        const std::string& why = holder.SaveFailureText();
        std::fprintf(stderr, "docdump: %s: cannot write (%s, %d)\n", output.c_str(),
                     why.empty() ? ResultText(saved) : why.c_str(), saved);
        status = saved;
      }
    }
  }
  return status;
}
