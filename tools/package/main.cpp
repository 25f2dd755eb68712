// packer BUNDLE PACKAGE.zip OFFER.json: zips the bundle into the update package, then prints
// the package's path and the offer for the panel ({"version", "sha256", "size"}, the line the
// development panel's /dev/latest takes), and writes that line to OFFER.json.
#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "packer.h"
#include "protocol/message.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BUNDLE PACKAGE.zip OFFER.json\n", argv[0]);
    return 2;
  }
  const std::string bundle = argv[1], package = argv[2], offerPath = argv[3];
  auto fail = [](const zelk::Error& e) {
    std::fprintf(stderr, "packer: %s\n", e.Text().c_str());
    return 1;
  };
  auto offer = zelk::MakePackage(bundle, package);
  if (!offer) return fail(offer.error());
  const std::string line = zelk::DumpJson(zelk::LatestJson(*offer)) + "\n";
  if (auto r = zelk::writeFile(offerPath, line, 0644); !r) return fail(r.error());
  std::printf("%s\n%s", package.c_str(), line.c_str());
  return 0;
}
