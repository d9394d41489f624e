/*
 * Turns each group's JSON rule text into a GroupRule and files the rules in a map, keyed by
 * lower-cased path or by a non-positive addFileStyle as text. rebuild clears the map, then parses
 * and adds each child group of the given categories. fileUnder keeps one rule per group id under a
 * key.
 */
#include "ingest/GroupRuleIndex.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

GroupRule GroupRuleIndex::parse(const boost::shared_ptr<GroupTagTypeData>& group)
{
    GroupRule rule;
    rule.group = group;
    if (!group)
        return rule;

    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QString::fromStdWString(group->ruleText).toUtf8(), &error);
    // A parse error returns the rule with only its group set and addFileStyle 0, so add files it
    // under "0".
    if (error.error != QJsonParseError::NoError)
        return rule;

    const QJsonObject object = document.object();
    rule.addFileStyle = object.value(QStringLiteral("addFileStyle")).toInt(0);

    static const QRegularExpression commas(QStringLiteral("[,\\x{FF0C}]"));
    // Splits on both the ASCII comma and the full-width comma; a missing fileType gives one empty
    // entry.
    rule.fileTypes = object.value(QStringLiteral("fileType")).toString().split(commas);

    const QJsonValue paths = object.value(QStringLiteral("paths"));
    if (paths.isArray()) {
        const QJsonArray array = paths.toArray();
        for (const QJsonValue& path : array)
            rule.paths.append(path.toString());
    }
    return rule;
}

void GroupRuleIndex::add(const GroupRule& rule)
{
    if (rule.addFileStyle > 0) {
        for (const QString& path : rule.paths)
            fileUnder(path.toLower(), rule);
    } else {
        fileUnder(QStringLiteral("%1").arg(rule.addFileStyle), rule);
    }
}

void GroupRuleIndex::fileUnder(const QString& key, const GroupRule& rule)
{
    auto found = byKey.find(key);
    if (found == byKey.end()) {
        byKey.insert(key, QList<GroupRule>{rule});
        return;
    }
    const int groupId = rule.group ? rule.group->id : 0;
    // A group filed here before is replaced, not duplicated; a null group counts as id 0.
    found->removeIf([groupId](const GroupRule& filed) {
        return (filed.group ? filed.group->id : 0) == groupId;
    });
    found->append(rule);
}

void GroupRuleIndex::rebuild(const std::vector<GroupTagTypeDataPtr>& categories)
{
    byKey.clear();
    for (const GroupTagTypeDataPtr& category : categories) {
        if (!category)
            continue;
        for (const GroupTagTypeDataPtr& group : category->children)
            add(parse(group));
    }
}
