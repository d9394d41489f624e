#include "widgets/AppStyle.h"

#include <QPointer>
#include <QStyleFactory>

namespace {

// The shared "Fusion" base. The proxy that takes it owns it; should that proxy
// be deleted, the next AppStyle gets a fresh one instead of a dangling pointer.
QStyle* fusionBase()
{
    static QPointer<QStyle> base;
    if (!base)
        base = QStyleFactory::create(QStringLiteral("Fusion"));
    return base;
}

} // namespace

AppStyle::AppStyle()
    : QProxyStyle(fusionBase())
{
}
