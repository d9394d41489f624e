/*
 * A plain widget holding one centred label with white text on blue, whose text callers set and
 * read through the box. The layout fills the whole widget with that label. Painting is left wholly
 * to paintStyleSheetBackground.
 */
#include "common/WaitingMessageBox.h"

#include "widgets/BackgroundWidget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

WaitingMessageBox::WaitingMessageBox(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
}

WaitingMessageBox::~WaitingMessageBox() = default;

void WaitingMessageBox::setupUi()
{
    // Keeps an object name that was set before setupUi runs.
    if (objectName().isEmpty())
        setObjectName("WaitingMessageBox");
    resize(427, 104);
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(11, 11, 11, 11);
    horizontalLayout->setObjectName("horizontalLayout");
    label = new QLabel(this);
    label->setObjectName("label");
    label->setStyleSheet(QString::fromUtf8("background-color: rgb(0, 170, 255);\n"
                                           "color: rgb(255, 255, 255);"));
    label->setAlignment(Qt::AlignCenter);
    horizontalLayout->addWidget(label);

    setWindowTitle(QCoreApplication::translate("WaitingMessageBox", "WaitingMessageBox"));
    // The label stays empty until setText is called.
    label->setText(QString());
    QMetaObject::connectSlotsByName(this);
}

void WaitingMessageBox::setText(const QString& text)
{
    label->setText(text);
}

QString WaitingMessageBox::text() const
{
    return label->text();
}

void WaitingMessageBox::paintEvent(QPaintEvent*)
{
    paintStyleSheetBackground(this);
}
