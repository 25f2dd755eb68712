#include "mcp/tools.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace devpanel {

namespace {

using zelk::OpArg;
using zelk::OpDef;

// The prefix of every operation's tool, and the one tool named otherwise: the chunked read is
// the agent's download, as the computer's texts call it ("возьмите его pc_download").
constexpr std::string_view kToolPrefix = "pc_";
constexpr std::string_view kDownloadOp = "read_chunk", kDownloadTool = "pc_download";

// Arguments the agent takes with a default that a call must give all the same: without them
// it acts at the corner of the screen, or types nothing.
struct Demand {
  std::string_view op;
  std::string_view args[4];
};
constexpr Demand kDemanded[] = {
    {"move", {"x", "y"}},   {"click", {"x", "y"}},
    {"scroll", {"x", "y"}}, {"drag", {"x1", "y1", "x2", "y2"}},
    {"type", {"text"}},
};

// The closed sets of values: what the agent tells apart (it takes anything else as the first).
struct Choice {
  std::string_view op, arg;
  std::string_view values[3];
};
constexpr Choice kChoices[] = {
    {"click", "button", {"left", "right", "middle"}},
    {"run", "shell", {"zsh", "bash", "sh"}},
};

bool demanded(const OpDef& op, std::string_view arg) {
  for (const Demand& d : kDemanded) {
    if (d.op == op.name && std::find(std::begin(d.args), std::end(d.args), arg) != std::end(d.args))
      return true;
  }
  return false;
}

bool required(const OpDef& op, const OpArg& a) { return a.required || demanded(op, a.name); }

const Choice* choiceOf(const OpDef& op, std::string_view arg) {
  for (const Choice& c : kChoices)
    if (c.op == op.name && c.arg == arg) return &c;
  return nullptr;
}

bool wordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `text` with every word that names an operation written as that operation's tool.
std::string withToolNames(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    if (!wordChar(text[at])) {
      out += text[at++];
      continue;
    }
    size_t end = at;
    while (end < text.size() && wordChar(text[end])) end++;
    const std::string_view word = text.substr(at, end - at);
    const OpDef* op = zelk::findOpDef(word);
    out += op ? toolName(*op) : std::string(word);
    at = end;
  }
  return out;
}

const char* schemaType(OpArg::Kind k) {
  switch (k) {
    case OpArg::kText:
      return "string";
    case OpArg::kNumber:
      return "number";
    case OpArg::kInteger:
      return "integer";
    case OpArg::kFlag:
      return "boolean";
  }
  return "string";
}

// A whole number as an integer, so that 1048576 is not written 1048576.0.
Json number(double v) {
  if (std::abs(v) < 1e15 && v == std::trunc(v)) return static_cast<int64_t>(v);
  return v;
}

// A required argument shows no default: a call gives it.
Json argSchema(const OpDef& op, const OpArg& a) {
  Json s = {{"type", schemaType(a.kind)}, {"description", withToolNames(a.note)}};
  if (a.def && !required(op, a)) s["default"] = number(*a.def);
  if (a.lo) s["minimum"] = number(*a.lo);
  if (a.hi) s["maximum"] = number(*a.hi);
  if (const Choice* c = choiceOf(op, a.name)) {
    Json values = Json::array();
    for (std::string_view v : c->values) values.push_back(std::string(v));
    s["enum"] = std::move(values);
  }
  return s;
}

Json pcSchema() {
  return {{"type", "string"},
          {"description",
           std::string("id ПК из ") + kPcsTool + "; без него — ПК, подключившийся последним"}};
}

Json textContent(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

}  // namespace

std::string toolName(const OpDef& op) {
  if (op.name == kDownloadOp) return std::string(kDownloadTool);
  return std::string(kToolPrefix) + std::string(op.name);
}

const OpDef* opOfTool(std::string_view tool) {
  if (tool == kDownloadTool) return zelk::findOpDef(kDownloadOp);
  if (!tool.starts_with(kToolPrefix)) return nullptr;
  const OpDef* op = zelk::findOpDef(tool.substr(kToolPrefix.size()));
  // read_chunk goes by its own name only.
  return op && toolName(*op) == tool ? op : nullptr;
}

Json toolList() {
  Json tools = Json::array();
  tools.push_back({{"name", kPcsTool},
                   {"description",
                    "ПК, привязанные к панели: id, имя, подключён ли, включён ли на нём доступ "
                    "агентам, что он сообщил о себе; current — тот, к которому идут вызовы без pc"},
                   {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}}});
  for (const OpDef& op : zelk::vocabulary()) {
    Json props = Json::object(), need = Json::array();
    for (const OpArg& a : op.args) {
      props[std::string(a.name)] = argSchema(op, a);
      if (required(op, a)) need.push_back(std::string(a.name));
    }
    props[kPcArg] = pcSchema();
    Json schema = {{"type", "object"}, {"properties", std::move(props)}};
    if (!need.empty()) schema["required"] = std::move(need);
    tools.push_back({{"name", toolName(op)},
                     {"description", withToolNames(op.summary)},
                     {"inputSchema", std::move(schema)}});
  }
  return tools;
}

std::string argumentProblem(const OpDef& op, const Json& args) {
  std::string missing;
  for (const OpArg& a : op.args) {
    if (!required(op, a)) continue;
    auto it = args.find(std::string(a.name));
    if (it != args.end() && !it->is_null()) continue;
    missing += (missing.empty() ? "" : ", ") + std::string(a.name);
  }
  if (missing.empty()) return "";
  return toolName(op) + ": не хватает аргументов: " + missing;
}

Json errorResult(const std::string& text) {
  return {{"content", Json::array({textContent(text)})}, {"isError", true}};
}

Json resultOfReply(const Json& res) {
  if (!res.is_object() || !res.contains("ok")) {
    return errorResult("непонятный ответ ПК: " + zelk::DumpJson(res));
  }
  if (res["ok"] != true) {
    auto it = res.find("error");
    return errorResult(it != res.end() && it->is_string() ? it->get<std::string>()
                                                          : "ПК не выполнил операцию");
  }
  Json result = res.value("result", Json());
  Json content = Json::array();
  if (result.is_object() && result.contains("jpeg") && result["jpeg"].is_string()) {
    content.push_back({{"type", "image"}, {"data", result["jpeg"]}, {"mimeType", "image/jpeg"}});
    result.erase("jpeg");
  }
  content.push_back(textContent(zelk::DumpJson(result)));
  return {{"content", std::move(content)}, {"isError", false}};
}

Json pcsResult(const std::vector<PcInfo>& pcs, const std::string& current) {
  Json list = Json::array();
  std::string currentId;
  for (const PcInfo& p : pcs) {
    // The greeting's facts; its switch is only what it was then.
    Json hello = p.lastHello.is_object() ? p.lastHello : Json::object();
    hello.erase("t");
    hello.erase("access");
    list.push_back({{"pc", p.id},
                    {"name", p.name},
                    {"connected", p.connected},
                    {"access", p.access ? Json(*p.access) : Json()},
                    {"hello", hello}});
    if (p.token == current) currentId = p.id;
  }
  Json out = {{"pcs", std::move(list)}, {"current", currentId.empty() ? Json() : Json(currentId)}};
  return {{"content", Json::array({textContent(zelk::DumpJson(out))})}, {"isError", false}};
}

}  // namespace devpanel
