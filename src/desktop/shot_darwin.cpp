#include "desktop/shot_darwin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "base/base64.h"
#include "base/cleanup.h"
#include "base/files.h"
#include "base/number.h"
#include "base/scoped_fd.h"
#include "base/utf8.h"
#include "desktop/displays_darwin.h"
#include "image/jpeg.h"
#include "image/jpeg_resize.h"
#include "image/resample.h"
#include "platform/jxa.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace zelk::mac {

namespace {

constexpr std::string_view kNoRecording =
    "у ZELK нет разрешения «Запись экрана»: человек включает его в Системных настройках, "
    "«Конфиденциальность и безопасность», «Запись экрана и системный звук», затем "
    "перезапускает ZELK";

// Answers "ok" with the screen-recording permission; otherwise asks the system to offer it
// to the person and answers "no".
constexpr std::string_view kShotCheckScript = R"JXA(// zelk:shotcheck
ObjC.import('CoreGraphics');
function run() {
  if ($.CGPreflightScreenCaptureAccess()) return 'ok';
  $.CGRequestScreenCaptureAccess();
  return 'no';
}
)JXA";

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = t && *t ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// An empty file of our own, made with exclusive creation so nothing planted under the name
// is ever used. Gives its path; the caller removes it.
Result<std::string> makeTempShot() {
  std::random_device rd;
  const std::string dir = tempDir();
  int err = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    uint64_t r = (uint64_t(rd()) << 32) | rd();
    std::string name = dir + "/zelk-shot-" + std::to_string(r % 10000000000ULL) + ".jpg";
    ScopedFd fd(HANDLE_EINTR(
        ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)));
    if (fd.valid()) return name;
    err = errno;
    if (err != EEXIST) return Fail(SysError("open", name, err));
  }
  return Fail(SysError("open", dir + "/zelk-shot-*.jpg", err));
}

}  // namespace

Result<ShotPicture> shrinkCapture(std::string_view jpeg, int max) {
  // The codec's own planes spare two colour conversions and most of the resampling work;
  // each step follows the one before it row by row.
  auto sized = [max](int w, int h) { return shotSize(w, h, max); };
  if (auto pic = ResizeJpeg(jpeg, sized, kShotQuality)) {
    return ShotPicture{Base64Encode(pic->jpeg), pic->w, pic->h};
  }
  auto img = DecodeJpeg(jpeg);
  if (!img) return Fail(img.error().Wrap("снимок не читается: "));
  auto [w, h] = shotSize(img->w, img->h, max);
  if (w != img->w || h != img->h) *img = ResizeCatmullRom(*img, w, h);
  auto out = EncodeJpeg(*img, kShotQuality);
  if (!out) return Fail(out.error());
  return ShotPicture{Base64Encode(*out), img->w, img->h};
}

Result<Shot> screenshot(const ContextPtr& ctx, int screen, int max) {
  auto list = monitorsMac();
  if (list.empty()) return Fail(std::string(kNoScreens));
  if (screen < 0 || size_t(screen) >= list.size()) screen = 0;
  const macScreen& d = list[screen];

  // A failed check (no scripting tool, say) is no answer: the capture itself will tell.
  if (auto ok = jxa(ctx, kShotCheckScript); ok && *ok != "ok") {
    return Fail(std::string(kNoRecording));
  }

  auto file = makeTempShot();
  if (!file) return Fail(file.error());
  Cleanup removeFile([&] { ::unlink(file->c_str()); });

  int64_t sx = truncInt(d.X), sy = truncInt(d.Y), sw = truncInt(d.W), sh = truncInt(d.H);
  std::string rect = std::to_string(sx) + "," + std::to_string(sy) + "," + std::to_string(sw) +
                     "," + std::to_string(sh);
  ProcessSpec call;
  call.argv = {platform().screencapture, "-x", "-t", "jpg", "-R", rect, *file};
  call.combineOutput = true;
  auto run = RunProcess(ctx, call);
  if (!run) return Fail(run.error().Wrap("снимок не сделан: "));
  if (!run->Ok()) {
    std::string out(trimSpace(run->combined));
    return Fail("снимок не сделан: " + (out.empty() ? run->Describe() : out));
  }

  auto data = readFile(*file);
  if (!data) return Fail(data.error());
  auto pic = shrinkCapture(*data, max);
  if (!pic) return Fail(pic.error());
  return Shot{std::move(*pic), sx, sy, sw, sh, screen};
}

}  // namespace zelk::mac
