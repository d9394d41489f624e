#include "common/NestedLoops.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>
#include <vector>

namespace {

struct Waiting
{
    QPointer<QObject> context;
    std::function<void()> then;
};

int depth = 0;
std::vector<Waiting> waiting;

void runWaiting()
{
    if (depth > 0)
        return;
    std::vector<Waiting> ready;
    ready.swap(waiting);
    for (Waiting& w : ready) {
        if (w.context)
            w.then();
    }
}

} // namespace

NestedLoopScope::NestedLoopScope()
{
    ++depth;
}

NestedLoopScope::~NestedLoopScope()
{
    if (--depth > 0 || waiting.empty())
        return;
    // The frame that ran the loop still uses its widget: go on from the
    // event loop once it has returned.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &runWaiting, Qt::QueuedConnection);
}

namespace NestedLoops {

bool nestedLoopRunning()
{
    return depth > 0;
}

void whenNoNestedLoop(QObject* context, std::function<void()> then)
{
    if (depth == 0) {
        then();
        return;
    }
    waiting.push_back(Waiting{context, std::move(then)});
}

} // namespace NestedLoops
