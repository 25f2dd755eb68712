// A copy of the program for the instance tests, as a process of its own in the test's HOME:
//   instance_child hold        takes the lock, listens for the two notifications (relayed
//                              on standard input) and quits on "zelkapp.mac.quit"
//   instance_child stubborn    takes the lock and never lets go until its input ends
//   instance_child take MS N   singleInstance(wait) with lockRetry MS and N retries (N 0: no
//                              wait), then holds what it got until its input ends
// It prints "trying" before a waiting take, "locked" or "none" once it knows, and "show
// <section>" for each show request.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "recording_ui.h"
#include "update/instance.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  const std::string mode = argc > 1 ? argv[1] : "";
  InstanceTimings t;
  bool wait = false;
  if (mode == "take" && argc > 3) {
    t.lockRetry = std::chrono::milliseconds(std::atoi(argv[2]));
    t.lockWait = t.lockRetry * std::atoi(argv[3]);
    wait = std::atoi(argv[3]) > 0;
  }
  if (wait) say("trying");
  say(singleInstance(wait, t) ? "locked" : "none");
  zelk::testing::NoteCenter center;
  zelk::testing::RecordingUI ui(&center);
  if (mode == "hold") {
    listenShow(
        ui, [](const std::string& section) { say("show " + section); }, [] { std::exit(0); });
  }
  zelk::testing::ServeNotes(STDIN_FILENO, center);
  return 0;
}
