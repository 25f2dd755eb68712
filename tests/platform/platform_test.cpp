// The Linux system facts as read from os-release and machine-id.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "temp_home.h"
#include "test_files.h"

namespace zelk {
namespace {

using testing::spit;
using testing::TempHome;

// Points the record at files of a private HOME for one test.
class LinuxFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform();
    platform().osRelease = home_.path() + "/os-release";
    platform().machineIdFile = home_.path() + "/machine-id";
  }
  void TearDown() override { platform() = saved_; }

  TempHome home_;
  Platform saved_;
};

TEST_F(LinuxFactsTest, OSNameIsPrettyNameElseNameElseLinux) {
  struct Case {
    std::string file;  // "" for no file at all
    std::string want;
  } cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME='Fedora Linux'\nVERSION_ID=40\n", "Fedora Linux"},
      {"PRETTY_NAME=Alpine\r\nNAME=x\r\n", "Alpine"},  // CR LF line ends
      {"PRETTY_NAME=  \"Arch Linux\" \t\n", "Arch Linux"},
      // White space in the Unicode sense, such as a no-break space, is trimmed as well.
      {"PRETTY_NAME=\"Void\"\u00a0\v\n", "Void"},
      {"PRETTY_NAME=\"  spaced  \"\n", "  spaced  "},  // inside the quotes it stays
      {"PRETTY_NAME=\"\"\nNAME=Gentoo\n", "Gentoo"},
      {"ID=debian\n", "Linux"},
      {"", "Linux"},
  };
  for (const auto& c : cases) {
    if (!c.file.empty()) spit(platform().osRelease, c.file);
    EXPECT_EQ(linuxOSName(), c.want) << c.file;
    ::unlink(platform().osRelease.c_str());
  }
}

TEST_F(LinuxFactsTest, MachineIDIsTheTrimmedFirstLineElseTheHostName) {
  spit(platform().machineIdFile, " 0123456789abcdef\r\nsecond line\n");
  EXPECT_EQ(linuxMachineID(), "0123456789abcdef");
  spit(platform().machineIdFile, "\n");
  EXPECT_EQ(linuxMachineID(), hostName());
  ::unlink(platform().machineIdFile.c_str());
  EXPECT_EQ(linuxMachineID(), hostName());
  EXPECT_FALSE(hostName().empty());
}

}  // namespace
}  // namespace zelk
