#pragma once

#include <QException>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// What a task threw. QtConcurrent wraps whatever the task threw in a
// QUnhandledException; this is the wrapped exception.
inline std::exception_ptr taskException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException& wrapped) {
        if (wrapped.exception())
            return taskException(wrapped.exception());
    } catch (...) {
    }
    return error;
}

// The message of a task's exception.
inline QString failureReason(std::exception_ptr error)
{
    try {
        std::rethrow_exception(taskException(error));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QString();
}

// Hands the result of a pool task to `context`'s thread: `done(result)` runs
// there when the task has finished, `failed(reason)` when it threw (or
// `failed(exception)` with what the task threw, when `failed` takes a
// std::exception_ptr). Nothing runs once `context` is gone. (QFuture::then
// with a context object asserts in Qt 6.4 when the context dies first, so
// the result travels through a watcher owned by the context.)
template <typename T, typename Done, typename Failed>
void continueOn(QObject* context, QFuture<T> future, Done done, Failed failed)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, done = std::move(done), failed = std::move(failed)]() mutable {
                         watcher->deleteLater();
                         std::optional<T> result;
                         std::exception_ptr error;
                         try {
                             result.emplace(watcher->result());
                         } catch (...) {
                             error = std::current_exception();
                         }
                         if (result)
                             done(std::move(*result));
                         else if constexpr (std::is_invocable_v<Failed&, std::exception_ptr>)
                             failed(taskException(error));
                         else
                             failed(failureReason(error));
                     });
    watcher->setFuture(future);
}
