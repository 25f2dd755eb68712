#include "update_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/app_paths.h"
#include "store/config.h"
#include "test_files.h"

namespace zelk::testing {

namespace fs = std::filesystem;

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr) << "zip_open " << err;
  for (const auto& e : entries) {
    zip_int64_t idx;
    if (e.dir) {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // libzip copies the data when the archive is written; keep it alive until then.
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      ASSERT_NE(src, nullptr);
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      // The archive takes over the source only when the add succeeds; after a failure it is still
      // ours to free.
      if (idx < 0) zip_source_free(src);
    }
    ASSERT_GE(idx, 0) << e.name << ": " << zip_strerror(za);
    // The Unix mode sits in the upper 16 bits of the attributes: 0755 becomes 0x01ED0000.
    ASSERT_EQ(zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0,
                                               ZIP_OPSYS_UNIX, e.mode << 16),
              0);
  }
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

std::string makeBundle(const std::string& root, const std::string& marker) {
  std::string b = root + "/ZELK.app";
  writeText(b + "/Contents/MacOS/ZELK", "#!/bin/sh\necho " + marker + "\n", 0755);
  writeText(b + "/Contents/Info.plist", "<plist>" + marker + "</plist>\n");
  writeText(b + "/Contents/Resources/icon.txt", "icon " + marker, 0600);
  writeText(b + "/Contents/Frameworks/A/lib.txt", "lib " + marker);
  // The target is relative, so the link still resolves after the bundle is moved or unpacked
  // elsewhere.
  fs::create_directory_symlink("A", b + "/Contents/Frameworks/Current");
  return b;
}

void zipFolder(const std::string& dir, const std::string& zipPath) {
  fs::path d(dir);
  // Changing to the parent makes entry names start with the folder's own name; -y stores symlinks
  // as links instead of copying their targets.
  std::string cmd = "cd '" + d.parent_path().string() + "' && zip -q -r -y '" + zipPath + "' '" +
                    d.filename().string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Each run of the script replaces the ".args" file, one argument a line, so it shows only the
// latest call.
void writeOpenRecorder(const std::string& path, int exitCode) {
  writeText(path,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + path +
                ".args'\nexit " + std::to_string(exitCode) + "\n",
            0755);
}

}  // namespace zelk::testing
