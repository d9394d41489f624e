#pragma once

#include <QList>
#include <QSharedPointer>
#include <QStringList>
#include <QWidget>

class FileTypeWidgetNodeItem;
class FlowLayout;
class QPushButton;

// The file-type palette: a "+" button, then one button per file type. The
// extensions of the selected types are the file-type filter of the query
// state. Every change of the types registers the stored types' extensions as
// supported formats again.
class FileTypeWidgetContainer : public QWidget
{
    Q_OBJECT
public:
    explicit FileTypeWidgetContainer(QWidget* parent = nullptr);
    ~FileTypeWidgetContainer() override;

    // Rebuilds the buttons. Types that were selected and still exist stay
    // selected; when the selection or its extensions changed, the new
    // extension list becomes the file-type filter.
    void reload();
    // Applies the selection rule for a click on `item`.
    void toggleSelection(FileTypeWidgetNodeItem* item);
    // Hands the extensions of the selected types to the query state (page 1,
    // one query).
    void applyTypeFilter();

    QPushButton* addTypeButton() const { return addButton; }
    const QList<QSharedPointer<FileTypeWidgetNodeItem>>& typeItems() const { return items; }
    QList<int> selectedTypeIds() const;
    // The extensions of the selected types, in palette order, each once:
    // every extension text read as a list; an empty string for a type whose
    // text names none (files without an extension).
    QStringList selectedFormats() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUi();
    void onAddType();
    void onTypeChanged();
    static void registerFormats();

    QPushButton* addButton = nullptr;
    QList<QSharedPointer<FileTypeWidgetNodeItem>> items;
    FlowLayout* flowLayout = nullptr;
    // Whether Control was held at the last click on a type.
    bool ctrlHeld = false;
};
