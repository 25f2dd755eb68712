// sway's IPC: the tree of containers (get_tree) over the socket SWAYSOCK names, for what the
// Wayland protocols do not tell: a window's rectangle, its process and a lasting id.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/json.h"
#include "base/scoped_fd.h"
#include "desktop/wl_wayland.h"

namespace zelk::wl {

namespace {

constexpr char kMagic[] = "i3-ipc";
constexpr uint32_t kGetTree = 4;

bool writeAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = ::write(fd, c, n);
    if (w <= 0) return false;
    c += w, n -= size_t(w);
  }
  return true;
}

bool readAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t r = ::read(fd, c, n);
    if (r <= 0) return false;
    c += r, n -= size_t(r);
  }
  return true;
}

// One request and its answer's payload; none when the socket does not answer as sway does.
std::optional<std::string> request(const std::string& socket, uint32_t type) {
  sockaddr_un a{};
  if (socket.empty() || socket.size() >= sizeof a.sun_path) return std::nullopt;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, socket.data(), socket.size());
  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    return std::nullopt;
  }
  char header[14];
  std::memcpy(header, kMagic, 6);
  const uint32_t fields[2] = {0, type};  // the payload's length, the type (host order)
  std::memcpy(header + 6, fields, 8);
  if (!writeAll(fd.get(), header, sizeof header)) return std::nullopt;
  if (!readAll(fd.get(), header, sizeof header) || std::memcmp(header, kMagic, 6) != 0) {
    return std::nullopt;
  }
  uint32_t answer[2];
  std::memcpy(answer, header + 6, 8);
  if (answer[0] > (64u << 20)) return std::nullopt;
  std::string payload(answer[0], '\0');
  if (!readAll(fd.get(), payload.data(), payload.size())) return std::nullopt;
  return payload;
}

void collect(const Json& node, std::vector<SwayWindow>& out) {
  const std::string type = node.value("type", "");
  if ((type == "con" || type == "floating_con") && node.contains("pid")) {
    SwayWindow w;
    w.id = node.value("id", int64_t(0));
    w.pid = node.value("pid", int64_t(0));
    w.title = node.value("name", "");
    if (node.contains("app_id") && node["app_id"].is_string()) w.appId = node["app_id"];
    const Json& r = node.value("rect", Json::object());
    w.x = r.value("x", 0), w.y = r.value("y", 0), w.w = r.value("width", 0),
    w.h = r.value("height", 0);
    out.push_back(std::move(w));
  }
  for (const char* kids : {"nodes", "floating_nodes"}) {
    if (!node.contains(kids) || !node[kids].is_array()) continue;
    for (const Json& k : node[kids]) collect(k, out);
  }
}

}  // namespace

std::vector<SwayWindow> swayWindows(const std::string& socket) {
  auto payload = request(socket, kGetTree);
  if (!payload) return {};
  auto tree = ParseJson(*payload);
  if (!tree) return {};
  std::vector<SwayWindow> out;
  collect(*tree, out);
  return out;
}

}  // namespace zelk::wl
