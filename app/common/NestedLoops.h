#pragma once

#include <QObject>

#include <functional>

// Nested event loops run by widgets that a rebuild of their list would
// destroy: a drag, a context menu, a modal message box. While one runs, the
// list keeps its widgets; rebuilds wait until the loop has returned.

// Marks the running of one such loop for the scope's lifetime. Put it in
// front of the exec() call, in the frame that touches the widget afterwards.
class NestedLoopScope
{
public:
    NestedLoopScope();
    ~NestedLoopScope();
    NestedLoopScope(const NestedLoopScope&) = delete;
    NestedLoopScope& operator=(const NestedLoopScope&) = delete;
};

namespace NestedLoops {

// True while a marked loop runs.
bool nestedLoopRunning();

// Runs `then` at once when no marked loop runs; otherwise once, from the
// event loop after the last marked loop has returned, unless `context` is
// gone by then.
void whenNoNestedLoop(QObject* context, std::function<void()> then);

} // namespace NestedLoops
