#pragma once

#include "Base/Singleton.h"

#include <QObject>

// Announces that the group tree was loaded again from the database, so that
// whatever indexes the groups' rules (the ingestion worker) reloads them. The
// program connects it to the worker; without an instance nothing is announced.
class GroupTreeNotice : public QObject, public Base::Singleton<GroupTreeNotice>
{
    Q_OBJECT
public:
    explicit GroupTreeNotice(QObject* parent = nullptr);
    ~GroupTreeNotice() override;

    void announceTreeLoaded() { emit sigTreeLoaded(); }

signals:
    void sigTreeLoaded();
};

BASE_SINGLETON_DECLARE(GroupTreeNotice)
