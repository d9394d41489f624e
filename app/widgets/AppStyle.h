#pragma once

#include <QProxyStyle>

// The application style: a proxy over Qt's "Fusion" style that changes
// nothing itself; the look comes from the theme's style sheets.
class AppStyle : public QProxyStyle
{
    Q_OBJECT
public:
    AppStyle();
};
