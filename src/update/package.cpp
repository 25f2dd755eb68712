// The package download: one pass over the body feeds the file and its SHA-256 digest.
#include <fcntl.h>

#include <cerrno>

#include "base/files.h"
#include "base/hex.h"
#include "base/scoped_fd.h"
#include "base/unicode_case.h"
#include "net/sha256.h"
#include "protocol/user_agent.h"
#include "update/update.h"

namespace zelk {

Result<void> fetchPackage(Transport& t, const ContextPtr& ctx, const std::string& url,
                          const std::string& token, Duration limit, const std::string& path,
                          const std::string& sha256) {
  HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + token}, {"User-Agent", macAgent()}};

  Result<Sha256> md = Sha256::Start();
  if (!md) return Fail(md.error());
  ScopedFd file;
  // Our own failures keep their exact text whatever the transport makes of them.
  std::optional<Error> own;
  auto create = [&]() -> Result<void> {
    if (file.valid()) return {};
    file.reset(HANDLE_EINTR(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)));
    if (!file.valid()) {
      own = SysError("open", path, errno);
      return Fail(*own);
    }
    return {};
  };
  auto onStatus = [&](int status) -> Result<void> {
    if (status != 200) {
      own = Error("панель ответила " + std::to_string(status));
      return Fail(*own);
    }
    return create();
  };
  auto sink = [&](std::string_view piece) -> Result<void> {
    if (auto r = create(); !r) return r;
    if (auto r = md->Add(piece); !r) {
      own = r.error();
      return r;
    }
    if (auto r = writeAll(file.get(), piece, path); !r) {
      own = r.error();
      return r;
    }
    return {};
  };

  auto res = HttpDo(t, ctx, req, limit, onStatus, sink);
  if (own) return Fail(*own);
  if (!res) return Fail(res.error());
  if (res->status != 200) return Fail("панель ответила " + std::to_string(res->status));
  if (auto r = create(); !r) return r;  // an empty body still makes the (empty) file
  if (int e = file.Close(); e != 0) return Fail(SysError("close", path, e));

  Result<std::string> digest = md->Finish();
  if (!digest) return Fail(digest.error());
  if (!equalAsciiFold(HexEncode(*digest), sha256)) return Fail("контрольная сумма не сошлась");
  return {};
}

}  // namespace zelk
