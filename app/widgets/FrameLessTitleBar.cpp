/*
 * Builds the title bar from a logo label, an expanding title label, an unnamed button and a box of
 * three fixed-size window buttons. Minimise and close clicks go straight to sigMin and sigClose.
 * The restore button and a double-click both go through toggleMaximized, which lets the
 * TitleBarMover decide whether sigRestore or sigMax is emitted. Press, move and release pass
 * global cursor positions to the mover; the title text and the unnamed button start empty.
 */
#include "widgets/FrameLessTitleBar.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

FrameLessTitleBar::FrameLessTitleBar(QWidget* parent)
    : QWidget(parent)
    , mover(this)
{
    setupUi();
    connect(titleBarRestoreBtn, &QPushButton::clicked, this, &FrameLessTitleBar::toggleMaximized);
    connect(titleBarMinBtn, &QPushButton::clicked, this, &FrameLessTitleBar::sigMin);
    connect(titleBarCloseBtn, &QPushButton::clicked, this, &FrameLessTitleBar::sigClose);
    for (QPushButton* b : {titleBarMinBtn, titleBarRestoreBtn, titleBarCloseBtn})
        b->setCursor(Qt::PointingHandCursor);
}

FrameLessTitleBar::~FrameLessTitleBar() = default;

void FrameLessTitleBar::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("FrameLessTitleBar");
    resize(828, 30);

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setObjectName("horizontalLayout_2");

    label = new QLabel(this);
    label->setObjectName("label");
    QSizePolicy labelPolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    labelPolicy.setHeightForWidth(label->sizePolicy().hasHeightForWidth());
    label->setSizePolicy(labelPolicy);
    // The logo label is capped at 32×32 and coloured by its own style sheet.
    label->setMaximumSize(QSize(32, 32));
    label->setStyleSheet("background-color: rgb(255, 85, 0);");
    horizontalLayout_2->addWidget(label);

    titleBarAppTitle = new QLabel(this);
    titleBarAppTitle->setObjectName("titleBarAppTitle");
    QSizePolicy titlePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    titlePolicy.setHeightForWidth(titleBarAppTitle->sizePolicy().hasHeightForWidth());
    titleBarAppTitle->setSizePolicy(titlePolicy);
    horizontalLayout_2->addWidget(titleBarAppTitle);

    pushButton = new QPushButton(this);
    pushButton->setObjectName("pushButton");
    // 16777215 is Qt's largest widget size, so only the width is capped at 32.
    pushButton->setMaximumSize(QSize(32, 16777215));
    horizontalLayout_2->addWidget(pushButton);

    widget_4 = new QWidget(this);
    widget_4->setObjectName("widget_4");
    horizontalLayout_3 = new QHBoxLayout(widget_4);
    horizontalLayout_3->setSpacing(1);
    horizontalLayout_3->setObjectName("horizontalLayout_3");
    horizontalLayout_3->setContentsMargins(2, 2, 2, 2);
    // Each window button gets a fixed size policy, a 32-pixel width cap and a place in widget_4's
    // layout, in the order min, restore, close.
    auto makeButton = [this](const char* name) {
        auto* b = new QPushButton(widget_4);
        b->setObjectName(name);
        QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        policy.setHeightForWidth(b->sizePolicy().hasHeightForWidth());
        b->setSizePolicy(policy);
        b->setMaximumSize(QSize(32, 16777215));
        horizontalLayout_3->addWidget(b);
        return b;
    };
    titleBarMinBtn = makeButton("titleBarMinBtn");
    titleBarRestoreBtn = makeButton("titleBarRestoreBtn");
    titleBarCloseBtn = makeButton("titleBarCloseBtn");
    horizontalLayout_2->addWidget(widget_4);

    verticalLayout->addLayout(horizontalLayout_2);

    retranslateUi();
    QMetaObject::connectSlotsByName(this);
}

void FrameLessTitleBar::retranslateUi()
{
    setWindowTitle(QCoreApplication::translate("FrameLessTitleBar", "FrameLessTitleBar"));
    label->setText(QCoreApplication::translate("FrameLessTitleBar", "LOGO"));
    titleBarAppTitle->setText(QString());
    pushButton->setText(QString());
    titleBarMinBtn->setText(QCoreApplication::translate("FrameLessTitleBar", "-"));
    titleBarRestoreBtn->setText(QCoreApplication::translate("FrameLessTitleBar", "口"));
    titleBarCloseBtn->setText(QCoreApplication::translate("FrameLessTitleBar", "X"));
}

void FrameLessTitleBar::toggleMaximized()
{
    // The mover's toggle picks the signal: true emits sigRestore, false emits sigMax. The bar
    // itself changes no window state.
    if (mover.toggle())
        emit sigRestore();
    else
        emit sigMax();
}

void FrameLessTitleBar::mousePressEvent(QMouseEvent* event)
{
    // Global positions are used because the bar moves with its window, so its local coordinates
    // shift under the cursor during a drag.
    mover.press(event->globalPosition().toPoint());
}

void FrameLessTitleBar::mouseReleaseEvent(QMouseEvent*)
{
    mover.release();
}

void FrameLessTitleBar::mouseDoubleClickEvent(QMouseEvent*)
{
    // A double-click anywhere on the bar acts like the restore button.
    toggleMaximized();
}

void FrameLessTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    mover.move(event->globalPosition().toPoint());
}
