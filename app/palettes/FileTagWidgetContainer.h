#pragma once

#include <QList>
#include <QSharedPointer>
#include <QWidget>

class FileTagWidgetNodeItem;
class FlowLayout;
class QPushButton;

// The tag palette: a "+" button, then one button per tag. Selected tags are
// the tag filter of the query state; tag buttons can be dragged onto files.
class FileTagWidgetContainer : public QWidget
{
    Q_OBJECT
public:
    explicit FileTagWidgetContainer(QWidget* parent = nullptr);
    ~FileTagWidgetContainer() override;

    // Rebuilds the buttons. Tags that were selected and still exist stay
    // selected; when the selection lost a tag, the pruned selection becomes
    // the tag filter.
    void reload();
    // Applies the selection rule for a click on `item`, then the filter.
    void toggleSelection(FileTagWidgetNodeItem* item);
    // Hands the selected tag ids to the query state (page 1, one query).
    void applyTagFilter();

    QPushButton* addTagButton() const { return addButton; }
    const QList<QSharedPointer<FileTagWidgetNodeItem>>& tagItems() const { return items; }
    QList<int> selectedTagIds() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUi();
    void onAddTag();
    void onTagChanged();

    QPushButton* addButton = nullptr;
    QList<QSharedPointer<FileTagWidgetNodeItem>> items;
    FlowLayout* flowLayout = nullptr;
    // Whether Control was held at the last click on a tag.
    bool ctrlHeld = false;
};
