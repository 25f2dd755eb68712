#include "json.h"

namespace zelk {

std::string DumpJson(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace zelk
