// The short description of a request for the journal and the status line.
#include <gtest/gtest.h>

#include "protocol/summary.h"

namespace zelk {
namespace {

TEST(Summary, Table) {
  // The limit is 120 characters, not bytes: 120 "ж" take 240 bytes and stay whole, and the dots
  // appear only when something was cut.
  std::string cmd130(130, 'a');
  std::string cyr121;
  for (int i = 0; i < 121; i++) cyr121 += "ж";
  std::string cyr120;
  for (int i = 0; i < 120; i++) cyr120 += "ж";
  // Empty texts and values of another type are passed over for the next candidate: "ls" skips its
  // empty command, "key" its array of keys. Coordinates print the same way whether stored as
  // integers or floats: 640.0 gives 640, 123456 stays plain and 1000000 turns into 1e+06. A
  // missing or null one gives <nil>, and object members come out sorted by key.
  struct Case {
    std::string op;
    Json args;
    std::string want;
  } cases[] = {
      {"run", {{"command", cmd130}}, std::string(120, 'a') + "..."},
      {"run", {{"command", std::string(120, 'b')}}, std::string(120, 'b')},
      {"run", {{"command", "ls\n-la\n"}}, "ls -la "},
      {"read", {{"path", cyr121}}, cyr120 + "..."},
      {"ls", {{"path", "~/Documents"}, {"command", ""}}, "~/Documents"},
      {"open", {{"target", "https://x"}, {"path", 7}}, "https://x"},
      {"key", {{"keys", Json::array({"cmd", "v"})}, {"title", "Окно"}}, "Окно"},
      {"key", {{"keys", "cmd+v"}}, "cmd+v"},
      {"type", {{"text", "привет"}}, "6 знаков"},
      {"type", {{"text", ""}}, "0 знаков"},
      {"type", {{"text", 5}}, ""},
      {"write", {{"text", "abc"}}, ""},
      {"click", {{"x", 640}, {"y", 480}}, "640, 480"},
      {"click", {{"x", 640.0}, {"y", 480.5}}, "640, 480.5"},
      {"click", {{"x", 10}}, "10, <nil>"},
      {"click", {{"x", nullptr}, {"y", "a"}}, "<nil>, a"},
      {"move", {{"x", 1000000}, {"y", 123456}}, "1e+06, 123456"},
      {"move", {{"x", 0.00001}, {"y", -0.5}}, "1e-05, -0.5"},
      {"move", {{"x", 1234567}, {"y", true}}, "1.234567e+06, true"},
      {"move",
       {{"x", Json::array({1, "a"})}, {"y", Json{{"b", 2}, {"a", 1}}}},
       "[1 a], map[a:1 b:2]"},
      {"move",
       {{"x", Json::array({Json::array({1, Json::array({2})}), Json::object(), Json::array()})},
        {"y", Json{{"k", {{"z", Json::array()}}}, {"a", nullptr}}}},
       "[[1 [2]] map[] []], map[a:<nil> k:map[z:[]]]"},
      {"scroll", Json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(c.op, c.args), c.want) << c.args.dump();
}

// Whatever nesting a value has, its %v form is written without running the stack out.
TEST(Summary, DeeplyNestedValues) {
  const size_t depth = 200000;
  Json x = 1;
  // Each turn wraps the value in a one-element array. It is moved, because a copy would walk the
  // whole nest again on each of the 200000 turns.
  for (size_t i = 0; i < depth; i++) {
    Json outer = Json::array();
    outer.push_back(std::move(x));
    x = std::move(outer);
  }
  Json args = Json::object();
  args["x"] = std::move(x);
  // There is no "y", hence the <nil> after the brackets.
  EXPECT_EQ(summary("click", args),
            std::string(depth, '[') + "1" + std::string(depth, ']') + ", <nil>");
}

}  // namespace
}  // namespace zelk
