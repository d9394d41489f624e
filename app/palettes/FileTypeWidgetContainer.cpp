/*
 * Shows the file-type palette, built like the tag palette with a "+" button and one button per
 * type record in a flow layout. Selected types are turned into extension formats through
 * FileTypeLoader::formatsOf and handed to the query state as the type filter. reload keeps the
 * selection by id and reapplies the filter when the selected ids or their formats changed. Adding
 * or changing a type also reruns FileTypeLoader so the format list follows the stored types.
 */
#include "palettes/FileTypeWidgetContainer.h"

#include "common/ChildWidgets.h"
#include "common/FileGroupConditionManager.h"
#include "ingest/FileTypeLoader.h"
#include "palettes/AddFileTypeDlg.h"
#include "palettes/FileTypeWidgetNodeItem.h"
#include "palettes/PaletteSupport.h"
#include "widgets/BackgroundWidget.h"
#include "widgets/FlowLayout.h"

#include "Ledgerwick/GroupTagTypeService.h"

#include <QCoreApplication>
#include <QPushButton>

FileTypeWidgetContainer::FileTypeWidgetContainer(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
    flowLayout = new FlowLayout(this, -1, -1, -1);
    reload();
}

FileTypeWidgetContainer::~FileTypeWidgetContainer() = default;

void FileTypeWidgetContainer::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("FileTypeWidgetContainer");
    resize(516, 378);
    setWindowTitle(QCoreApplication::translate("FileTypeWidgetContainer", "FileTypeWidgetContainer"));
    QMetaObject::connectSlotsByName(this);
}

QList<int> FileTypeWidgetContainer::selectedTypeIds() const
{
    QList<int> ids;
    for (const QSharedPointer<FileTypeWidgetNodeItem>& item : items) {
        if (item->selected && item->fileType())
            ids.append(item->fileType()->id);
    }
    return ids;
}

// Formats are merged across all selected types in selection order, with duplicates dropped. For
// example, two selected types both naming "jpg" give one "jpg" entry.
QStringList FileTypeWidgetContainer::selectedFormats() const
{
    QStringList formats;
    for (const QSharedPointer<FileTypeWidgetNodeItem>& item : items) {
        if (!item->selected || !item->fileType())
            continue;
        QStringList named = FileTypeLoader::formatsOf(QString::fromStdWString(item->fileType()->extName));
        // A type whose text names no extension stands for files without one.
        if (named.isEmpty())
            named.append(QString());
        for (const QString& format : std::as_const(named)) {
            if (!formats.contains(format))
                formats.append(format);
        }
    }
    return formats;
}

void FileTypeWidgetContainer::reload()
{
    const QList<int> selectedBefore = selectedTypeIds();
    // Formats are captured as well as ids, because editing a selected type's extension text
    // changes the filter while its id stays the same.
    const QStringList formatsBefore = selectedFormats();
    PaletteSupport::releaseButtons(items, addButton, flowLayout);
    ShowAtOnce showAtOnce(this);

    addButton = PaletteSupport::makeAddButton(this, flowLayout);
    std::vector<GroupTagTypeDataPtr> types;
    if (GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr())
        types = service->getChildren(0, FileTypeRecord);
    for (const GroupTagTypeDataPtr& type : types) {
        if (!type)
            continue;
        QSharedPointer<FileTypeWidgetNodeItem> item =
            ChildWidgets::deferredHandle(new FileTypeWidgetNodeItem(type, this));
        if (selectedBefore.contains(type->id)) {
            item->selected = true;
            item->applyStyle();
        }
        items.append(item);
        flowLayout->addWidget(item.data());
        connect(item.data(), &FileTypeWidgetNodeItem::sigFileTypeChange, item.data(),
                [this]() { onTypeChanged(); });
    }

    addButton->show();
    for (const QSharedPointer<FileTypeWidgetNodeItem>& item : items)
        item->show();
    for (const QSharedPointer<FileTypeWidgetNodeItem>& item : items) {
        FileTypeWidgetNodeItem* button = item.data();
        // Unlike the tag palette, toggleSelection here leaves the filter alone, so the click
        // handler applies it afterwards.
        connect(button, &QPushButton::clicked, button, [this, button]() {
            toggleSelection(button);
            applyTypeFilter();
        });
    }
    connect(addButton, &QPushButton::clicked, addButton, [this]() { onAddType(); });

    // A deleted or edited type changes the filter: the query follows.
    if (!selectedBefore.isEmpty() && (selectedTypeIds() != selectedBefore || selectedFormats() != formatsBefore))
        applyTypeFilter();
}

void FileTypeWidgetContainer::registerFormats()
{
    // A fresh loader with no parent reloads the type definitions from storage; it is discarded at
    // the end of the call.
    FileTypeLoader loader(nullptr);
    loader.load();
}

void FileTypeWidgetContainer::onAddType()
{
    AddFileTypeDlg dlg(0, this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    reload();
    updateGeometry();
    // The formats are registered only after the rebuild, and only when the add dialog was
    // accepted.
    registerFormats();
}

void FileTypeWidgetContainer::onTypeChanged()
{
    reload();
    updateGeometry();
    registerFormats();
}

void FileTypeWidgetContainer::toggleSelection(FileTypeWidgetNodeItem* item)
{
    ctrlHeld = PaletteSupport::controlHeldAtClick();
    // Only updates the selection; the caller decides when to apply the filter.
    PaletteSupport::applySelectionRule(items, item, ctrlHeld);
}

void FileTypeWidgetContainer::applyTypeFilter()
{
    FileGroupConditionManager* condition = FileGroupConditionManager::getSingletonPtr();
    if (!condition)
        return;
    // Back to page 1 before the new formats are set, the same order the tag palette uses.
    condition->setPageIndex(1, false);
    condition->setFileTypes(selectedFormats());
}

void FileTypeWidgetContainer::paintEvent(QPaintEvent*)
{
    paintStyleSheetBackground(this);
}
