// Placeholder until the link lands.
#include "link.h"

#include "app.h"

namespace zelk {

Result<request> decodeRequest(const std::string&) { return Fail("не готово"); }
std::string wsURL(const std::string& server) { return server + "/ws/pc"; }
Error shortErr(const Error& e) { return e.WithText(e.Text().substr(0, 200)); }

void App::runLink(const ContextPtr& ctx) { ctx->Wait(); }
std::optional<Error> App::session(const ContextPtr&) { return Error("не готово"); }
Json App::hello() { return Json::object(); }
void App::handle(const ContextPtr&, const request&, const SendFn&) {}

}  // namespace zelk
