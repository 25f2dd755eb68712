#include "mcp/tools.h"

#include <cmath>
#include <cstdint>

#include "protocol/vocabulary.h"

namespace devpanel {

namespace {

using zelk::OpArg;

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

Json argSchema(const OpArg& a) {
  Json s = {{"type", schemaType(a.kind)}, {"description", std::string(a.note)}};
  if (a.def) s["default"] = number(*a.def);
  if (a.lo) s["minimum"] = number(*a.lo);
  if (a.hi) s["maximum"] = number(*a.hi);
  return s;
}

Json pcSchema() {
  return {{"type", "string"},
          {"description", "id ПК из pcs; без него — ПК, подключившийся последним"}};
}

Json textContent(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

}  // namespace

Json toolList() {
  Json tools = Json::array();
  tools.push_back({{"name", kPcsTool},
                   {"description",
                    "ПК, привязанные к панели: id, имя, подключён ли, что сообщил при "
                    "подключении; current — тот, к которому идут вызовы без pc"},
                   {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}}});
  for (const zelk::OpDef& op : zelk::vocabulary()) {
    Json props = Json::object(), required = Json::array();
    for (const OpArg& a : op.args) {
      props[std::string(a.name)] = argSchema(a);
      if (a.required) required.push_back(std::string(a.name));
    }
    props[kPcArg] = pcSchema();
    Json schema = {{"type", "object"}, {"properties", std::move(props)}};
    if (!required.empty()) schema["required"] = std::move(required);
    tools.push_back({{"name", std::string(op.name)},
                     {"description", std::string(op.summary)},
                     {"inputSchema", std::move(schema)}});
  }
  return tools;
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
    Json hello = p.lastHello.is_object() ? p.lastHello : Json::object();
    hello.erase("t");
    list.push_back({{"pc", p.id}, {"name", p.name}, {"connected", p.connected}, {"hello", hello}});
    if (p.token == current) currentId = p.id;
  }
  Json out = {{"pcs", std::move(list)}, {"current", currentId.empty() ? Json() : Json(currentId)}};
  return {{"content", Json::array({textContent(zelk::DumpJson(out))})}, {"isError", false}};
}

}  // namespace devpanel
