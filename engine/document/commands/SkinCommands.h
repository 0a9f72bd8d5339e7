#pragma once
// Skin commands: binding characters' bodies to their skeletons and releasing them, and
// the passes that reshape or rebind the skin of every bone object of the document (skin
// push-out, the marked part fitted to the body, body profiles, moved vertices rebound).
//
// Each stops at the first step that leaves the error state set and leaves it for the
// caller; a collection that finds no character or bone object does nothing.
#include "engine/document/CrMDocObj.h"

class CrQView;

// Binds the skin of the collected unbound characters (the selected ones, or the only one
// when none is selected): a skeleton without
// a binding first gets one and takes its configuration now as the rest (blend distance
// 0.3 x each bone's length); then the bone edit pass and its bone update pair bind every driven vertex, and
// its bound flag is set. Each bone object's edit step begins first.
void BindBoneObjects(CrMDocObj& doc);
// Every collected bound character back to its rest pose, and its bound flag cleared;
// declined at a character whose body changed since it was bound.
void UnbindBoneObjects(CrMDocObj& doc);
// Every bone object among the document's meshes pushes its magenta-marked skin out of
// the red-marked faces its bones move (CrMBoneObj::PushOutMarkedSkin), each after its
// edit step begins.
void PushOutMarkedSkin(CrMDocObj& doc);
// Every bone object among the document's meshes fits its magenta-marked part to its
// red-marked body along the part's red bone (CrMBoneObj::FitMarkedPartToBody), each
// after its edit step begins. One that declines is passed over; declines when none
// fits; stops at the first failure.
void FitMarkedPartToBody(CrMDocObj& doc);
// Per bone object of the document (CollectMeshObjects), each in its edit step:
// FitBodyProfiles with view; RebindMovedVertices with chain.
void FitBodyProfilesAll(CrMDocObj& doc, CrQView* view);
void RebindMovedVerticesAll(CrMDocObj& doc, bool chain);
// The face trace tool (TraceEditFaces) on every bone object of the document.
void TraceEditFacesAll(CrMDocObj& doc);
// The two further body-binding pipelines over the same bone objects, each in its edit
// step: the binding made afresh from the colour marks (RebindFromMarks, BodyEditing.h),
// A from the red and the magenta marks, B from the red marks alone. A bone object whose
// binding does not cover its body declines them.
void RunBodyPipelineA(CrMDocObj& doc, CrQView* view);
void RunBodyPipelineB(CrMDocObj& doc, CrQView* view);
