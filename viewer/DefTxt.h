#pragma once
// The work's content settings, read from def.txt in the content folder. Every value gets
// its default when the file or the key is missing, and the limits the viewer relies on.
#include <cstdint>
#include <string>

#include "viewer/ProfileFile.h"

struct DefTxt {
  std::string name;             // [Viewer] Name: shown after "Quorvelビューワー：" in the title
  std::string copyright;        // [Viewer] Copyright: the about box's copyright line
  std::string url;              // [Viewer] URL: the about box's web address
  int32_t poseNumber = 0;       // [Viewer] PoseNumber: pose files pose1.qxw ... as stored
  int32_t fps = 10;             // [Viewer] FPS: animation frames per second, at least 1
  bool buttonImage = false;     // [Viewer] ButtonImage exactly "true": buttons use button.bmp
  int32_t animationNumber = 0;  // [Animation] Number: key-pose files anime1.qxw ... as stored

  // [Animation] anime<keyPose> (1-based): frames between this key pose and the next, 0 to
  // 200. Below 0 or above 0x8000000 reads as 0, above 200 as 200.
  int32_t InBetweenCount(int32_t keyPose) const;

  ProfileFile profile;  // the file as read, for the per-key-pose counts
};

inline constexpr int32_t kDefTxtMaxInBetween = 200;

// Reads path (folder + "/def.txt"). A missing file gives every default, as the profile
// functions do.
DefTxt ReadDefTxt(const std::string& path);
