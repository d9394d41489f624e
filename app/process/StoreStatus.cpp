/*
 * Reports why the store cannot be used. reason asks the pool whether a write transaction can
 * start, describe maps the failure kind to text, and check sends that text to the message
 * dispatcher or, without one, to the log.
 */
#include "process/StoreStatus.h"

#include "Base/Logger.h"
#include "Ledgerwick/DatabasePool.h"
#include "Strandel/MessageDispatcher.h"

QString StoreStatus::describe(StoreFailure::Kind kind, const QString& message)
{
    // Each known kind has a fixed text; any other kind falls to the default text, which carries
    // the store's own message.
    switch (kind) {
    case StoreFailure::Busy:
        return QStringLiteral("数据库被其他程序锁定");
    case StoreFailure::ReadOnly:
        return QStringLiteral("数据库文件只读");
    case StoreFailure::Full:
        return QStringLiteral("磁盘已满");
    case StoreFailure::Corrupt:
        return QStringLiteral("数据库文件已损坏");
    case StoreFailure::CantOpen:
        return QStringLiteral("数据库文件无法打开");
    default:
        return QStringLiteral("数据库错误（%1）").arg(message);
    }
}

QString StoreStatus::describe(const StoreFailure& failure)
{
    return describe(failure.kind, QString::fromStdString(failure.message));
}

QString StoreStatus::reason()
{
    DatabasePool* pool = DatabasePool::getSingletonPtr();
    // With no pool the store counts as one that cannot be opened.
    if (!pool)
        return describe(StoreFailure::CantOpen);
    // Long enough for one batch of our own writers, short for a window.
    const StoreFailure failure = pool->writeStatus(1000);
    // An empty string is what check reads as success.
    return failure.failed() ? describe(failure) : QString();
}

bool StoreStatus::check()
{
    const QString why = reason();
    if (why.isEmpty())
        return true;
    const QString text = QStringLiteral("数据库无法使用：%1").arg(why);
    // The program's status listener logs the text; without one, it is logged here.
    if (Strandel::MessageDispatcher* dispatcher = Strandel::MessageDispatcher::getSingletonPtr())
        dispatcher->showMessage(text, false);
    else if (Base::Logger* logger = Base::Logger::getSingletonPtr())
        logger->writeNormal(text.toStdWString());
    // Only the missing-pool and failed-write cases reach here.
    return false;
}
