/*
 * Lays out the group tree as hand-placed node widgets: a built-in category of recent-change groups
 * first, then each stored category followed by its indented groups. Clicking a group makes it the
 * only active one and emits sigSelectedFileGroup with its id and days. Any node's sigReloadTree
 * rebuilds the whole tree through loadTree, which keeps the selection while its group exists. The
 * control fixes its own height to the rows, so the enclosing scroll area can scroll.
 */
#include "tree/GroupTagTypeTreeControl.h"

#include "common/ChildWidgets.h"
#include "common/GroupTreeNotice.h"
#include "tree/GroupTagTypeTreeNode.h"
#include "widgets/BackgroundWidget.h"

#include "Ledgerwick/GroupTagTypeService.h"

#include <QCoreApplication>
#include <QMetaObject>

GroupTagTypeTreeControl::GroupTagTypeTreeControl(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
    // Set before loadTree, which reads them. The pair -1 and -1 means no selection, so the first
    // load emits nothing.
    selectedId = -1;
    selectedDays = -1;
    loadTree();
}

GroupTagTypeTreeControl::~GroupTagTypeTreeControl() = default;

void GroupTagTypeTreeControl::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("GroupTagTypeTreeControl");
    resize(414, 788);
    setMinimumSize(QSize(0, 0));
    setStyleSheet(QString());
    setWindowTitle(QCoreApplication::translate("GroupTagTypeTreeControl", "GroupTagTypeTreeControl"));
    QMetaObject::connectSlotsByName(this);
}

GroupTagTypeDataPtr GroupTagTypeTreeControl::recentChangesCategory()
{
    // The built-in groups point to this category through parentId -1.
    GroupTagTypeDataPtr category(new GroupTagTypeData());
    category->id = -1;
    category->parentId = 0;
    category->name = L"更新文件";
    category->type = GroupRecord;
    category->days = -1;
    // Five groups named from their day count; -1 gets the name 所有文件.
    for (int days : {1, 3, 7, 30, -1}) {
        GroupTagTypeDataPtr group(new GroupTagTypeData());
        group->id = 0;
        group->parentId = -1;
        group->name = days == -1 ? std::wstring(L"所有文件")
                                 : QStringLiteral("最近%1天修改").arg(days).toStdWString();
        // The built-in groups are not stored; they have always carried type 2.
        group->type = FileTypeRecord;
        group->days = days;
        category->children.push_back(group);
    }
    return category;
}

void GroupTagTypeTreeControl::loadTree()
{
    std::vector<GroupTagTypeDataPtr> categories;
    if (GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr())
        categories = service->getTreeData(0, GroupRecord);
    // The built-in category always comes first, even when there is no service.
    categories.insert(categories.begin(), recentChangesCategory());

    // Read before the rows are cleared. The fields keep their values, so the old selection can be
    // looked up among the new rows.
    const bool hadSelection = selectedId != -1 || selectedDays != -1;
    // The old rows go at the next turn of the event loop, so that a row whose
    // own handler started this rebuild stays alive until it returns.
    for (const QSharedPointer<GroupTagTypeTreeNode>& category : categoryNodes) {
        for (const QSharedPointer<GroupTagTypeTreeNode>& group : category->groupNodes)
            group->hide();
        category->groupNodes.clear();
        category->hide();
    }
    categoryNodes.clear();
    createNodes(categories);
    layoutNodes();

    // The selection survives the rebuild while its group exists; a vanished
    // group leaves the query without a group filter.
    if (hadSelection && !markSelection()) {
        selectedId = -1;
        selectedDays = -1;
        // Listeners hear of a cleared selection only here; a selection that survives the rebuild
        // emits nothing.
        emit sigSelectedFileGroup(selectedId, selectedDays);
    }

    // Sent after the rows and the selection are in place.
    if (GroupTreeNotice* notice = GroupTreeNotice::getSingletonPtr())
        notice->announceTreeLoaded();
}

bool GroupTagTypeTreeControl::markSelection()
{
    // Example: after a click on 最近7天修改, selectedId 0 and selectedDays 7 match only that built-in
    // group; a stored group 12 matches by its id alone.
    for (const QSharedPointer<GroupTagTypeTreeNode>& category : categoryNodes) {
        for (const QSharedPointer<GroupTagTypeTreeNode>& group : category->groupNodes) {
            // Stored groups are known by id; the built-in ones share id 0 and
            // differ by days.
            const bool match = selectedId > 0 ? group->id() == selectedId
                                              : group->id() == selectedId && group->days() == selectedDays;
            if (match) {
                group->setActive(true);
                ChildWidgets::repolish(group.data());
                return true;
            }
        }
    }
    return false;
}

