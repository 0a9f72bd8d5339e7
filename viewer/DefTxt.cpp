/*
 * Loads the viewer's content settings into one value that keeps the profile itself, because the
 * in-between counts are looked up by key pose later, on demand.
 */
#include "viewer/DefTxt.h"

int32_t DefTxt::InBetweenCount(int32_t keyPose) const {
  const int32_t n = profile.GetInt("Animation", "anime" + std::to_string(keyPose), 0);
  if (n < 0 || n > 0x8000000) return 0;
  return n > kDefTxtMaxInBetween ? kDefTxtMaxInBetween : n;
}

DefTxt ReadDefTxt(const std::string& path) {
  DefTxt def;
  def.profile.Load(path);
  const ProfileFile& p = def.profile;
  def.name = p.GetString("Viewer", "Name", "");
  def.copyright = p.GetString("Viewer", "Copyright", "");
  def.url = p.GetString("Viewer", "URL", "");
  def.poseNumber = p.GetInt("Viewer", "PoseNumber", 0);
  def.fps = p.GetInt("Viewer", "FPS", 10);
  // A stored rate of -5 or 0 becomes 1; only a missing key gives 10.
  if (def.fps <= 0) def.fps = 1;
  def.buttonImage = p.GetString("Viewer", "ButtonImage", "false") == "true";
  def.animationNumber = p.GetInt("Animation", "Number", 0);
  return def;
}
