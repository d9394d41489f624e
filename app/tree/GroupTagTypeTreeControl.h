#pragma once

#include "Ledgerwick/Records.h"

#include <QList>
#include <QSharedPointer>
#include <QWidget>

#include <vector>

class GroupTagTypeTreeNode;

// The tree of group categories and their groups, as rows placed by hand. The
// built-in category "更新文件" comes first with its groups of recently changed
// files and of all files. A click on a group row selects it and announces
// (id, days).
class GroupTagTypeTreeControl : public QWidget
{
    Q_OBJECT
public:
    explicit GroupTagTypeTreeControl(QWidget* parent = nullptr);
    ~GroupTagTypeTreeControl() override;

    // Rebuilds every row from the database; the selected group stays selected
    // while it still exists, and a vanished selection is announced as (-1, -1).
    // Ends by announcing the load through GroupTreeNotice (the ingestion
    // worker reloads its group rules).
    void loadTree();
    void createNodes(const std::vector<GroupTagTypeDataPtr>& categories);
    void layoutNodes();
    void onNodeClicked(GroupTagTypeTreeNode* node);

    const QList<QSharedPointer<GroupTagTypeTreeNode>>& nodes() const { return categoryNodes; }
    int selectedGroupId() const { return selectedId; }
    int selectedGroupDays() const { return selectedDays; }

    // The built-in category with its five groups, as loadTree shows them.
    static GroupTagTypeDataPtr recentChangesCategory();

signals:
    void sigSelectedFileGroup(int id, int days);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupUi();
    // Marks the row of the current selection; false when there is none.
    bool markSelection();
    void growHeightTo(int y);

    QList<QSharedPointer<GroupTagTypeTreeNode>> categoryNodes;
    int selectedId = -1;
    int selectedDays = -1;
};
