// The tools the panel's MCP endpoint offers, and their names: one per operation of the agent's
// vocabulary (protocol/vocabulary.h), named as the computer's own texts name an agent's tools
// ("pc_" and the operation; "pc_download" for read_chunk), with a JSON Schema made from the
// vocabulary's description of its arguments and an optional "pc"; and "pcs", the computers
// with their access and link state. The schemas are stricter than the agent: a point, the
// drag's two points and the text to type are required (the agent would take 0 and ""), and
// the closed sets (button, shell) are enums. Also the tool results made of a computer's
// "res". Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "devpanel.h"
#include "protocol/vocabulary.h"

namespace devpanel {

// The tool that lists the computers, and the argument that chooses one.
inline constexpr char kPcsTool[] = "pcs";
inline constexpr char kPcArg[] = "pc";

// The tool of an operation, and the operation of a tool (null for none, and for "pcs").
std::string toolName(const zelk::OpDef& op);
const zelk::OpDef* opOfTool(std::string_view tool);

// The "tools" array of tools/list: `pcs` first, then every operation in the vocabulary's
// order. Operation names in the descriptions are written as their tools' names.
Json toolList();

// What is wrong with `args` (without "pc") for `op`'s schema, "" when nothing: an argument the
// schema requires is missing or null. The endpoint refuses such a call before it reaches the
// computer.
std::string argumentProblem(const zelk::OpDef& op, const Json& args);

// The tool result of a computer's reply: "ok": true gives its "result" as JSON text, or, for
// a result that carries a picture ("jpeg"), the picture as image/jpeg content with the other
// fields as JSON text beside it; "ok": false gives isError with the computer's "error".
Json resultOfReply(const Json& res);

// A result with isError set and `text` as its only content.
Json errorResult(const std::string& text);

// The result of `pcs`: per computer its id ("pc" of the tools), name, whether its link is
// open ("connected"), its access switch as it last reported it ("access", null before it
// did), and the other facts of its last greeting; and "current", the id of the computer that
// calls without "pc" go to (null when none is connected). `current` is its token.
Json pcsResult(const std::vector<PcInfo>& pcs, const std::string& current);

}  // namespace devpanel
