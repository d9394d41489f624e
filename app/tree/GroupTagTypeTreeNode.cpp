/*
 * Implements one row of the group tree: it paints its name in title or group style, lets a stored
 * group row be dragged, emits sigClicked on a left release and opens an edit/delete menu on a
 * right release over a stored record (id above 0). Every accepted dialog and every confirmed
 * deletion ends in reloadTree, which only emits sigReloadTree so that the tree holding the row
 * rebuilds all rows. The press position is shared by the press, move and release handlers. It is
 * reset to RecordDrag::noPress() whenever a press can no longer start a drag.
 */
#include "tree/GroupTagTypeTreeNode.h"

#include "common/RecordDrag.h"
#include "common/SystemDialogs.h"
#include "tree/AddGroupDlgV2.h"
#include "tree/AddTopGroupDlg.h"
#include "widgets/BackgroundWidget.h"

#include "Ledgerwick/GroupTagTypeService.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextOption>

#include <boost/format.hpp>

GroupTagTypeTreeNode::GroupTagTypeTreeNode(const QString& name, int id, QWidget* parent)
    : QWidget(parent)
    , nodeName(name)
    , nodeId(id)
    , pressPos(RecordDrag::noPress())
{
    setupUi();
    setWindowIcon(SystemDialogs::windowIcon());
    // Only a row created with id -1 shows the "+" button; stored records have positive ids.
    addTopGroupBtn->setVisible(id == -1);
    connect(addTopGroupBtn, &QPushButton::clicked, this, &GroupTagTypeTreeNode::onAddTopGroup);
    // The dynamic property mirrors `active` so the row's style can follow it; setActive keeps the
    // field and the property in step and repaints.
    setProperty("isActive", false);
}

GroupTagTypeTreeNode::~GroupTagTypeTreeNode() = default;

void GroupTagTypeTreeNode::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("GroupTagTypeTreeNode");
    resize(356, 36);
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setSpacing(0);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    addTopGroupBtn = new QPushButton(this);
    addTopGroupBtn->setObjectName("addTopGroupBtn");
    addTopGroupBtn->setMinimumSize(QSize(22, 22));
    addTopGroupBtn->setMaximumSize(QSize(22, 22));
    horizontalLayout->addWidget(addTopGroupBtn);
    retranslateUi();
    QMetaObject::connectSlotsByName(this);
}

void GroupTagTypeTreeNode::retranslateUi()
{
    setWindowTitle(QCoreApplication::translate("GroupTagTypeTreeNode", "GroupTagTypeTreeNode"));
    addTopGroupBtn->setText(QCoreApplication::translate("GroupTagTypeTreeNode", "+"));
}

bool GroupTagTypeTreeNode::isTitle() const
{
    return property("role").toString() == QLatin1String("title");
}

void GroupTagTypeTreeNode::setActive(bool value)
{
    active = value;
    setProperty("isActive", value);
    update();
}

void GroupTagTypeTreeNode::onAddTopGroup()
{
    // Passes 0 where the "更新组类" menu entry passes the row's own id.
    AddTopGroupDlg dlg(0, nullptr);
    if (dlg.exec() == QDialog::Accepted)
        reloadTree();
}

void GroupTagTypeTreeNode::mousePressEvent(QMouseEvent* event)
{
    // Resetting first means a press of any other button leaves no start point, so it cannot begin
    // a drag.
    pressPos = RecordDrag::noPress();
    if (event->button() == Qt::LeftButton)
        pressPos = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void GroupTagTypeTreeNode::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // Only group rows with a stored id can be dragged; title rows and rows with an id of 0 or
    // below never start one.
    if (property("role").toString() == QLatin1String("group") && nodeId > 0
        && RecordDrag::dragDistanceReached(pressPos, pos)) {
        RecordDrag::runDrag(this, RecordDrag::GroupMimeType, RecordDrag::idPayload(nodeId),
                            dragPicture());
        // Clearing the start point stops later moves of the same press from starting a second
        // drag.
        pressPos = RecordDrag::noPress();
    }
    QWidget::mouseMoveEvent(event);
}

