// Loaded into the real program with LD_PRELOAD: once its event loop runs,
// makes each class that the program registers by type name and writes one
// line per class to the file named by TAMSEL_TYPE_PROBE: "NAME made CLASS"
// or "NAME unknown".

#include <QCoreApplication>
#include <QSaveFile>
#include <QMetaType>
#include <QObject>
#include <QTimer>

namespace {

void probe()
{
    // Written whole or not at all: the file appears complete.
    QSaveFile out(qEnvironmentVariable("TAMSEL_TYPE_PROBE"));
    if (!out.open(QIODevice::WriteOnly))
        return;
    for (const char* name : {"FrameLessDialog", "FrameLessTitleBar", "FileTableWidget", "FileListWidgetContainer",
                             "LeftBarWnd", "GroupMenu"}) {
        const QMetaType type = QMetaType::fromName(name);
        void* made = type.isValid() ? type.create() : nullptr;
        if (!made) {
            out.write(QByteArray(name) + " unknown\n");
            continue;
        }
        const QObject* object = static_cast<QObject*>(made);
        out.write(QByteArray(name) + " made " + object->metaObject()->className() + "\n");
        type.destroy(made);
    }
    out.commit();
}

void scheduleProbe()
{
    if (qEnvironmentVariableIsEmpty("TAMSEL_TYPE_PROBE"))
        return;
    QTimer::singleShot(0, QCoreApplication::instance(), &probe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(scheduleProbe)
