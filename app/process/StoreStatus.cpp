#include "process/StoreStatus.h"

#include "Base/Logger.h"
#include "Ledgerwick/DatabasePool.h"
#include "Strandel/MessageDispatcher.h"

#include <sqlite3.h>

QString StoreStatus::describe(int rc, const QString& message)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("数据库被其他程序锁定");
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return QStringLiteral("数据库文件只读");
    case SQLITE_FULL:
        return QStringLiteral("磁盘已满");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("数据库文件已损坏");
    case SQLITE_CANTOPEN:
        return QStringLiteral("数据库文件无法打开");
    default:
        return QStringLiteral("数据库错误（%1）").arg(message.isEmpty() ? QString::fromUtf8(sqlite3_errstr(rc)) : message);
    }
}

QString StoreStatus::reason()
{
    DatabasePool* pool = DatabasePool::getSingletonPtr();
    if (!pool)
        return describe(SQLITE_CANTOPEN);
    std::string message;
    // Long enough for one batch of our own writers, short for a window.
    const int rc = pool->writeStatus(1000, &message);
    return rc == SQLITE_OK ? QString() : describe(rc, QString::fromStdString(message));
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
    return false;
}