void GroupTagTypeTreeControl::createNodes(const std::vector<GroupTagTypeDataPtr>& categories)
{
    // Keeps the control hidden while the rows are shown, so each show does not search the whole
    // window.
    ShowAtOnce showAtOnce(this);
    int y = 10;
    for (const GroupTagTypeDataPtr& category : categories) {
        if (!category)
            continue;
        QSharedPointer<GroupTagTypeTreeNode> categoryNode = ChildWidgets::deferredHandle(
            new GroupTagTypeTreeNode(QString::fromStdWString(category->name), category->id, this));
        connect(categoryNode.data(), &GroupTagTypeTreeNode::sigReloadTree, this, &GroupTagTypeTreeControl::loadTree);
        categoryNode->setProperty("role", QStringLiteral("title"));
        ChildWidgets::repolish(categoryNode.data());
        categoryNode->move(10, y);
        categoryNode->show();
        y += categoryNode->height();

        for (const GroupTagTypeDataPtr& group : category->children) {
            if (!group)
                continue;
            QSharedPointer<GroupTagTypeTreeNode> groupNode = ChildWidgets::deferredHandle(
                new GroupTagTypeTreeNode(QString::fromStdWString(group->name), group->id, this));
            // Only group rows react to clicks; category rows can rebuild the tree but never become
            // the selection. With the node as context, the connection ends with the node.
            connect(groupNode.data(), &GroupTagTypeTreeNode::sigClicked, groupNode.data(),
                    [this](GroupTagTypeTreeNode* node) { onNodeClicked(node); });
            connect(groupNode.data(), &GroupTagTypeTreeNode::sigReloadTree, this, &GroupTagTypeTreeControl::loadTree);
            groupNode->setProperty("role", QStringLiteral("group"));
            ChildWidgets::repolish(groupNode.data());
            groupNode->setDays(group->days);
            groupNode->move(20, y);
            groupNode->show();
            categoryNode->groupNodes.append(groupNode);
            y += groupNode->height();
        }
        categoryNodes.append(categoryNode);
    }
    growHeightTo(y);
}

void GroupTagTypeTreeControl::layoutNodes()
{
    int y = 10;
    for (const QSharedPointer<GroupTagTypeTreeNode>& category : categoryNodes) {
        const int h = category->height();
        category->move(10, y);
        // Categories span the width less 10 on each side, and groups less 20 on each side; groups
        // take their category's height.
        category->resize(width() - 20, h);
        y += category->height();
        for (const QSharedPointer<GroupTagTypeTreeNode>& group : category->groupNodes) {
            group->move(20, y);
            group->resize(width() - 40, h);
            y += group->height();
        }
    }
    growHeightTo(y);
}

// Example: if the last row ends at y 250, the control needs 350. A control already 400 high stays
// at 400, so the height never shrinks after rows are removed.
void GroupTagTypeTreeControl::growHeightTo(int y)
{
    // A fixed height lets the surrounding scroll area scroll; it only grows.
    if (height() < y + 100)
        setFixedHeight(y + 100);
}

void GroupTagTypeTreeControl::onNodeClicked(GroupTagTypeTreeNode* node)
{
    for (const QSharedPointer<GroupTagTypeTreeNode>& category : categoryNodes) {
        for (const QSharedPointer<GroupTagTypeTreeNode>& group : category->groupNodes) {
            group->setActive(false);
            ChildWidgets::repolish(group.data());
        }
    }
    // Clicking the active group again emits the same pair again.
    selectedId = node->id();
    selectedDays = node->days();
    node->setActive(true);
    ChildWidgets::repolish(node);
    emit sigSelectedFileGroup(selectedId, selectedDays);
}

void GroupTagTypeTreeControl::paintEvent(QPaintEvent*)
{
    // A QWidget subclass draws no style-sheet background by itself; this call is there for that
    // background.
    paintStyleSheetBackground(this);
}

void GroupTagTypeTreeControl::resizeEvent(QResizeEvent*)
{
    // The rows follow the control's width on every resize.
    layoutNodes();
}
