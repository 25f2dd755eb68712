#include "window/window_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/markup.h"
#include "base/unicode_case.h"
#include "base/utf8.h"
#include "platform/paths.h"

namespace zelk {

#include "window/bridge.inc"

bool external(std::string_view url, std::string_view server) {
  auto u = boost::urls::parse_uri_reference(url);
  if (!u || !u->has_scheme()) return false;
  std::string scheme = lowerAscii(u->scheme());
  if (scheme == "about" || scheme == "blob" || scheme == "data") return false;
  if (scheme != "http" && scheme != "https") return true;
  auto panel = boost::urls::parse_uri_reference(server);
  if (!panel) return true;
  return !equalAsciiFold(u->encoded_host_and_port(), panel->encoded_host_and_port());
}

std::string errorPage(std::string_view description, std::string_view retry) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
         "<body style=\"margin:0;height:100vh;display:grid;place-items:center;"
         "background:#000;color:#9a9aa0;font:14px -apple-system,sans-serif\">"
         "<div style=\"max-width:420px;line-height:1.5\">Панель ZELK не открылась: " +
         escapeMarkup(description) + "<br><br><a href=\"" + escapeMarkup(retry) +
         "\" style=\"color:#fff\">Повторить</a></div></body></html>";
}

bool attachment(std::string_view disposition) {
  return lowerAscii(trimSpace(disposition)).starts_with("attachment");
}

std::string downloadsDir() { return joinPath(homeDir(), "Downloads"); }

std::string freePath(const std::string& dir, std::string_view name) {
  // The last element, as a path's base name.
  std::string_view base = name;
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) {
    base = ".";
  } else if (base != "/") {
    if (size_t slash = base.rfind('/'); slash != std::string_view::npos)
      base.remove_prefix(slash + 1);
  }
  std::string clean(base);
  for (char& c : clean) {
    if (c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  clean.erase(0, clean.find_first_not_of('.'));
  if (clean.empty() || clean == "_") clean = "файл";
  size_t dot = clean.rfind('.');
  std::string stem = dot == std::string::npos ? clean : clean.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : clean.substr(dot);

  for (long n = 1;; ++n) {
    std::string path = dir + "/" + (n == 1 ? clean : stem + " (" + std::to_string(n) + ")" + ext);
    struct stat st;
    // Only "does not exist" frees a name; a folder that refuses to answer ends the search at
    // its first candidate, whose download then fails with the system's reason.
    if (::lstat(path.c_str(), &st) != 0) return path;
  }
}

namespace {

// Rounded to the nearest integer, halves away from zero (std::round).
double roundHalfAway(double v) { return std::round(v); }

// The plain decimal text of `v`, already rounded to hundredths, without trailing zeros:
// "80", "75.45", "75.5" (libc++ has no to_chars for doubles).
std::string plainNumber(double v) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.2f", v);
  if (n <= 0 || n >= int(sizeof buf)) return "0";
  std::string text(buf, n);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

LightsLayout layLights(Rect close, Rect minimize, double bar, double zoom) {
  double z = zoom > 0 ? zoom : 1;
  double b = bar > 0 ? bar : 42;
  LightsLayout out;
  out.spacing = minimize.X - close.X;
  if (close.W >= out.spacing) out.spacing = close.W + 6;
  out.band = roundHalfAway(b * z);
  if (close.H + 4 > out.band) out.band = close.H + 4;
  out.offset = std::floor((out.band - close.H) / 2);
  double inset = (out.offset + 2 * out.spacing + close.W + 14) / z;
  out.pad = plainNumber(roundHalfAway(inset * 100) / 100) + "px";
  return out;
}

double zoomStep(double zoom, long tag) {
  double z = tag == kZoomIn ? zoom * 1.1 : tag == kZoomOut ? zoom / 1.1 : 1;
  return std::clamp(z, 0.5, 3.0);
}

double barHeight(std::string_view body) {
  if (!body.starts_with("bar:")) return 0;
  body.remove_prefix(4);
  // A plain decimal only: digits with at most one point (strtod alone would also take
  // spaces, signs, exponents, hexadecimal and "inf"; libc++ has no from_chars for doubles).
  if (body.find_first_not_of("0123456789.") != std::string_view::npos) return 0;
  std::string text(body);
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || v < 20 || v > 120) return 0;
  return v;
}

}  // namespace zelk
