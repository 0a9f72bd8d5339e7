#pragma once
// Morph commands: the document's morphs (a morph names a morph target, a shape of it and
// the weight it was last put on with) found and listed, the order indices of the morph
// target names kept on the meshes, and shapes put on or reset over the meshes of a
// scope, with the characters holding those meshes put at rest around the change and
// posed again. The morph list itself and its record are the document's
// (CrMDocObj::MorphList, ReadMorphList, WriteMorphList).
#include <cstdint>

#include "engine/document/CrMDocObj.h"

class CrMBoneObj;

// The first morph with both names, else null.
CrMMorph* FindMorph(const CrMDocObj& doc, const char* setName, const char* shapeName);
int32_t MorphCount(const CrMDocObj& doc);
// The morph target names of every mesh, in object and list order; ordered: only the
// first name of each order index, by index. Each morph's set name, shape name and weight
// go to the three further arrays when all are given. No memory: recorded.
void CollectMorphNames(CrMDocObj& doc, CrMPtrArray<const char>* names, bool ordered, CrMPtrArray<const char>* setNames,
                       CrMPtrArray<const char>* shapeNames, CrMDoubleArray* weights);
// The shape names of the morphs of that morph target, in list order. No memory:
// recorded.
void CollectShapeNames(const CrMDocObj& doc, const char* setName, CrMPtrArray<const char>* names);

// The order index on the first mesh with that morph target; -2 when none or on failure.
int32_t GetMorphIndex(CrMDocObj& doc, const char* name);
void SetMorphIndex(CrMDocObj& doc, const char* name, int32_t index);
// The largest order index over all morph target names; -1 when none or on failure.
int32_t MaxMorphIndex(CrMDocObj& doc);
// Every morph target name without an index gets the next free one, in collection order.
void AssignMorphIndices(CrMDocObj& doc);
// Every morph target of the meshes under the given objects loses its order index (-1);
// when no name of the document keeps one, all are numbered afresh (AssignMorphIndices),
// as opening the work would number them.
void ResetMorphIndices(CrMDocObj& doc, const CrMObjectArray* objects);

// The meshes of scope that have a morph target named name. *total (when given) the sum
// of their entries.
void ObjectsWithMorph(CrMDocObj& doc, const char* name, CrMorphScope scope, CrMMeshArray* out, int64_t* total);
// The bound bone objects of the characters holding those meshes, each once.
void BoneObjectsOfMorph(CrMDocObj& doc, const char* name, CrMorphScope scope, CrMPtrArray<CrMBoneObj>* out);
// The shapes of the named morph target with their weights, on the meshes of scope:
// the first applied from the base shape, the others added (a first shape of no weight
// still restores the base); characters are put at rest around it and posed again; the
// document's morphs keep the weights.
void ApplyShapes(CrMDocObj& doc, const char* name, const CrMPtrArray<const char>& shapes, const CrMDoubleArray& weights,
                 CrMorphScope scope);
// One morph's shape with its weight on the meshes of scope that have its morph target,
// laid on as layer says: from the base shape, or on top of what stands.
void ApplyShape(CrMDocObj& doc, const CrMMorph* morph, double weight, CrShapeLayer layer, CrMorphScope scope);
// The named morph target back to its base shape on the meshes of scope, every
// morph of that name weighing 0; characters as in ApplyShapes.
void ResetMorphSet(CrMDocObj& doc, const char* name, CrMorphScope scope);
