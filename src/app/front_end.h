// What both desktop front ends do at the end of their run: the run's context cancelled, and
// their tasks (the App's run with its link among them) given `limit` to end; those still
// running then are named on standard error ("выход: задачи не закончились за N мс") and left.
// The caller's thread; any.
#pragma once

#include "base/context.h"
#include "base/task_group.h"

namespace zelk {

void endFrontEnd(const ContextPtr& ctx, TaskGroup& tasks, Duration limit);

}  // namespace zelk
