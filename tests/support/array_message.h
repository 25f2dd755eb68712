// A legal panel message of a type the program ignores, {"t":"x","a":[item,item,...]}, with as
// many items as fit in `bytes`: the cheapest text for the most values.
#pragma once

#include <string>

namespace zelk::testing {

inline std::string arrayMessage(const std::string& item, size_t bytes) {
  const std::string head = R"({"t":"x","a":[)", tail = "]}";
  std::string m = head + item;
  m.reserve(bytes);
  while (m.size() + 1 + item.size() + tail.size() <= bytes) m += "," + item;
  return m + tail;
}

}  // namespace zelk::testing
