/*
 * Turns each status message into one log line tagged by whether it is a header, and drops it when
 * no logger exists.
 */
#include "process/StatusLogListener.h"

#include "Base/Logger.h"

void StatusLogListener::dispatch(const QString& message, bool header)
{
    if (Base::Logger* logger = Base::Logger::getSingletonPtr())
        logger->writeNormal((header ? L"[status header] " : L"[status] ") + message.toStdWString());
}
