/*
 * Defines the GroupTreeNotice singleton's storage and its empty constructor and destructor.
 */
#include "common/GroupTreeNotice.h"

BASE_SINGLETON_DEFINE(GroupTreeNotice)

GroupTreeNotice::GroupTreeNotice(QObject* parent)
    : QObject(parent)
{
}

GroupTreeNotice::~GroupTreeNotice() = default;
