#pragma once
// The user's settings of one copy of the viewer (window place and size, camera, menu
// choices, animation state, alarm, cache, tool window), kept in the settings store under
// the product key, in a section named after the program file, so that every copy keeps
// its own. They are read at start and written at close only when the main window allows it.
#include <cstdint>
#include <string>

#include "platform/Registry.h"

inline constexpr const char* kRegistryCompanyKey = "Software\\Morvane";
inline constexpr const char* kRegistryProductKey = "Software\\Morvane\\Quorvelビューワー";

struct ViewerSettings {
  double angle[3] = {0.0, 0.0, 0.0};     // angle0..angle2: rotation angles (radians)
  double position[3] = {0.0, 0.0, 0.0};  // x, y, z: the view's look-at centre
  double distance = 0.0;                 // dist
  double cycle = 0.0;                    // rotation speed, 0.0 when still
  double frame = 0.0;                    // frame within the animation segment
  int32_t width = 0;                     // client size
  int32_t height = 0;
  int32_t menuPose = 0;     // MenuPose: pose command
  int32_t menuIntrv = 0;    // MenuIntrv: interval command
  int32_t menuAutoRot = 0;  // MenuAutoRot: rotation command
  int32_t fps = 0;          // play rate; 0 when the animation does not play
  int32_t pose = 0;         // current pose index
  int32_t anime = 0;        // current animation segment
  int32_t left = 0;         // window position
  int32_t top = 0;
  uint8_t alarmOn = 0;   // timer_flags byte 0
  uint8_t once = 0;      // timer_flags byte 1
  uint8_t sound = 0;     // timer_flags byte 2
  uint8_t action = 0;    // timer_flags byte 3
  int32_t timerAct = 0;  // alarm action kind
  int32_t timerHour = 0;
  int32_t timerMinute = 0;
  std::string timerWave;     // wave file path
  bool cache = false;        // frame cache on
  bool cacheNotice = false;  // frame-cache warning shown
  bool tool = false;         // tool window shown
};

// The section of a program file: its full path with every backslash turned into a slash
// (a backslash would split the name into keys).
std::string RegistrySection(const std::string& programPath);

// Reads the section's values into settings when its `flag` value is set; otherwise leaves
// settings alone and returns false. Missing values read as 0 (texts as empty). Angles,
// position, distance, speed and frame are stored as the bits of a 32-bit float and come
// back widened. A stored play rate other than 0 means the animation plays, at defTxtFps.
// No value is checked or limited.
bool LoadViewerSettings(const platform::RegistryStore& store, const std::string& section, int32_t defTxtFps,
                        ViewerSettings& settings);

// Writes every value into the section, `flag` = 1 with them. False when the store could not
// be written.
bool SaveViewerSettings(platform::RegistryStore& store, const std::string& section, const ViewerSettings& settings);

// Deletes this section, then the product and company keys when no section is left in them,
// and tells the user. Nothing happens, and nothing is shown, when there is no product key.
bool DeleteViewerSettings(platform::RegistryStore& store, const std::string& section);

// Deletes every section, the product key and, when it is left empty, the company key, and
// tells the user. Nothing happens when there is no product key.
bool DeleteAllViewerSettings(platform::RegistryStore& store);
