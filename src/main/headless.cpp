#include "main/headless.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace zelk {

namespace {

int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
  int saved = errno;
  char b = 1;
  (void)!::write(interruptPipe[1], &b, 1);
  errno = saved;
}

// Lines from different tasks must not mix, so each goes out in a single write.
void printLine(int fd, const std::string& text) {
  std::string line = text + "\n";
  (void)!::write(fd, line.data(), line.size());
}

}  // namespace

void installPrinters(App& app, int fd) {
  app.openURL = [fd](const std::string& url) { printLine(fd, "Подтвердите ПК в панели: " + url); };
  app.onChange = [&app, fd] { printLine(fd, "состояние: " + app.Status().Text); };
  app.notify = [fd](const Notice& n) {
    printLine(fd, "уведомление: " + n.Title + " | " + n.Body + " | " + n.Hash);
  };
}

void runHeadless(App& app) {
  auto ctx = Context::WithCancel(Context::Background());
  if (::pipe2(interruptPipe, O_CLOEXEC) != 0) return;
  struct sigaction sa {
  }, old{};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &old);

  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    pollfd p{interruptPipe[0], POLLIN, 0};
    while (!stop.load()) {
      if (::poll(&p, 1, 200) > 0) {
        ctx->Cancel();
        return;
      }
    }
  });

  installPrinters(app, STDOUT_FILENO);
  app.Run(ctx);

  stop.store(true);
  watcher.join();
  ::sigaction(SIGINT, &old, nullptr);
  ::close(interruptPipe[0]);
  ::close(interruptPipe[1]);
}

}  // namespace zelk
