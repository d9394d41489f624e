/*
 * Builds a panel of two stacked parts: a row with the fixed "文件：" label and an empty name label,
 * and a column with the "内容：" heading over a QPlainTextEdit. The widget fills in neither part;
 * callers reach the name label and the text view through fileLabel and contentText. Every child is
 * created with this widget or one of its inner containers as parent, so Qt's parent ownership
 * deletes them all with the panel.
 */
#include "browser/FullContentWidget.h"

#include "widgets/BackgroundWidget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

FullContentWidget::FullContentWidget(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
}

FullContentWidget::~FullContentWidget() = default;

void FullContentWidget::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("FullContentWidget");
    resize(741, 321);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    verticalLayout->setObjectName("verticalLayout");

    widget = new QWidget(this);
    widget->setObjectName("widget");
    horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(11, 11, 11, 11);
    horizontalLayout->setObjectName("horizontalLayout");
    label = new QLabel(widget);
    label->setObjectName("label");
    horizontalLayout->addWidget(label);
    label_2 = new QLabel(widget);
    label_2->setObjectName("label_2");
    // The name label expands horizontally, so a long file name gets the width left over beside the
    // fixed label.
    QSizePolicy namePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    namePolicy.setHorizontalStretch(0);
    namePolicy.setVerticalStretch(0);
    // Carries over the label's own height-for-width setting instead of resetting it with the new
    // policy.
    namePolicy.setHeightForWidth(label_2->sizePolicy().hasHeightForWidth());
    label_2->setSizePolicy(namePolicy);
    horizontalLayout->addWidget(label_2);
    verticalLayout->addWidget(widget);

    widget_2 = new QWidget(this);
    widget_2->setObjectName("widget_2");
    verticalLayout_3 = new QVBoxLayout(widget_2);
    verticalLayout_3->setSpacing(6);
    verticalLayout_3->setContentsMargins(11, 11, 11, 11);
    verticalLayout_3->setObjectName("verticalLayout_3");
    label_3 = new QLabel(widget_2);
    label_3->setObjectName("label_3");
    verticalLayout_3->addWidget(label_3);
    fullContentText = new QPlainTextEdit(widget_2);
    fullContentText->setObjectName("fullContentText");
    verticalLayout_3->addWidget(fullContentText);
    verticalLayout->addWidget(widget_2);

    setWindowTitle(QCoreApplication::translate("FullContentWidget", "FullContentWidget"));
    label->setText(QCoreApplication::translate("FullContentWidget", "文件："));
    // Stays empty until a caller sets the file name.
    label_2->setText(QString());
    label_3->setText(QCoreApplication::translate("FullContentWidget", "内容："));
    QMetaObject::connectSlotsByName(this);
}

void FullContentWidget::paintEvent(QPaintEvent*)
{
    // A plain QWidget subclass does not draw a style-sheet background on its own, so painting is
    // handed to paintStyleSheetBackground.
    paintStyleSheetBackground(this);
}
