#pragma once

// The real-world files, read at run time from shared/testdata beside the
// checkout (TAMSEL_TESTDATA overrides the place). A test that needs them
// starts with TAMSEL_REQUIRE_TESTDATA(...): where they are absent it skips
// with the reason, and under CI (CI=true) it fails, so CI never skips them.

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace TestData {

inline QString root()
{
    const QByteArray fromEnv = qgetenv("TAMSEL_TESTDATA");
    return fromEnv.isEmpty() ? QStringLiteral(TAMSEL_TESTDATA_DIR) : QString::fromLocal8Bit(fromEnv);
}

inline QString path(const QString& relative)
{
    return QDir(root()).filePath(relative);
}

inline bool underCi()
{
    const QByteArray ci = qgetenv("CI").toLower();
    return !ci.isEmpty() && ci != "0" && ci != "false";
}

// Why the test cannot run: the folder or one of `files` is missing (an empty
// name stands for a data table that found no file). Empty when all are there.
inline QString missing(const QStringList& files = {})
{
    if (!QFileInfo(root()).isDir())
        return QStringLiteral("real-world test data not found: %1 is absent (the fixtures are read from "
                              "../shared/testdata beside the checkout, or from TAMSEL_TESTDATA)")
            .arg(root());
    for (const QString& file : files) {
        if (file.isEmpty())
            return QStringLiteral("real-world test data: no files found under %1").arg(root());
        if (!QFileInfo::exists(file))
            return QStringLiteral("real-world test file missing: %1").arg(file);
    }
    return QString();
}

// Adds a QString column and one row per file of `relativeDir` matching
// `filters`; with none, one empty row, on which TAMSEL_REQUIRE_TESTDATA(file)
// skips or fails (an empty table would stop the whole test program).
inline void addFileRows(const char* column, const QString& relativeDir, const QStringList& filters)
{
    QTest::addColumn<QString>(column);
    const QDir dir(path(relativeDir));
    const QFileInfoList files = dir.entryInfoList(filters, QDir::Files, QDir::Name);
    for (const QFileInfo& info : files)
        QTest::newRow(qPrintable(info.fileName())) << info.filePath();
    if (files.isEmpty())
        QTest::newRow("no files") << QString();
}

} // namespace TestData

#define TAMSEL_REQUIRE_TESTDATA(...)                                   \
    do {                                                               \
        const QString tamselMissing_ = TestData::missing({__VA_ARGS__}); \
        if (!tamselMissing_.isEmpty()) {                               \
            if (TestData::underCi())                                   \
                QFAIL(qPrintable("CI=true: " + tamselMissing_));       \
            QSKIP(qPrintable(tamselMissing_));                         \
        }                                                              \
    } while (false)
