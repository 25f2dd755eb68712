// Installing an offered version: the download with its checksum, unpacking, the swap of the
// installed bundle, and the restart through "open". The package is code we are about to run,
// so nothing of it is unpacked, let alone started, before its SHA-256 matched the checksum
// the panel announced over the authenticated link.
#include "app/app.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "platform/app_paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "update/files.h"
#include "update/update.h"

namespace zelk {

Result<void> App::applyUpdate(const ContextPtr& ctx, const Latest& l) {
  if (!updateLock_.TryLock()) return {};  // another installation is under way
  setUpdating(l.Version);
  auto r = updateMac(ctx, l);
  if (!r) setUpdating("");
  updateLock_.Unlock();
  return r;
}

Result<void> App::updateMac(const ContextPtr& ctx, const Latest& l) {
  const std::string dir = dataDir();
  const std::string package = dir + "/update.zip";
  const std::string unpacked = dir + "/update";
  // Neither the package nor its unpacked tree outlives this attempt, whatever the outcome.
  RemoveOnExit cleanup;
  cleanup.Add(package);
  cleanup.Add(unpacked);
  if (auto r = mkdirAll(dir, 0700); !r) return r;

  if (auto r = fetchPackage(*client, ctx, cfg->Server() + "/api/pcs/update", cfg->Token(),
                            timings.updateLimit, package, l.Sha256);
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

  const std::string installed = installedBundle();
  const std::string incoming = installed + ".new";
  removeAll(incoming);
  if (::rename(bundle.c_str(), incoming.c_str()) != 0) {
    return Fail("rename " + bundle + " " + incoming + ": " + std::strerror(errno));
  }
  if (auto r = swapBundle(incoming, installed); !r) return r;
  journal->Add("ПК", "обновление", "до " + l.Version);

  // The restart is not tied to ctx: "open" hands the new copy to the system and returns.
  auto opened = RunProcess(
      nullptr, {.argv = {platform().open, "-n", installed, "--args", "--updated", "--tray"}});
  if (!opened) return Fail(opened.error());
  if (!opened->Ok()) return Fail(opened->Describe());
  if (quitAfterUpdate) quitAfterUpdate();
  return {};
}

}  // namespace zelk
