// Placeholder until pairing lands.
#include "app.h"

namespace zelk {

PairOutcome App::pair(const ContextPtr&, bool) { return {false, Error("привязка не готова")}; }
Result<Json> App::post(const ContextPtr&, const std::string&, const Json&) {
  return Fail("не готово");
}

}  // namespace zelk
