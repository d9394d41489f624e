#pragma once

#include "Base/Singleton.h"
#include "Strandel/MessageListener.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>

namespace Strandel {

// Status messages from any thread to every listener. Listeners are called in
// the thread that calls showMessage.
class MessageDispatcher : public QObject, public Base::Singleton<MessageDispatcher>
{
    Q_OBJECT
public:
    explicit MessageDispatcher(QObject* parent = nullptr);

    void addListener(QSharedPointer<MessageListener> listener);
    void showMessage(const QString& message, bool header = false);

private:
    QMutex m_mutex;
    QList<QSharedPointer<MessageListener>> m_listeners;
};

} // namespace Strandel

BASE_SINGLETON_DECLARE(Strandel::MessageDispatcher)
