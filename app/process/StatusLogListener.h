#pragma once

#include "Strandel/MessageListener.h"

// Writes every status message to the log: what the program shows while it
// runs without a window.
class StatusLogListener : public Strandel::MessageListener
{
public:
    void dispatch(const QString& message, bool header) override;
};
