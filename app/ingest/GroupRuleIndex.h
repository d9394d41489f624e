#pragma once

#include "Ledgerwick/Records.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

#include <vector>

// One group's parsed rule text.
struct GroupRule
{
    boost::shared_ptr<GroupTagTypeData> group;
    QStringList fileTypes;
    QStringList paths;
    int addFileStyle = 0;
};

// The groups' parsed rules by key: a lower-cased path, or the decimal text
// of a non-positive addFileStyle. Each group stands at most once under a key.
class GroupRuleIndex
{
public:
    // The rule of a group's rule text; a text that is not valid JSON gives a
    // rule without file types and paths.
    static GroupRule parse(const boost::shared_ptr<GroupTagTypeData>& group);
    // Files the rule under each of its paths, or under its addFileStyle when
    // that is not positive, in place of what its group had there.
    void add(const GroupRule& rule);
    // Empties the index and files the rules of every group of the categories
    // (the categories' own rules are not read).
    void rebuild(const std::vector<GroupTagTypeDataPtr>& categories);

    const QMap<QString, QList<GroupRule>>& rules() const { return byKey; }

private:
    void fileUnder(const QString& key, const GroupRule& rule);

    QMap<QString, QList<GroupRule>> byKey;
};