QPixmap GroupTagTypeTreeNode::dragPicture() const
{
    const QSize size = fontMetrics().size(Qt::TextSingleLine, nodeName);
    // expandedTo keeps the pixmap at least 1×1, so an empty name still gives a valid picture.
    QPixmap picture(size.expandedTo(QSize(1, 1)));
    picture.fill(QColor(QStringLiteral("#ccc")));
    QPainter painter(&picture);
    painter.setFont(font());
    painter.setPen(QColor(QStringLiteral("#3c3c3c")));
    painter.drawText(QRect(QPoint(0, 0), picture.size()), nodeName);
    return picture;
}

void GroupTagTypeTreeNode::mouseReleaseEvent(QMouseEvent* event)
{
    // A left release emits sigClicked for every row, built-in ones included; the menu needs the
    // right button and a positive id.
    pressPos = RecordDrag::noPress();
    if (event->button() == Qt::LeftButton)
        emit sigClicked(this);
    if (event->button() != Qt::RightButton || nodeId <= 0)
        return;
    showContextMenu(event->globalPosition().toPoint());
}

void GroupTagTypeTreeNode::showContextMenu(const QPoint& globalPos)
{
    const bool title = isTitle();
    QMenu menu;
    if (title) {
        menu.addAction(QStringLiteral("更新组类"));
        menu.addAction(QStringLiteral("删除组类"));
        menu.addAction(QStringLiteral("添加子组"));
    } else {
        menu.addAction(QStringLiteral("更新此组"));
        menu.addAction(QStringLiteral("删除此组"));
    }
    // exec blocks until the menu closes and returns null when it is dismissed without a choice.
    QAction* chosen = menu.exec(globalPos);
    if (!chosen) {
        update();
        return;
    }
    // Actions are matched by their text, so these strings must match the ones added above exactly.
    const QString text = chosen->text();
    if (text == QStringLiteral("更新组类")) {
        AddTopGroupDlg dlg(nodeId, nullptr);
        if (dlg.exec() == QDialog::Accepted)
            reloadTree();
    } else if (text == QStringLiteral("添加子组")) {
        // A new group passes 0 first and this category's id second; editing this group (below)
        // passes its id first and 0 second.
        AddGroupDlgV2 dlg(0, nodeId, nullptr);
        if (dlg.exec() == QDialog::Accepted)
            reloadTree();
    } else if (text == QStringLiteral("更新此组")) {
        AddGroupDlgV2 dlg(nodeId, 0, nullptr);
        if (dlg.exec() == QDialog::Accepted)
            reloadTree();
    } else if (text == QStringLiteral("删除组类") || text == QStringLiteral("删除此组")) {
        deleteWithConfirmation();
    }
}

void GroupTagTypeTreeNode::deleteWithConfirmation()
{
    // Without the service or the stored record nothing is deleted and no reload is requested.
    GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr();
    if (!service)
        return;
    const GroupTagTypeDataPtr record = service->getById(nodeId);
    if (!record)
        return;
    // The prompt shows the stored record's name, not the row's text.
    const std::wstring text = (boost::wformat(L"确定要删除【%1%】吗？") % record->name).str();
    if (!SystemDialogs::confirmDeletion(this, QString::fromStdWString(text)))
        return;
    service->remove(nodeId);
    reloadTree();
}

void GroupTagTypeTreeNode::reloadTree()
{
    emit sigReloadTree();
}

void GroupTagTypeTreeNode::paintEvent(QPaintEvent*)
{
    paintStyleSheetBackground(this);
    QPainter painter(this);
    painter.save();
    QFont font = this->font();
    font.setFamily(QStringLiteral("微软雅黑"));
    if (isTitle()) {
        painter.setPen(QColor(QStringLiteral("#a3a3a3")));
        font.setPointSize(12);
    } else {
        painter.setPen(QColor(QStringLiteral("#3c3c3c")));
        font.setPointSize(10);
    }
    painter.setFont(font);
    // Centres the text vertically: in a 36-pixel row with a font 20 pixels high, margin = (36 -
    // 20) / 2 = 8, so the text band runs from y 8 to 28.
    const int margin = (height() - QFontMetrics(font).height()) / 2;
    painter.drawText(QRectF(rect().adjusted(5, margin, 0, -margin)), nodeName, QTextOption());
    painter.restore();
}

void GroupTagTypeTreeNode::showEvent(QShowEvent* event)
{
    // The role is not set in the constructor, so the cursor is chosen when the row is shown: title
    // rows keep the default cursor and other rows get a pointing hand.
    if (isTitle())
        unsetCursor();
    else
        setCursor(Qt::PointingHandCursor);
    QWidget::showEvent(event);
}
