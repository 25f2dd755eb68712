#include "pair/post.h"

#include "net/json_post.h"
#include "protocol/error_text.h"
#include "protocol/user_agent.h"

namespace zelk {

Result<Json> PostJson(Transport& t, const ContextPtr& ctx, const std::string& url, const Json& body,
                      Duration limit) {
  HttpRequest req = JsonPost(url, body, {{"User-Agent", pcAgent()}});
  Result<HttpResponse> res = HttpDo(t, ctx, req, limit);
  if (!res) {
    // A transport error may quote the request; the claim body carries the pairing secret.
    const auto it = body.find("secret");
    const std::string secret = it != body.end() && it->is_string() ? it->get<std::string>() : "";
    return Fail(shortErr(res.error().WithText(redact(res.error().Text(), {secret}))));
  }
  if (res->status >= 500) return Fail("панель ответила " + std::to_string(res->status));
  if (res->body.empty()) return Fail("пустой ответ панели");
  Result<Json> v = ParseJson(res->body);
  if (!v) return Fail(v.error().Wrap("ответ панели "));
  return v;
}

}  // namespace zelk
