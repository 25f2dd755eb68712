/*
 * Changes the caller's Platform in place, so it must run before anything reads the tool paths,
 * which then lead into ZELK_STANDIN_DIR.
 */
#include "standin_platform.h"

namespace zelk::testing {

void pointAtStandins(Platform& p) {
  const std::string dir = ZELK_STANDIN_DIR;
  p.desktop = DesktopKind::kMac;
  p.desktopPinned = true;
  p.osascript = dir + "/osascript";
  p.screencapture = dir + "/screencapture";
  p.pbcopy = dir + "/pbcopy";
  p.pbpaste = dir + "/pbpaste";
  p.ioreg = dir + "/ioreg";
  p.swVers = dir + "/sw_vers";
  p.open = dir + "/open";
}

}  // namespace zelk::testing
