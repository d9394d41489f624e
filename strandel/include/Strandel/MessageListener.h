#pragma once

#include <QString>

namespace Strandel {

// Receives status messages. May be called in any thread.
class MessageListener
{
public:
    MessageListener() = default;
    virtual void dispatch(const QString& message, bool header) = 0;

protected:
    // Deleted through the type it was made as (QSharedPointer keeps that).
    ~MessageListener() = default;
};

} // namespace Strandel
