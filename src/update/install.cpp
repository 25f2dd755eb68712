// Installing an offered version: the download with its checksum, unpacking, the swap of the
// installed bundle, and the restart through "open". The package is code we are about to run,
// so nothing of it is unpacked, let alone started, before its SHA-256 matched the checksum
// the panel announced over the authenticated link.
#include "update/updater.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/cleanup.h"
#include "base/files.h"
#include "platform/app_paths.h"
#include "platform/process.h"
#include "update/update.h"

namespace zelk {

Result<void> Updater::Install(const ContextPtr& ctx, const Latest& offer) {
  if (!installing_.TryLock()) return {};  // another installation is under way
  host_.ShowUpdating(offer.Version);
  auto r = installPackage(ctx, offer);
  if (r) {
    MutexLock l(mu_);
    if (newer(offer.Version, installed_) || installed_.empty()) installed_ = offer.Version;
  } else {
    host_.ShowUpdating("");
  }
  installing_.Unlock();
  return r;
}

Result<void> Updater::installPackage(const ContextPtr& ctx, const Latest& offer) {
  const std::string dir = dataDir();
  const std::string package = dir + "/update.zip";
  const std::string unpacked = dir + "/update";
  // Neither the package nor its unpacked tree outlives this attempt, whatever the outcome.
  Cleanup removeLeftovers([&] {
    removeAll(package);
    removeAll(unpacked);
  });
  if (auto r = mkdirAll(dir, 0700); !r) return r;

  if (auto r = fetchPackage(transport_, ctx, cfg_.Server() + "/api/pcs/update", cfg_.Token(),
                            timings_.updateLimit, package, offer.Sha256);
      !r) {
    return r;
  }

  // Verified: from here on the package is what the panel announced.
  removeAll(unpacked);
  if (auto r = unzip(package, unpacked); !r) return r;
  const std::string bundle = unpacked + "/ZELK.app";
  struct stat st;
  if (::lstat((bundle + "/Contents/MacOS/ZELK").c_str(), &st) != 0) {
    return Fail("в архиве нет ZELK.app");
  }

  // On disk before any rename makes it the installed bundle.
  if (auto r = syncTree(bundle); !r) return r;
  const std::string installed = installedBundle();
  const std::string incoming = installed + ".new";
  removeAll(incoming);
  if (::rename(bundle.c_str(), incoming.c_str()) != 0) {
    return Fail("rename " + bundle + " " + incoming + ": " + std::strerror(errno));
  }
  if (auto r = swapBundle(incoming, installed); !r) return r;
  journal_.Add("ПК", "обновление", "до " + offer.Version);

  // The restart is not tied to ctx: "open" hands the new copy to the system and returns.
  if (auto r = RunOpen({"-n", installed, "--args", "--updated", "--tray"}); !r) return r;
  // The quit may end the process before this scope does.
  removeLeftovers.Invoke();
  host_.QuitAfterUpdate();
  return {};
}

}  // namespace zelk
