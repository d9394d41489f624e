#pragma once

#include "Ledgerwick/Records.h"

#include <QList>
#include <QPushButton>
#include <QSharedPointer>
#include <QString>

class FlowLayout;
class QIcon;
class QWidget;

// Pieces shared by the tag and the file-type palettes.
namespace PaletteSupport {

// The selection rule of both palettes: the clicked button flips; every other
// button is cleared unless `keepOthers` (a click with Control held). Each
// button whose state was set applies its look again.
template <typename Item>
void applySelectionRule(const QList<QSharedPointer<Item>>& items, const Item* clicked, bool keepOthers)
{
    for (const QSharedPointer<Item>& item : items) {
        if (item.data() == clicked) {
            item->selected = !item->selected;
            item->applyStyle();
        } else if (!keepOthers) {
            item->selected = false;
            item->applyStyle();
        }
    }
}

// True when the click being handled was made with Control held.
bool controlHeldAtClick();

// The "+" button, first in the layout and 32 px wide.
QPushButton* makeAddButton(QWidget* container, FlowLayout* layout);

// The look of a palette button: `className`'s style sheet in the record's
// colours (only valid colours go in), the check glyph when selected.
void applyButtonLook(QPushButton* button, const char* className, const QString& text,
                     const GroupTagTypeData& record, bool selected);

// Takes a button out of the layout and hides it.
void removeFromLayout(QWidget* button, FlowLayout* layout);

// Takes the old buttons out of the layout and hides them; the "+" button and
// the released handles delete them later.
template <typename Item>
void releaseButtons(QList<QSharedPointer<Item>>& items, QPushButton*& addButton, FlowLayout* layout)
{
    if (addButton) {
        removeFromLayout(addButton, layout);
        addButton->deleteLater();
        addButton = nullptr;
    }
    for (const QSharedPointer<Item>& item : items)
        removeFromLayout(item.data(), layout);
    items.clear();
}

} // namespace PaletteSupport
