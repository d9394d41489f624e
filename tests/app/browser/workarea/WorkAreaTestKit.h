#pragma once

// Shared set-up of the work-area and main-window tests: a database file of
// its own behind the real record services, the query state and the message
// manager, and real files to store.

#include "../../tree/ClassificationTestKit.h"

#include "common/FileGroupConditionManager.h"
#include "common/MessageManager.h"
#include "widgets/IconFontNames.h"
#include "widgets/ZFontIcon.h"

#include "Base/DateTime.h"
#include "Base/StringUtil.h"
#include "Strandel/MessageDispatcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>
#include <mutex>

// Collects the status texts sent through the dispatcher.
class StatusRecorder : public Strandel::MessageListener
{
public:
    void dispatch(const QString& message, bool header) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        texts << (header ? QStringLiteral("H:") : QStringLiteral("D:")) + message;
    }
    QStringList taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }

private:
    std::mutex mutex;
    QStringList texts;
};

class WorkAreaWorld
{
public:
    bool open()
    {
        if (!dir.isValid() || !QDir(dir.path()).mkpath(QStringLiteral("files")))
            return false;
        if (!MessageManager::getSingletonPtr())
            new MessageManager(nullptr);
        ZFontIcon::addFont(QString::fromLatin1(IconFontNames::FileFreeSolid));
        return ClassificationTest::openDatabase(dir.filePath(QStringLiteral("tamsel.db")));
    }

    // A fresh query state (the old one is deleted) and no stored records.
    void reset()
    {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        condition.reset(new FileGroupConditionManager(nullptr));
        ClassificationTest::clearRecords();
        clearFiles();
    }

    static void clearFiles()
    {
        FileDataService& files = FileDataService::getSingleton();
        for (;;) {
            const FileDataInfo page = files.getPageDatas(-1, -1, {}, {}, true, false, 1, 500);
            if (page.fileDatas.empty())
                return;
            for (const FileDataPtr& record : page.fileDatas)
                files.remove(record->id);
        }
    }

    QString path(const QString& name) const { return dir.filePath(QStringLiteral("files/") + name); }

    // Writes files/<name> and stores its record with `content` as its text.
    FileDataPtr addFile(const QString& name, const QByteArray& content = QByteArray("text"))
    {
        const QString full = path(name);
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return FileDataPtr();
        file.close();
        return addRecord(full, QString::fromUtf8(content));
    }

    // Stores a record for `fullPath` whether or not the file exists.
    static FileDataPtr addRecord(const QString& fullPath, const QString& content = QString())
    {
        FileDataPtr record(new FileData());
        record->fullPath = fullPath.toStdWString();
        record->extension = Base::StringUtil::toLower(Base::StringUtil::getFileExtension(record->fullPath));
        record->content = content.toStdWString();
        record->updateTime = Base::DateTime::now();
        return FileDataService::getSingleton().add(record) ? record : FileDataPtr();
    }

    static QStringList namesOf(const std::vector<FileDataPtr>& records)
    {
        QStringList names;
        for (const FileDataPtr& record : records)
            names << QFileInfo(QString::fromStdWString(record->fullPath)).fileName();
        return names;
    }

    QTemporaryDir dir;
    std::unique_ptr<FileGroupConditionManager> condition;
};
