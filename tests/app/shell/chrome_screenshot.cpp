// Renders the window chrome as the program sets it up (icon fonts, style, font,
// theme) and saves PNG files: the theme over a stand-in of the main window,
// its title bar, the title bar's open menu and the two picture dialogs.
//
//   chrome_screenshot [OUTPUT_DIR [THEME_DIR]]
//
// OUTPUT_DIR defaults to /tmp, THEME_DIR to the theme beside the program.

#include "shell/MainTitleBar.h"
#include "shell/PictureDialogs.h"
#include "shell/PlatformFonts.h"
#include "shell/ThemeManager.h"
#include "widgets/AppStyle.h"
#include "widgets/IconFontNames.h"
#include "theme_sampler.h"
#include "widgets/ZFontIcon.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPushButton>

#include <cstdio>

namespace {

bool save(QWidget* widget, const QDir& out, const QString& name)
{
    QApplication::processEvents();
    const QString path = out.filePath(name);
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp"));
    const QString theme = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                   : QStringLiteral(TAMSEL_BIN_DIR_PATH "/theme/default");

    ZFontIcon::addFont(IconFontNames::FileFreeSolid);
    ZFontIcon::addFont(IconFontNames::FileFreeRegular);
    ZFontIcon::addFont(IconFontNames::FileBrandsRegular);
    QApplication::setStyle(new AppStyle());
    installPlatformFontSubstitutions();
    QApplication::setFont(QFont(QStringLiteral("微软雅黑"), QApplication::font().pointSize()));
    ThemeManager themes(nullptr);
    themes.loadTheme(theme);

    // The theme over a stand-in of the whole main window, and its title bar.
    QScopedPointer<QWidget> window(makeThemeSampler());
    window->show();
    bool ok = save(window.data(), out, QStringLiteral("chrome-theme.png"));
    auto* bar = window->findChild<MainTitleBar*>();
    ok &= save(bar, out, QStringLiteral("chrome-titlebar.png"));

    auto* menuButton = bar->findChild<QPushButton*>("pushButton");
    QMenu* menu = menuButton->menu();
    menu->popup(menuButton->mapToGlobal(menuButton->rect().bottomLeft()));
    ok &= save(menu, out, QStringLiteral("chrome-menu.png"));
    menu->hide();

    MeDlg me(bar);
    me.show();
    ok &= save(&me, out, QStringLiteral("chrome-medlg.png"));
    me.hide();

    PayNRMDlg pay(bar);
    pay.show();
    ok &= save(&pay, out, QStringLiteral("chrome-paynrmdlg.png"));
    pay.hide();

    return ok ? 0 : 1;
}
