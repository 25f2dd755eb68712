// The tools the panel's MCP endpoint offers: one per operation of the agent's vocabulary
// (protocol/vocabulary.h), named after it, with a JSON Schema made from the vocabulary's
// description of its arguments and an optional "pc"; and "pcs", the computers with their greetings.
// Also the tool results made of a computer's "res". Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "devpanel.h"

namespace devpanel {

// The tool that lists the computers, and the argument that chooses one.
inline constexpr char kPcsTool[] = "pcs";
inline constexpr char kPcArg[] = "pc";

// The "tools" array of tools/list: `pcs` first, then every operation in the vocabulary's
// order.
Json toolList();

// The tool result of a computer's reply: "ok": true gives its "result" as JSON text, or, for
// a result that carries a picture ("jpeg"), the picture as image/jpeg content with the other
// fields as JSON text beside it; "ok": false gives isError with the computer's "error".
Json resultOfReply(const Json& res);

// A result with isError set and `text` as its only content.
Json errorResult(const std::string& text);

// The result of `pcs`: per computer its id ("pc" of the tools), name, whether it is
// connected, and the facts of its last greeting; and "current", the id of the computer that
// calls without "pc" go to (null when none is connected). `current` is its token.
Json pcsResult(const std::vector<PcInfo>& pcs, const std::string& current);

}  // namespace devpanel
