#pragma once

#include <QObject>

#include <functional>

namespace Strandel {

// Calls `restart` when the watched thread finishes (connect the thread's
// finished() to onFinished()).
class ThreadRestartTrigger : public QObject
{
    Q_OBJECT
public:
    explicit ThreadRestartTrigger(std::function<void()> restart);

public Q_SLOTS:
    void onFinished();

private:
    std::function<void()> m_restart;
};

} // namespace Strandel
