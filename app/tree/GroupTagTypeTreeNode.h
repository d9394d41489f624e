#pragma once

#include <QList>
#include <QPoint>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QSpacerItem;

// One row of the group tree: a category row (property "role" = "title") or a
// group row ("role" = "group"). Paints its name, reports left clicks, offers a
// menu to edit and delete stored records and lets stored groups be dragged.
// The row of the built-in category carries a "+" button for a new category.
class GroupTagTypeTreeNode : public QWidget
{
    Q_OBJECT
public:
    GroupTagTypeTreeNode(const QString& name, int id, QWidget* parent = nullptr);
    ~GroupTagTypeTreeNode() override;

    int id() const { return nodeId; }
    int days() const { return nodeDays; }
    void setDays(int days) { nodeDays = days; }
    const QString& name() const { return nodeName; }
    bool isTitle() const;
    bool isActive() const { return active; }
    void setActive(bool active);
    QPushButton* addTopGroupButton() const { return addTopGroupBtn; }

    // A category row's group rows, filled by the tree.
    QList<QSharedPointer<GroupTagTypeTreeNode>> groupNodes;

signals:
    void sigClicked(GroupTagTypeTreeNode* node);
    // The stored records changed: the tree that holds the row rebuilds.
    void sigReloadTree();

protected slots:
    void onAddTopGroup();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setupUi();
    void retranslateUi();
    void showContextMenu(const QPoint& globalPos);
    void deleteWithConfirmation();
    void reloadTree();
    QPixmap dragPicture() const;

    QHBoxLayout* horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QPushButton* addTopGroupBtn = nullptr;

    QString nodeName;
    int nodeDays = -1;
    int nodeId = 0;
    bool active = false;
    QPoint pressPos;
};
