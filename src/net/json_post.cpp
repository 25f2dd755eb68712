#include "net/json_post.h"

#include <utility>

namespace zelk {

HttpRequest JsonPost(std::string url, const Json& body, const Headers& headers) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"Content-Type", "application/json"}};
  req.headers.insert(req.headers.end(), headers.begin(), headers.end());
  req.body = DumpJson(body);
  return req;
}

}  // namespace zelk
