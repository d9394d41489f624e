#pragma once

#include <QLayout>
#include <QList>
#include <QStyle>

// Places widgets left to right and starts a new row when the next one does not
// fit; the height follows from the width. Gaps below 0 come from the style.
class FlowLayout : public QLayout
{
public:
    FlowLayout(QWidget* parent, int margin = -1, int hSpacing = -1, int vSpacing = -1);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    // The gap in force between neighbours (horizontal) or rows (vertical) for
    // `item`.
    int horizontalSpacing(const QLayoutItem* item) const;
    int verticalSpacing(const QLayoutItem* item) const;

private:
    int doLayout(const QRect& rect, bool measureOnly) const;
    int smartSpacing(int own, QStyle::PixelMetric metric, Qt::Orientation orientation,
                     const QLayoutItem* item) const;

    QList<QLayoutItem*> items;
    int hSpacing;
    int vSpacing;
};
