#include "main/headless.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>

#include "base/scoped_fd.h"
#include "base/thread_annotations.h"
#include "base/utf8.h"
#include "platform/pipe.h"

namespace zelk {

namespace {

// The write end of the interrupt pipe, for the signal handler; -1 when none is installed.
std::atomic<int> interruptFd{-1};

void onInterrupt(int) {
  int saved = errno;
  char b = 1;
  (void)!::write(interruptFd.load(), &b, 1);
  errno = saved;
}

// The status line printed last: most changes (a request noted, a busy mark ending) leave the
// text as it was, and those print nothing.
struct LastStatus {
  Mutex mu;
  std::string line GUARDED_BY(mu);
};

// Lines from different tasks must not mix, so each goes out in a single write.
void printLine(int fd, const std::string& text) {
  std::string line = text + "\n";
  (void)!::write(fd, line.data(), line.size());
}

}  // namespace

void installPrinters(App& app, LineSink sink) {
  auto print = [sink = std::move(sink)](const std::string& text) { sink(oneLine(text)); };
  app.openURL = [print](const std::string& url) { print("Подтвердите ПК в панели: " + url); };
  app.onChange = [&app, print, last = std::make_shared<LastStatus>()] {
    // Read and printed under the lock, so the last line printed is the last state read.
    MutexLock l(last->mu);
    std::string line = "состояние: " + app.Status().Text;
    if (line == last->line) return;
    print(line);
    last->line = std::move(line);
  };
  app.notify = [print](const Notice& n) {
    print("уведомление: " + n.Title + " | " + n.Body + " | " + n.Hash);
  };
}

void runHeadless(App& app) {
  auto pipe = MakePipe();
  if (!pipe) {
    std::fputs(("ZELK: " + pipe.error().Text() + "\n").c_str(), stderr);
    return;
  }
  auto ctx = Context::WithCancel(Context::Background());
  interruptFd.store(pipe->write.get());
  struct sigaction sa {
  }, old{};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &old);

  // Wakes on the first byte: an interrupt, or the end of the run below.
  std::thread watcher([&] {
    char b;
    if (HANDLE_EINTR(::read(pipe->read.get(), &b, 1)) == 1) ctx->Cancel();
  });

  installPrinters(app, [](const std::string& line) { printLine(STDOUT_FILENO, line); });
  app.Run(ctx);

  char b = 0;
  (void)!HANDLE_EINTR(::write(pipe->write.get(), &b, 1));
  watcher.join();
  ::sigaction(SIGINT, &old, nullptr);
  interruptFd.store(-1);
}

}  // namespace zelk
