/*
 * Builds the left pane: a margin-free horizontal layout holding one group tree that may grow
 * vertically. The tree is loaded as soon as the pane is built. paintEvent draws only the pane's
 * style-sheet background.
 */
#include "tree/LeftBarWnd.h"

#include "common/SystemDialogs.h"

#include "tree/GroupTagTypeTreeControl.h"
#include "widgets/BackgroundWidget.h"

#include <QCoreApplication>
#include <QHBoxLayout>

LeftBarWnd::LeftBarWnd(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
    setWindowIcon(SystemDialogs::windowIcon());
    // The tree exists only after setupUi, so the load must come after it. Per the tree's own
    // contract, loading also announces the selection state and the load.
    groupTagTypeContainer->loadTree();
}

LeftBarWnd::~LeftBarWnd() = default;

void LeftBarWnd::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("LeftBarWnd");
    resize(273, 623);
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setSpacing(0);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    groupTagTypeContainer = new GroupTagTypeTreeControl(this);
    groupTagTypeContainer->setObjectName("groupTagTypeContainer");
    QSizePolicy sizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    sizePolicy.setHorizontalStretch(0);
    sizePolicy.setVerticalStretch(0);
    sizePolicy.setHeightForWidth(groupTagTypeContainer->sizePolicy().hasHeightForWidth());
    groupTagTypeContainer->setSizePolicy(sizePolicy);
    horizontalLayout->addWidget(groupTagTypeContainer);
    setWindowTitle(QCoreApplication::translate("LeftBarWnd", "LeftBarWnd"));
    QMetaObject::connectSlotsByName(this);
}

void LeftBarWnd::paintEvent(QPaintEvent*)
{
    // A plain QWidget subclass does not draw its style-sheet background unless it paints it this
    // way.
    paintStyleSheetBackground(this);
}
