// FIFOs, sockets and devices given to "read", "read_chunk", "write" and "write_chunk": each is
// answered at once with the refusal naming what it is, and nothing is read or written.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>

#include "base/base64.h"
#include "base/scoped_fd.h"
#include "ops/chunks.h"
#include "ops/readwrite.h"
#include "ops_fixture.h"
#include "test_files.h"
#include "wait_for.h"

namespace zelk {
namespace {

using testing::exists;

using namespace std::chrono_literals;

// The call's answer, or none when it hangs (in open(2) of a FIFO, say).
std::optional<Result<Json>> answered(std::function<Result<Json>()> call) {
  return testing::answerWithin(std::move(call), 20s);
}

class SpecialFiles : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkfifo(H("pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(H("up.bin.twpart").c_str(), 0644), 0);  // a side file that is a FIFO
    ASSERT_EQ(::symlink(H("pipe").c_str(), H("to-pipe").c_str()), 0);
    sock_.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_TRUE(sock_.valid());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = H("sock");
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(::bind(sock_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ScopedFd sock_;
};

TEST_F(SpecialFiles, RefusedAtOnceNamingTheKind) {
  const std::string fifo = " это не обычный файл (канал FIFO)";
  const std::string sock = " это не обычный файл (сокет)";
  const std::string chr = " это не обычный файл (символьное устройство)";
  const std::string x = Base64Encode("x");
  struct {
    const char* label;
    std::function<Result<Json>()> call;
    std::string want;
  } cases[] = {
      {"read of a FIFO", [] { return read("~/pipe", 0); }, H("pipe") + fifo},
      {"read of a link to a FIFO", [] { return read("~/to-pipe", 0); }, H("to-pipe") + fifo},
      {"read_chunk of a FIFO", [] { return readChunk("~/pipe", 0, 0); }, H("pipe") + fifo},
      {"write to a FIFO", [] { return write("~/pipe", "x", false); }, H("pipe") + fifo},
      {"append to a FIFO", [] { return write("~/pipe", "x", true); }, H("pipe") + fifo},
      {"write_chunk onto a FIFO", [x] { return writeChunk("~/pipe", 0, x, true); },
       H("pipe") + fifo},
      {"write_chunk into a FIFO side file", [x] { return writeChunk("~/up.bin", 5, x, false); },
       H("up.bin.twpart") + fifo},
      {"read of a socket", [] { return read("~/sock", 0); }, H("sock") + sock},
      {"read_chunk of a socket", [] { return readChunk("~/sock", 0, 0); }, H("sock") + sock},
      {"write to a socket", [] { return write("~/sock", "x", false); }, H("sock") + sock},
      {"write_chunk onto a socket", [x] { return writeChunk("~/sock", 0, x, true); },
       H("sock") + sock},
      {"read of /dev/zero", [] { return read("/dev/zero", 0); }, "/dev/zero" + chr},
      {"read_chunk of /dev/zero", [] { return readChunk("/dev/zero", 0, 0); }, "/dev/zero" + chr},
      {"write to /dev/null", [] { return write("/dev/null", "x", false); }, "/dev/null" + chr},
  };
  for (auto& c : cases) {
    auto r = answered(c.call);
    ASSERT_TRUE(r.has_value()) << c.label << ": no answer, the call is blocked";
    ASSERT_FALSE(*r) << c.label;
    EXPECT_EQ(r->error().Text(), c.want) << c.label;
  }
  // Still what they were: nothing replaced them.
  struct stat st;
  ASSERT_EQ(::lstat(H("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(H("up.bin.twpart").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(H("sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_FALSE(exists(H("up.bin")));
}

}  // namespace
}  // namespace zelk
