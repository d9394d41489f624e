/*
 * Shows the tag palette: a "+" button and one FileTagWidgetNodeItem per tag record, laid out in a
 * flow layout. reload rebuilds every button from the service and carries the selection over by tag
 * id. Each click goes through the shared selection rule and then hands the selected ids to the
 * query state. Add and edit dialogs end in reload, which reapplies the filter when a selected tag
 * vanished.
 */
#include "palettes/FileTagWidgetContainer.h"

#include "common/ChildWidgets.h"
#include "common/FileGroupConditionManager.h"
#include "common/SystemDialogs.h"
#include "palettes/AddFileTagDlg.h"
#include "palettes/FileTagWidgetNodeItem.h"
#include "palettes/PaletteSupport.h"
#include "widgets/BackgroundWidget.h"
#include "widgets/FlowLayout.h"

#include "Ledgerwick/GroupTagTypeService.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>

FileTagWidgetContainer::FileTagWidgetContainer(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
    setWindowIcon(SystemDialogs::windowIcon());
    // The flow layout must exist before reload, which adds every button to it.
    flowLayout = new FlowLayout(this, -1, -1, -1);
    reload();
    // Filters its own events so resizes can pin the width to the parent.
    installEventFilter(this);
}

FileTagWidgetContainer::~FileTagWidgetContainer() = default;

void FileTagWidgetContainer::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("FileTagWidgetContainer");
    resize(400, 300);
    setWindowTitle(QCoreApplication::translate("FileTagWidgetContainer", "FileTagWidgetContainer"));
    QMetaObject::connectSlotsByName(this);
}

QList<int> FileTagWidgetContainer::selectedTagIds() const
{
    QList<int> ids;
    for (const QSharedPointer<FileTagWidgetNodeItem>& item : items) {
        if (item->selected && item->tagData())
            ids.append(item->tagData()->id);
    }
    return ids;
}

void FileTagWidgetContainer::reload()
{
    // Read before the buttons are released, since the selection lives in the old items.
    const QList<int> selectedBefore = selectedTagIds();
    PaletteSupport::releaseButtons(items, addButton, flowLayout);
    ShowAtOnce showAtOnce(this);

    // The "+" button is added first, so it leads the flow ahead of the tags.
    addButton = PaletteSupport::makeAddButton(this, flowLayout);
    std::vector<GroupTagTypeDataPtr> tags;
    if (GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr())
        tags = service->getChildren(0, TagRecord);
    for (const GroupTagTypeDataPtr& tag : tags) {
        if (!tag)
            continue;
        QSharedPointer<FileTagWidgetNodeItem> item = ChildWidgets::deferredHandle(
            new FileTagWidgetNodeItem(tag, FileTagWidgetNodeItem::PaletteMode, this));
        // Restores selection by id. A tag deleted since the last build has no button and silently
        // drops out.
        if (selectedBefore.contains(tag->id)) {
            item->selected = true;
            item->applyStyle();
        }
        items.append(item);
        flowLayout->addWidget(item.data());
        // An edit or delete from the button's menu rebuilds the whole palette, including the
        // button that sent the signal.
        connect(item.data(), &FileTagWidgetNodeItem::sigFileTagChanged, item.data(), [this]() { onTagChanged(); });
    }

    addButton->show();
    for (const QSharedPointer<FileTagWidgetNodeItem>& item : items)
        item->show();
    // Click handlers are attached in a separate pass after all buttons are shown; each captures
    // its own button pointer.
    for (const QSharedPointer<FileTagWidgetNodeItem>& item : items) {
        FileTagWidgetNodeItem* button = item.data();
        connect(button, &QPushButton::clicked, button, [this, button]() { toggleSelection(button); });
    }
    connect(addButton, &QPushButton::clicked, addButton, [this]() { onAddTag(); });

    // A deleted tag leaves the filter: the query follows the pruned selection.
    if (!selectedBefore.isEmpty() && selectedTagIds() != selectedBefore)
        applyTagFilter();
}

void FileTagWidgetContainer::onAddTag()
{
    AddFileTagDlg dlg(0, this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    reload();
    updateGeometry();
}

void FileTagWidgetContainer::onTagChanged()
{
    reload();
    updateGeometry();
}

void FileTagWidgetContainer::toggleSelection(FileTagWidgetNodeItem* item)
{
    // Control is sampled at click time; the rule decides between adding to the selection and
    // replacing it.
    ctrlHeld = PaletteSupport::controlHeldAtClick();
    PaletteSupport::applySelectionRule(items, item, ctrlHeld);
    applyTagFilter();
}

void FileTagWidgetContainer::applyTagFilter()
{
    FileGroupConditionManager* condition = FileGroupConditionManager::getSingletonPtr();
    if (!condition)
        return;
    // The page goes back to 1 before the tag ids change, so the new filter starts at the first
    // page.
    condition->setPageIndex(1, false);
    condition->setTagIds(selectedTagIds());
}

bool FileTagWidgetContainer::eventFilter(QObject* watched, QEvent* event)
{
    // The flow layout wraps at the width of the scroll area's view.
    if (watched == this && event->type() == QEvent::Resize && parentWidget())
        setFixedWidth(parentWidget()->width());
    return QWidget::eventFilter(watched, event);
}

void FileTagWidgetContainer::paintEvent(QPaintEvent*)
{
    paintStyleSheetBackground(this);
}
