// Stand-in for /usr/sbin/screencapture -x -t jpg -R x,y,w,h <file>: writes a JPEG of the
// rectangle at the pixel density of the display it starts on (scenario "displays"), or as
// the scenario's "capture" asks: {"fail": text} | {"hang": true} | {"write": "empty" |
// "garbage" | "none"} | {"keep": percent}, the picture cut to that share of its bytes. Logs
// its arguments and the mode of the file it was given.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <iostream>

#include "image/jpeg.h"
#include "standin.h"

using standin::Json;

int main(int argc, char** argv) {
  auto a = standin::args(argc, argv);
  Json sc = standin::scenario();
  struct stat st {};
  bool existed = a.size() == 6 && ::stat(a[5].c_str(), &st) == 0;
  standin::logCall(Json{{"tool", "screencapture"},
                        {"args", a},
                        {"existed", existed},
                        {"mode", existed ? int(st.st_mode & 0777) : -1},
                        {"size", existed ? int64_t(st.st_size) : -1}});
  if (a.size() != 6 || a[0] != "-x" || a[1] != "-t" || a[2] != "jpg" || a[3] != "-R") {
    std::cerr << "screencapture: illegal arguments\n";
    return 1;
  }
  Json how = sc.value("capture", Json::object());
  standin::maybeFail(how);
  long x, y, w, h;
  if (std::sscanf(a[4].c_str(), "%ld,%ld,%ld,%ld", &x, &y, &w, &h) != 4 || w <= 0 || h <= 0) {
    std::cerr << "screencapture: bad rectangle " << a[4] << "\n";
    return 1;
  }
  std::string mode = how.value("write", "");
  if (mode == "none") return 0;
  std::string data;
  if (mode == "garbage") {
    data = "this is not a picture";
  } else if (mode != "empty") {
    double scale = 1;
    for (const Json& d : sc.value("displays", Json::array())) {
      if (long(std::trunc(d.value("X", 0.0))) == x && long(std::trunc(d.value("Y", 0.0))) == y) {
        scale = d.value("Scale", 1.0);
        break;
      }
    }
    zelk::Image img;
    img.w = int(w * scale);
    img.h = int(h * scale);
    img.px.resize(size_t(img.w) * img.h * 4);
    for (int py = 0; py < img.h; py++) {
      for (int px = 0; px < img.w; px++) {
        uint8_t* p = &img.px[(size_t(py) * img.w + px) * 4];
        p[0] = uint8_t(px * 255 / img.w);
        p[1] = uint8_t(py * 255 / img.h);
        p[2] = ((px / 32 + py / 32) % 2) ? 200 : 40;
        p[3] = 255;
      }
    }
    auto jpeg = zelk::EncodeJpeg(img, 90);
    if (!jpeg) return 1;
    data = *jpeg;
    if (how.contains("keep")) data.resize(data.size() * how["keep"].get<size_t>() / 100);
  }
  FILE* f = std::fopen(a[5].c_str(), "wb");
  if (!f) {
    std::cerr << "screencapture: cannot write " << a[5] << "\n";
    return 1;
  }
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  return 0;
}
