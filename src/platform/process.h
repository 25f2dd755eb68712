// Child processes: run one program by its absolute path with an argument vector (never
// through a shell), optionally in another folder, with its own environment and bytes on its
// standard input, and collect what it writes. The child leads a process group of its own,
// starts with every signal at its default and none blocked, and gets no descriptor of ours
// beyond its standard three. The run is bound to a Context: when the context ends, the
// child's process group is killed. RunProcess blocks the calling thread until the child has
// ended and its output is collected (or given up, see killGrace); it keeps no state and may
// run on many threads at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zelk {

struct ProcessSpec {
  // argv[0] is the absolute path of the program; the rest are its arguments, passed as they
  // are.
  std::vector<std::string> argv;
  // The child's whole environment as NAME=value entries; none inherits ours.
  std::optional<std::vector<std::string>> env = std::nullopt;
  // Written to the child's standard input, which is then closed; none gives /dev/null.
  std::optional<std::string> input = std::nullopt;
  // True: standard error goes into the same pipe as standard output, so `combined` holds both
  // exactly in the order written and `out`/`err` stay empty. False: `out` and `err` are
  // collected apart and `combined` stays empty.
  bool combineOutput = false;
  // The child's working folder; empty: ours.
  std::string dir = {};
  // At most this many bytes of each output stream are kept; the rest is still read (the
  // child never blocks on a full pipe) and dropped, and `truncated` is set.
  size_t outputCap = std::numeric_limits<size_t>::max();
  // After a kill, how long the output may stay open (held by a process that left the group)
  // before the run gives it up and answers with what it has; none: until it closes.
  std::optional<Duration> killGrace = std::nullopt;
};

struct ProcessResult {
  int exitCode = -1;       // the exit status; -1 when ended by a signal or the end is unknown
  int termSignal = 0;      // the signal that ended the child, 0 when it exited
  bool killed = false;     // we killed it because the context ended
  bool truncated = false;  // a stream said more than `outputCap`
  std::string out, err, combined;
  // Set when the output was not collected to its end ("вывод команды не закрыт": given up
  // after the kill grace; the system's error when reading failed) or the child's end could
  // not be read (the system's "wait: ..."). The rest of the result still holds.
  std::optional<Error> failure = std::nullopt;

  bool Ok() const { return exitCode == 0; }
  // How the child ended, worded like "exit status 2" or "signal: killed".
  std::string Describe() const;
};

// Runs the program and waits for it. The value describes a child that ran, whatever its exit
// status; the error is the system's text when it could not be started ("fork/exec <path>:
// No such file or directory", also for a missing `dir`), or the context's error when the
// context had ended before.
Result<ProcessResult> RunProcess(const ContextPtr& ctx, const ProcessSpec& call);

// Starts argv[0] (an absolute path) with its arguments and our environment, detached from us:
// leading a session of its own (a new process group without a controlling terminal),
// standard input, output and error on /dev/null, every signal at its default and none
// blocked, and none of our other descriptors. Returns its process number, which the caller
// reaps (WaitExit), or "fork/exec <path>: ..." when it could not be started.
Result<pid_t> StartDetached(const std::vector<std::string>& argv);
// Waits for the child `pid` to end and reaps it: its exit status, or -1 when a signal ended
// it or it cannot be waited for.
int WaitExit(pid_t pid);

// Runs "open" (platform().open) with `args` and waits for it, tied to no context: it hands its
// target to the system and returns. Fails with the start error, or with how it ended when not
// with status 0 ("exit status 1").
Result<void> RunOpen(const std::vector<std::string>& args);

// Starts the program to run on its own, as a launcher does: in a session of its own (no kill
// of ours reaches it), standard input from /dev/null, standard error into standard output,
// and waits at most `settle` for it. A child that ends within it gives its result as
// RunProcess would (`combined` holds its output); one still running then gives none and runs
// on, its output drained and its end collected by a thread of ours. `input`, `dir`,
// `combineOutput` and `killGrace` of `call` are not used. Errors as for RunProcess.
Result<std::optional<ProcessResult>> LaunchProcess(const ProcessSpec& call, Duration settle);

// The absolute path of the program `name` in the folders of PATH, as a shell would find it;
// none when it is not there or `name` holds a "/".
std::optional<std::string> FindProgram(std::string_view name);

// This process's environment with the NAME=value entries of `extra` set: our entries of the
// names it sets are dropped and its own appended (the last of a name, should it repeat), so
// its value counts whatever the child's lookup. Our entries of the names in `unset` are
// dropped too, without a value in their place.
std::vector<std::string> EnvironWith(const std::vector<std::string>& extra,
                                     const std::vector<std::string>& unset = {});

}  // namespace zelk
