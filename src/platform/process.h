// Child processes: run one program by its absolute path with an argument vector (never
// through a shell), optionally with its own environment and bytes on its standard input,
// and collect what it writes. The run is bound to a Context: when the context ends, the
// child's process group is killed. RunProcess blocks the calling thread until the child has
// ended and its output pipes are closed; it keeps no state and may run on many threads at
// once.
#pragma once

#include <optional>
#include <string>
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
  // collected apart, and `combined` holds both in the order they were read.
  bool combineOutput = false;
};

struct ProcessResult {
  int exitCode = -1;    // the exit status; -1 when the child ended by a signal
  int termSignal = 0;   // the signal that ended the child, 0 when it exited
  bool killed = false;  // we killed it because the context ended
  std::string out, err, combined;

  bool Ok() const { return exitCode == 0; }
  // How the child ended, worded like "exit status 2" or "signal: killed".
  std::string Describe() const;
};

// Runs the program and waits for it. The value describes a child that ran, whatever its exit
// status; the error is the system's text when it could not be started ("fork/exec <path>:
// No such file or directory"), or the context's error when the context had ended before.
Result<ProcessResult> RunProcess(const ContextPtr& ctx, const ProcessSpec& call);

// This process's environment with `extra` NAME=value entries appended; an earlier entry of a
// name that occurs again is dropped, so the last value counts whatever the child's lookup.
std::vector<std::string> EnvironWith(const std::vector<std::string>& extra);

}  // namespace zelk
