// Entry names and kinds of an update package, written into a well-formed archive so that the
// fuzzer spends its time on names and links rather than on the zip format. Entries are the
// input's parts between zero bytes: a kind byte (its value mod 3: file, folder, link; its upper
// six bits: the group and other permission bits), the name, then after a 0x01 byte the
// content (a link's target).
#include <sys/stat.h>
#include <zip.h>

#include "fuzz_input.h"
#include "unpack_check.h"

namespace {

void addEntry(zip_t* za, const std::string& part) {
  if (part.empty()) return;
  const auto kind = static_cast<uint8_t>(part[0]);
  const std::string rest = part.substr(1);
  const size_t cut = rest.find('\x01');
  const std::string name = rest.substr(0, cut);
  const std::string body = cut == std::string::npos ? "" : rest.substr(cut + 1);
  if (kind % 3 == 1) {
    zip_dir_add(za, name.c_str(), ZIP_FL_ENC_RAW);
    return;
  }
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  if (!src) return;
  zip_source_begin_write(src);
  zip_source_write(src, body.data(), body.size());
  zip_source_commit_write(src);
  zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW);
  if (i < 0) {
    zip_source_free(src);
    return;
  }
  const unsigned type = kind % 3 == 2 ? S_IFLNK : S_IFREG;
  const unsigned perm = (kind >> 2) & 0777;
  zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                   (type | perm) << 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = fuzz::scratch() + "/entries.zip";
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) fuzz::broken("cannot make an archive");
  for (const std::string& part : fuzz::parts(fuzz::text(data, size), '\0')) addEntry(za, part);
  if (zip_close(za) != 0) {
    zip_discard(za);
    return 0;
  }
  fuzz::unpackAndCheck(archive);
  return 0;
}
