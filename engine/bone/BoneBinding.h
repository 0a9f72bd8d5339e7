#pragma once
// Binding the body to the skeleton: the influence of a point among the bones, the
// driven vertices bound again by mode, children bound rigidly to one bone, a binding made
// for a skeleton without one, and the configuration taken as the rest.
//
// The binding works on the rest positions alone, so it gives the same result at any
// pose. What a later step may rely on: every influence it writes has count 0 to 4,
// bone indices into BoneRecords(), finite weights above 0 that add up to 1, and
// parameters of the vertex's nearest point along each bone's whole rest segment (0 at
// the head, 1 at the tail; a red bone's in modes 2 and 3 along its lengthened segment,
// mapped onto start .. 1). Distances are measured to the segment shortened by the
// joint blend distance at both ends. The fixed flag and the saved copy of an influence
// are left alone by BindPoint. The modes are CrMBoneObj::BindMode.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// The influence of the point p (in this object's frame) among the bones the mode
// considers: the up to four nearest by blend-zone distance, a bone dropped beside a
// nearer one that continues it through a simple joint, then every bone with less than
// a fifth of the inverse-square weight left out. Count 0 when no bone takes part.
void BindPoint(CrMBoneObj& skeleton, const CrVec3& p, CrMBoneInfluence* out, CrMBoneObj::BindMode mode);
// True when bone b adds nothing beside bone a: they meet at a joint of exactly two
// lines (the joint's ramps blend them), or a third line joins a joint of a to a joint
// of b. The parameters are not used.
bool BonePairRedundant(CrMBoneObj& skeleton, int32_t a, double ta, int32_t b, double tb);
// Binds the driven vertices the mode selects: kAll every vertex not fixed;
// kSelectedFree the selected vertices not fixed; kSelection and kSelectedClamped the
// selected vertices, which become fixed (kSelection with Shift held binds as
// kSelectedClamped). Nothing without bone records and rest positions. Each driven mesh
// gets an edit step first.
void RebindInfluences(CrMBoneObj& skeleton, CrMBoneObj::BindMode mode);
// Every child of the parent (bone objects aside) follows one bone whole: the bone
// nearest the mean rest position of the child's driven vertices, weight 1.
void BindRigid(CrMBoneObj& skeleton);
// Makes a binding for a skeleton without one: one record per bone line (matrices
// identity, saved state filled), and per driven vertex a rest position in both lists
// and an empty influence. Every joint becomes sharp, and each connected part of the
// skeleton without a root joint gets one (SplitComponents). No memory: recorded, and the
// binding and joints left as they were.
void CreateBinding(CrMBoneObj& skeleton);
// The component split: the skeleton's joints taken apart into connected parts (loose
// joints aside); for each part without a root joint, the joint that should become its
// root is appended to roots: the first in the vertex list that is a bone's head and no
// bone's tail, else the part's first joint. No memory: recorded.
void SplitComponents(CrMBoneObj& skeleton, CrMPtrArray<CrMVertex>* roots);
// The configuration now becomes the rest: each record's rest head and tail := its
// joints, pose and deform matrices identity, twist 0 (kFromLength: the joint blend
// distance := 0.3 x the bone's length); every driven vertex's rest position := where
// it is, carried into this object's frame.
void TakeRestPose(CrMBoneObj& skeleton, CrMBoneObj::RestBlend blend);
