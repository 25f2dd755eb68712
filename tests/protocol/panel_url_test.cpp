// The link address of a panel address.
#include <gtest/gtest.h>

#include "protocol/panel_url.h"

namespace zelk {
namespace {

TEST(WsURL, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://panel.example.com/", "wss://panel.example.com/ws/pc"},
      {"https://panel.example.com///", "wss://panel.example.com/ws/pc"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws/pc"},
      {"panel.example.com", "wss://panel.example.com/ws/pc"},
      {"HTTPS://Panel", "wss://HTTPS://Panel/ws/pc"},  // prefixes compared exactly
      {"https://host/base/", "wss://host/base/ws/pc"},
  };
  for (const auto& c : cases) EXPECT_EQ(wsURL(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zelk
