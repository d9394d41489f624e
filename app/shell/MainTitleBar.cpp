/*
 * Builds the title bar's widgets in code and wires them up. The three window buttons and a double
 * click turn into the sig signals, through mover for maximise and restore, and mouse drags are
 * handed to mover. The menu button opens a menu of two modal picture dialogs. MainWindow later
 * finds that button by its object name and appends a quit entry.
 */
#include "shell/MainTitleBar.h"

#include "shell/PictureDialogs.h"
#include "widgets/BackgroundWidget.h"
#include "widgets/IconFontNames.h"
#include "widgets/ZFontIcon.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>

namespace {

// The glyph is drawn in a fixed colour from the icon font's free solid style.
QIcon menuGlyph(char32_t glyph)
{
    return ZFontIcon::icon(IconFontNames::FamilyFree, IconFontNames::StyleSolid, glyph,
                           QColor("#481cfe"), 0);
}

} // namespace

MainTitleBar::MainTitleBar(QWidget* parent)
    : QWidget(parent)
    , mover(this)
{
    setupUi();

    // The restore button does not emit a signal directly: toggleMaximized asks mover which of
    // sigRestore or sigMax to send.
    connect(titleBarRestoreBtn, &QPushButton::clicked, this, &MainTitleBar::toggleMaximized);
    connect(titleBarMinBtn, &QPushButton::clicked, this, &MainTitleBar::sigMin);
    connect(titleBarCloseBtn, &QPushButton::clicked, this, &MainTitleBar::sigClose);
    for (QPushButton* b : {titleBarRestoreBtn, titleBarMinBtn, titleBarCloseBtn})
        b->setCursor(Qt::PointingHandCursor);

    pushButton->setIcon(menuGlyph(0xF3FD));
    pushButton->setFlat(true);

    // The menu has no parent because QPushButton::setMenu does not take ownership; the destructor
    // deletes it.
    menu = new QMenu();
    auto* contact = new QAction(menuGlyph(0xF2BD), QStringLiteral("作者本人") + QStringLiteral("😄"), menu);
    menu->addAction(contact);
    connect(contact, &QAction::triggered, this, &MainTitleBar::openContactDialog);
    auto* payment = new QAction(menuGlyph(0xF004), QStringLiteral("牛肉面") + QStringLiteral("🍲"), menu);
    connect(payment, &QAction::triggered, this, &MainTitleBar::openPaymentDialog);
    menu->addAction(payment);
    pushButton->setMenu(menu);
}

// Menu actions are parented to the menu, so they go with it here.
MainTitleBar::~MainTitleBar()
{
    delete menu;
}

void MainTitleBar::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("MainTitleBar");
    // This size is only a starting size; MainWindow fixes the bar's height at 32.
    resize(874, 37);

    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setSpacing(0);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(3, 2, 6, 2);

    logoLabel = new QLabel(this);
    logoLabel->setObjectName("logoLabel");
    logoLabel->setMinimumSize(QSize(24, 24));
    logoLabel->setMaximumSize(QSize(24, 24));
    horizontalLayout->addWidget(logoLabel);

    horizontalLayout->addItem(new QSpacerItem(3, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));

    titleBarAppTitle = new QLabel(this);
    titleBarAppTitle->setObjectName("titleBarAppTitle");
    horizontalLayout->addWidget(titleBarAppTitle);

    horizontalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));

    messageLabel = new QLabel(this);
    messageLabel->setObjectName("messageLabel");
    // 16777215 is Qt's widget size limit, so only the width is capped.
    messageLabel->setMaximumSize(QSize(860, 16777215));
    messageLabel->setStyleSheet("color: rgb(0, 85, 255);");
    horizontalLayout->addWidget(messageLabel);

    // The expanding spacer pushes the menu button and the window buttons to the right edge.
    horizontalLayout->addItem(new QSpacerItem(647, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    pushButton = new QPushButton(this);
    // MainWindow looks this button up by the name "pushButton" to add its quit entry; renaming it
    // drops that entry silently.
    pushButton->setObjectName("pushButton");
    pushButton->setMaximumSize(QSize(32, 16777215));
    horizontalLayout->addWidget(pushButton);

    // The buttons are fixed-size and at most 32 px wide. The close button gets no 32 px minimum,
    // so it can shrink below the other two.
    auto makeButton = [this](const char* name, bool minimumWidth) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        policy.setHeightForWidth(b->sizePolicy().hasHeightForWidth());
        b->setSizePolicy(policy);
        if (minimumWidth)
            b->setMinimumSize(QSize(32, 0));
        b->setMaximumSize(QSize(32, 16777215));
        horizontalLayout->addWidget(b);
        return b;
    };
    titleBarMinBtn = makeButton("titleBarMinBtn", true);
    titleBarRestoreBtn = makeButton("titleBarRestoreBtn", true);
    titleBarCloseBtn = makeButton("titleBarCloseBtn", false);

    retranslateUi();
    QMetaObject::connectSlotsByName(this);
}

void MainTitleBar::retranslateUi()
{
    setWindowTitle(QCoreApplication::translate("MainTitleBar", "MainTitleBar"));
    logoLabel->setText(QString());
    titleBarAppTitle->setText(QCoreApplication::translate("MainTitleBar", "Tamsel"));
    messageLabel->setText(QString());
    pushButton->setText(QString());
    titleBarMinBtn->setText(QCoreApplication::translate("MainTitleBar", "-"));
    titleBarRestoreBtn->setText(QCoreApplication::translate("MainTitleBar", "口"));
    titleBarCloseBtn->setText(QCoreApplication::translate("MainTitleBar", "X"));
}

void MainTitleBar::setMessage(const QString& message)
{
    messageLabel->setText(message);
}

void MainTitleBar::setLogo(const QString& resourcePath)
{
    // A border-image style stretches the picture to the label's fixed 24 x 24 box.
    logoLabel->setStyleSheet(QStringLiteral("border-image: url(%1);").arg(resourcePath));
}

// The choice rests entirely on the state that mover keeps, so a double click and the restore
// button share that state.
void MainTitleBar::toggleMaximized()
{
    if (mover.toggle())
        emit sigRestore();
    else
        emit sigMax();
}

void MainTitleBar::openContactDialog()
{
    // The dialog is modal and lives on the stack; exec() returns only once it is closed.
    MeDlg dialog(this);
    dialog.exec();
}

void MainTitleBar::openPaymentDialog()
{
    PayNRMDlg dialog(this);
    dialog.exec();
}

void MainTitleBar::mousePressEvent(QMouseEvent* event)
{
    // Global positions are passed so the drag stays correct while the window itself moves under
    // the cursor.
    mover.press(event->globalPosition().toPoint());
}

void MainTitleBar::mouseReleaseEvent(QMouseEvent*)
{
    mover.release();
}

void MainTitleBar::mouseDoubleClickEvent(QMouseEvent*)
{
    toggleMaximized();
}

void MainTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    mover.move(event->globalPosition().toPoint());
}

void MainTitleBar::paintEvent(QPaintEvent*)
{
    // A plain QWidget subclass draws no style-sheet background by itself, so the helper paints it.
    paintStyleSheetBackground(this);
}
