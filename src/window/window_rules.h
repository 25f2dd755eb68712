// The panel window's rules that need no platform object, shared by the Mac's window and the
// Linux desktop's: which addresses leave the window, the error page, download names and the
// response header that asks for one, zoom steps, the page bridge's script and messages, and
// the arithmetic of the title-bar buttons. Plain functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// Whether `url` leaves the window for the default browser, with `server` the panel's address
// (Config.Server). Stays: what does not parse, no scheme, "about", "blob", "data", and
// "http"/"https" on the panel's host and port (letter case aside). Leaves: every other scheme,
// other hosts or ports, and any web address when `server` does not parse.
bool external(std::string_view url, std::string_view server);

// The page shown when the panel does not load: "Панель ZELK не открылась: " with
// `description`, and the link "Повторить" to `retry`; both escaped (escapeMarkup).
std::string errorPage(std::string_view description, std::string_view retry);

// Whether a "Content-Disposition" value asks for a download ("attachment", any letter case,
// white space around it aside).
bool attachment(std::string_view disposition);

// "~/Downloads" ("Downloads" without a home folder).
std::string downloadsDir();
// A path in `dir` where nothing exists yet for the suggested file name `name`: its last
// element, cleaned ("/", ":" and control characters as "_", no leading "."; "файл" when
// nothing is left), then "stem (2).ext", "stem (3).ext", ... while taken. A folder that cannot
// be looked into answers its first candidate that it cannot tell about.
std::string freePath(const std::string& dir, std::string_view name);

// A rectangle in points: origin and size.
struct Rect {
  double X = 0, Y = 0, W = 0, H = 0;
};

// Where the title-bar buttons go in a band along the window's top: the close and minimize
// buttons' frames as they are, the page's bar height (page pixels, 0 for the default) and
// page zoom.
struct LightsLayout {
  double band = 0;     // the band's height, points
  double offset = 0;   // the first button's x and every button's y in the band
  double spacing = 0;  // from one button's x to the next
  std::string pad;     // the page's left inset for "--mac-pad", such as "81px"
};
LightsLayout layLights(Rect close, Rect minimize, double bar, double zoom);

// The zoom steps' tags, as the menus carry them.
inline constexpr long kZoomIn = 20, kZoomOut = 21, kZoomReset = 22;
// The zoom step: kZoomIn by 1.1, kZoomOut by 1/1.1, anything else 1; within 0.5 ... 3.0.
double zoomStep(double zoom, long tag);

// The value of "bar:<number>" when it is a finite number from 20 to 120; 0 otherwise.
double barHeight(std::string_view body);

// The page bridge's script (window/bridge.js), run at the start of every main-frame document,
// and the name of the script message handler it posts "drag" and "zoom" to.
extern const char kBridgeScript[];
inline constexpr char kBridgeHandler[] = "zelkWindow";

}  // namespace zelk
