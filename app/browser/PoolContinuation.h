#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>
#include <utility>

// Hands the result of a pool task to `context`'s thread: `done(result)` runs
// there when the task has finished, `failed(reason)` when it threw. Nothing
// runs once `context` is gone. (QFuture::then with a context object asserts
// in Qt 6.4 when the context dies first, so the result travels through a
// watcher owned by the context.)
template <typename T, typename Done, typename Failed>
void continueOn(QObject* context, QFuture<T> future, Done done, Failed failed)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, done = std::move(done), failed = std::move(failed)]() mutable {
                         watcher->deleteLater();
                         std::optional<T> result;
                         QString reason;
                         try {
                             result.emplace(watcher->result());
                         } catch (const std::exception& e) {
                             reason = QString::fromUtf8(e.what());
                         } catch (...) {
                         }
                         if (result)
                             done(std::move(*result));
                         else
                             failed(reason);
                     });
    watcher->setFuture(future);
}
