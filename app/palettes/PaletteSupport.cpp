/*
 * Holds the non-template helpers that both palettes call while building and restyling their
 * buttons. Colours come from RecordColors with default fallbacks, and the selected mark is a
 * ZFontIcon glyph tinted in the foreground colour.
 */
#include "palettes/PaletteSupport.h"

#include "common/RecordColors.h"
#include "widgets/FlowLayout.h"
#include "widgets/IconFontNames.h"
#include "widgets/ZFontIcon.h"

#include <QColor>
#include <QGuiApplication>
#include <QIcon>

namespace PaletteSupport {

// Reads the application's modifier state instead of a mouse event, so a handler reached through
// clicked, which carries no event, can still tell a Control-click.
bool controlHeldAtClick()
{
    // The modifiers of the input event that made the click, whichever widget
    // has the keyboard focus.
    return QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
}

QPushButton* makeAddButton(QWidget* container, FlowLayout* layout)
{
    // Parented to the container and added before any type button, which is why it shows first in
    // the flow.
    QPushButton* button = new QPushButton(QStringLiteral("+"), container);
    button->setFixedWidth(32);
    layout->addWidget(button);
    return button;
}

void applyButtonLook(QPushButton* button, const char* className, const QString& text,
                     const GroupTagTypeData& record, bool selected)
{
    // The foreground is resolved twice: as a QColor to tint the glyph, and as style-sheet text for
    // the label.
    const QColor foreColor = RecordColors::recordColor(QString::fromStdWString(record.foreColor),
                                                       RecordColors::DefaultForeColor);
    const QString back = RecordColors::styleColor(QString::fromStdWString(record.backColor),
                                                  RecordColors::DefaultBackColor);
    const QString fore = RecordColors::styleColor(QString::fromStdWString(record.foreColor),
                                                  RecordColors::DefaultForeColor);
    // An unselected button gets an empty QIcon, which clears a glyph left from an earlier selected
    // state.
    button->setIcon(selected ? ZFontIcon::icon(IconFontNames::FamilyFree, IconFontNames::StyleSolid, 0xF00C,
                                               foreColor, 0)
                             : QIcon());
    button->setText(text);
    button->setStyleSheet(QStringLiteral("%1{background:%2;color:%3;border:none;padding:2;border-radius:2;}")
                              .arg(QLatin1String(className), back, fore));
}

void removeFromLayout(QWidget* button, FlowLayout* layout)
{
    // The widget keeps its parent after removal and would stay drawn where the layout last put it,
    // hence the hide.
    layout->removeWidget(button);
    button->hide();
}

} // namespace PaletteSupport
