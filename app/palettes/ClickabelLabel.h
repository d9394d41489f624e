#pragma once

#include <QLabel>
#include <QString>

// A colour swatch: a label painted in the colour it holds that reports every
// mouse press.
class ClickabelLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ClickabelLabel(QWidget* parent = nullptr);
    ~ClickabelLabel() override;

    const QString& color() const { return colorText; }
    // Keeps the text and paints the colour it parses to.
    void setColor(const QString& color);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString colorText = QStringLiteral("#000");
};
