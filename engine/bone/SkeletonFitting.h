#pragma once
// Fitting the skeleton to the landmarks: the joints recognised by role
// (CrMBoneObj::NamedJoint), the model scaled to the landmarks' height and the named
// joints placed on their landmarks.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// Recognises the roles by the skeleton's shape: the head top is the end joint (one line)
// standing highest, the first in the vertex list on a tie; the neck (2 lines) and chest
// (4 lines) follow down its chain; the spine (2 lines) is the chest's lowest neighbour
// and the pelvis (3 lines) the spine's other end; the hand tips are the end joints
// farthest along +x and -x, with wrist, elbow and shoulder (2 lines each) inward from
// them; the two remaining end joints are the foot tips (+x the one with the larger x,
// the later in the list on a tie), with ankle, knee and hip (2 lines each) inward. A
// skeleton of another shape is declined and the table stays as it was.
void FindNamedJoints(CrMBoneObj& skeleton);
// Scales the model so that the skeleton stands as high as the landmarks say: r = the
// height from feature 1 to the midpoint of features 35 and 36 over the height from the
// head top to the midpoint of the foot tips. The parent object's transform takes a
// scale by r before it, so the parent and everything under it grow about the parent's
// origin, while every point of both feature sets keeps its place in document (the
// object whose frame the landmarks are measured in; a forebear of the parent). Declined,
// changing nothing, without the head top and foot tips, features 1, 35 and 36, a parent
// below document, or a height of either kind that gives no usable factor.
void FitModelToFeatures(CrMBoneObj& skeleton, CrMObject* document);
// The joint's x and y become xy's, its z stays; a joint on the mirror plane keeps x = 0.
// Nothing is backed up.
void SetJointXY(CrMBoneObj& skeleton, CrMVertex* joint, double x, double y);
// Moves every named joint in x and y onto its blend of landmarks (see the file). Every
// landmark a joint needs and every named joint are checked first: when one is missing
// the placement is declined and no joint moves. Nothing is backed up, and the body
// follows only when the caller runs the update passes.
void PlaceJointsOnFeatures(CrMBoneObj& skeleton);
