/*
 * Builds a frameless window laid out like the program's main window, filled with fixed sample
 * content, so a theme's style sheet can be applied to it and viewed. Small local classes carry the
 * program's class names in their meta-objects, so class selectors in a sheet match them. The
 * painted ones call paintStyleSheetBackground so background rules appear. makeThemeSampler
 * assembles the parts from the top down: the title bar, then a row holding the group tree on the
 * left and a work area of search bar, type palette, file cards beside a tag palette, and page bar.
 * Object names such as widget_3 or pushButton_2 are set on the parts, so "#name" selectors find
 * them too.
 */
#include "theme_sampler.h"

#include "shell/MainTitleBar.h"
#include "widgets/BackgroundWidget.h"
#include "widgets/FlowLayout.h"
#include "widgets/IconFontNames.h"
#include "widgets/ZFontIcon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Look-alikes: internal classes whose meta-object names match the program's.
// A plain widget that paints its style-sheet background, as the program's do.
class Painted : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // A QWidget subclass with Q_OBJECT does not paint style-sheet backgrounds on its own, so the
    // helper is called here for every class derived from Painted.
    void paintEvent(QPaintEvent*) override { paintStyleSheetBackground(this); }
};

// Only the class name matters here. It derives from QWidget, not Painted, so it draws no sheet
// background of its own.
class MainWindow : public QWidget { Q_OBJECT public: using QWidget::QWidget; };

class GroupTagTypeTreeControl : public Painted { Q_OBJECT public: using Painted::Painted; };

class WorkAreaWnd : public Painted { Q_OBJECT public: using Painted::Painted; };

class FileTypeWidgetContainer : public Painted { Q_OBJECT public: using Painted::Painted; };

class FileTagWidgetContainer : public Painted { Q_OBJECT public: using Painted::Painted; };

class FileTableViewBody : public Painted { Q_OBJECT public: using Painted::Painted; };

class FileTableViewItem : public Painted { Q_OBJECT public: using Painted::Painted; };

class FileTableViewItemIcon : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Set by card() after construction.
    QPixmap pixmap;

protected:
    void paintEvent(QPaintEvent*) override
    {
        paintStyleSheetBackground(this);
        QPainter p(this);
        // The pixmap is inset by 24 pixels on each side, so in a 128x128 icon widget it fills the
        // middle 80x80.
        p.drawPixmap(rect().adjusted(24, 24, -24, -24), pixmap);
    }
};

class FileGroupRelationItem : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
};

// The coloured buttons carry their own sheet, as the palettes give them.
void styleNode(QPushButton* button, const char* className, const QString& back, const QString& fore, bool selected)
{
    // The selector is the class name passed in, so the rule hits the button itself, for example
    // "FileTagWidgetNodeItem{background:#ffe1e1;color:#c0282d;...}". A selected node also gets a
    // glyph from the free solid icon font, drawn in the foreground colour.
    button->setStyleSheet(QStringLiteral("%1{background:%2;color:%3;border:none;padding:2;border-radius:2;}")
                              .arg(QLatin1String(className), back, fore));
    if (selected)
        button->setIcon(ZFontIcon::icon(IconFontNames::FamilyFree, IconFontNames::StyleSolid, 0xF00C, QColor(fore), 0));
    button->setCursor(Qt::PointingHandCursor);
}

class FileTagWidgetNodeItem : public QPushButton
{
    Q_OBJECT
public:
    FileTagWidgetNodeItem(const QString& name, const QString& back, const QString& fore, bool selected,
                          QWidget* parent)
        : QPushButton(name, parent)
    {
        styleNode(this, "FileTagWidgetNodeItem", back, fore, selected);
    }
};

class FileTypeWidgetNodeItem : public QPushButton
{
    Q_OBJECT
public:
    FileTypeWidgetNodeItem(const QString& name, const QString& ext, const QString& back, const QString& fore,
                           bool selected, QWidget* parent)
        : QPushButton(QStringLiteral("%1(%2)").arg(name, ext), parent)
    {
        styleNode(this, "FileTypeWidgetNodeItem", back, fore, selected);
    }
};

// A tree row that paints its name the way the program's rows do.
class GroupTagTypeTreeNode : public QWidget
{
    Q_OBJECT
public:
    GroupTagTypeTreeNode(const QString& name, bool title, bool active, QWidget* parent)
        : QWidget(parent), name(name)
    {
        // role and isActive are dynamic properties, so sheet selectors such as [role="title"] or
        // [isActive="true"] can match the rows.
        setProperty("role", title ? "title" : "group");
        setProperty("isActive", active);
        setAttribute(Qt::WA_Hover);
        // Only the title row with this name gets the '+' button, named addTopGroupBtn and pushed
        // to the right edge by the stretch.
        if (title && name == QStringLiteral("更新文件")) {
            auto* layout = new QHBoxLayout(this);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addStretch();
            auto* add = new QPushButton(QStringLiteral("+"), this);
            add->setObjectName("addTopGroupBtn");
            add->setFixedSize(22, 22);
            layout->addWidget(add);
        }
        // Property selectors are only re-evaluated when the style polishes the widget, so the
        // properties set above take effect after this unpolish and polish.
        style()->unpolish(this);
        style()->polish(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        paintStyleSheetBackground(this);
        QPainter p(this);
        QFont f = font();
        // The text is drawn by hand, so its family, size and colour ignore the sheet: title rows
        // use 12 pt in #a3a3a3, group rows 10 pt in #3c3c3c.
        f.setFamily(QStringLiteral("微软雅黑"));
        const bool title = property("role").toString() == QLatin1String("title");
        p.setPen(QColor(title ? "#a3a3a3" : "#3c3c3c"));
        f.setPointSize(title ? 12 : 10);
        p.setFont(f);
        const int fh = QFontMetrics(f).height();
        // Half of the spare height is taken off the top and the bottom to centre one line. For
        // example, a 36-pixel row with an 18-pixel font height leaves 9 above and 9 below, and the
        // text starts 5 pixels from the left.
        p.drawText(rect().adjusted(5, (height() - fh) / 2, 0, -(height() - fh) / 2), name);
    }

private:
    QString name;
};

// The rows are placed by absolute geometry, 36 pixels apart starting at y = 10. Titles sit at x 10
// with width 198, and group rows at x 20 with width 178, so both end at x 208. The eleven rows end
// at y = 10 + 11 * 36 = 406, and the minimum height of 426 leaves 20 pixels below the last row.
// The control is made without a parent and is handed to a scroll area in makeThemeSampler.
QWidget* tree()
{
    auto* control = new GroupTagTypeTreeControl();
    control->setObjectName("scrollAreaWidgetContents");
    struct Row { const char* name; bool title; bool active; };
    const Row rows[] = {
        {"更新文件", true, false}, {"最近1天修改", false, false}, {"最近3天修改", false, true},
        {"最近7天修改", false, false}, {"最近30天修改", false, false}, {"所有文件", false, false},
        {"工作", true, false}, {"季度报告", false, false}, {"合同", false, false},
        {"学习", true, false}, {"论文资料", false, false},
    };
    int y = 10;
    for (const Row& r : rows) {
        auto* node = new GroupTagTypeTreeNode(QString::fromUtf8(r.name), r.title, r.active, control);
        node->setGeometry(r.title ? 10 : 20, y, r.title ? 198 : 178, 36);
        y += 36;
    }
    control->setMinimumHeight(y + 20);
    return control;
}

// Two check boxes, a search box made of a line edit and a clear button, and the search and add
// buttons share widget_2. The outer stretch keeps them packed at the left.
QWidget* searchBar(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName("widget");
    auto* outer = new QHBoxLayout(bar);
    auto* inner = new QWidget(bar);
    inner->setObjectName("widget_2");
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    auto* byName = new QCheckBox(QStringLiteral("文件名"), inner);
    byName->setObjectName("checkBox");
    byName->setChecked(true);
    row->addWidget(byName);
    auto* byContent = new QCheckBox(QStringLiteral("内容全文"), inner);
    byContent->setObjectName("checkBox_2");
    row->addWidget(byContent);
    auto* box = new BackgroundWidget(inner);
    box->setObjectName("widget_7");
    auto* boxLayout = new QHBoxLayout(box);
    // No spacing and 3-pixel margins keep the edit and the clear button together inside the one
    // box.
    boxLayout->setSpacing(0);
    boxLayout->setContentsMargins(3, 3, 3, 3);
    auto* edit = new QLineEdit(box);
    edit->setObjectName("lineEdit");
    edit->setPlaceholderText(QStringLiteral("输入搜索条件"));
    edit->setMinimumWidth(240);
    boxLayout->addWidget(edit);
    auto* clear = new QToolButton(box);
    clear->setObjectName("toolButton_2");
    clear->setIcon(ZFontIcon::icon(IconFontNames::FamilyFree, IconFontNames::StyleSolid, 0xF00D, QColor("#481cfe"), 0));
    boxLayout->addWidget(clear);
    row->addWidget(box);
    auto* search = new QPushButton(QStringLiteral("搜索"), inner);
    search->setObjectName("pushButton");
    row->addWidget(search);
    auto* add = new QPushButton(QStringLiteral("添加文件"), inner);
    add->setObjectName("pushButton_2");
    row->addWidget(add);
    outer->addWidget(inner);
    outer->addStretch();
    return bar;
}

QWidget* typePalette(QWidget* parent)
{
    // The '+' button comes first and is followed by four type nodes, of which only the first, 文档,
    // is selected and so carries a glyph.
    auto* palette = new FileTypeWidgetContainer(parent);
    palette->setObjectName("fileTypeContainer");
    palette->setMinimumHeight(48);
    auto* flow = new FlowLayout(palette, -1, -1, -1);
    auto* add = new QPushButton(QStringLiteral("+"), palette);
    add->setFixedWidth(32);
    flow->addWidget(add);
    flow->addWidget(new FileTypeWidgetNodeItem(QStringLiteral("文档"), QStringLiteral("doc,docx"), "#e8f0ff", "#1f4fbf", true, palette));
    flow->addWidget(new FileTypeWidgetNodeItem(QStringLiteral("表格"), QStringLiteral("xls,xlsx"), "#e3f6ea", "#1d7a43", false, palette));
    flow->addWidget(new FileTypeWidgetNodeItem(QStringLiteral("文本"), QStringLiteral("txt,md"), "#e1e1e1", "#222", false, palette));
    flow->addWidget(new FileTypeWidgetNodeItem(QStringLiteral("演示"), QStringLiteral("ppt,pptx"), "#fff0e0", "#b45a00", false, palette));
    return palette;
}

QWidget* tagPalette()
{
    // Made without a parent, since tagArea->setWidget later takes ownership of it.
    auto* palette = new FileTagWidgetContainer();
    palette->setObjectName("fileTagContainer");
    auto* flow = new FlowLayout(palette, -1, -1, -1);
    auto* add = new QPushButton(QStringLiteral("+"), palette);
    add->setFixedWidth(32);
    flow->addWidget(add);
    flow->addWidget(new FileTagWidgetNodeItem(QStringLiteral("重要"), "#ffe1e1", "#c0282d", true, palette));
    flow->addWidget(new FileTagWidgetNodeItem(QStringLiteral("待整理"), "#fff4d6", "#8a5a00", false, palette));
    flow->addWidget(new FileTagWidgetNodeItem(QStringLiteral("已归档"), "#e1e1e1", "#222", false, palette));
    flow->addWidget(new FileTagWidgetNodeItem(QStringLiteral("客户"), "#e6e0ff", "#481cfe", false, palette));
    flow->addWidget(new FileTagWidgetNodeItem(QStringLiteral("2024"), "#e3f6ea", "#1d7a43", false, palette));
    return palette;
}

// Builds one file entry: a fixed 128x128 icon on the left, to its right the tag and group boxes
// above the open and folder buttons, and the full path below them all. Each tag becomes an
// unselected purple tag node, and each group becomes a FileGroupRelationItem label.
QWidget* card(QWidget* parent, const QString& path, const QStringList& tags, const QStringList& groups)
{
    auto* item = new FileTableViewItem(parent);
    item->setObjectName("FileTableViewItem");
    item->setMinimumHeight(200);
    auto* h = new QHBoxLayout(item);
    h->setContentsMargins(13, 8, 13, 8);
    auto* body = new QWidget(item);
    body->setObjectName("widget");
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(4, 4, 4, 0);
    auto* top = new QWidget(body);
    top->setObjectName("widget_3");
    auto* topRow = new QHBoxLayout(top);
    topRow->setSpacing(10);
    topRow->setContentsMargins(10, 0, 0, 0);
    auto* icon = new FileTableViewItemIcon(top);
    icon->setObjectName("fileIcon");
    icon->setFixedSize(128, 128);
    icon->pixmap = QPixmap(QStringLiteral(":/Corvane/qres/icon.png"));
    topRow->addWidget(icon, 0, Qt::AlignTop);
    auto* cells = new QWidget(top);
    auto* cv = new QVBoxLayout(cells);
    cv->setContentsMargins(0, 0, 0, 0);
    auto* tagBox = new QGroupBox(QStringLiteral("标签"), cells);
    tagBox->setObjectName("groupBox");
    auto* tagFlow = new FlowLayout(tagBox, -1, -1, -1);
    tagFlow->setContentsMargins(4, 4, 4, 4);
    for (const QString& t : tags)
        tagFlow->addWidget(new FileTagWidgetNodeItem(t, "#e6e0ff", "#481cfe", false, tagBox));
    cv->addWidget(tagBox);
    auto* groupBox = new QGroupBox(QStringLiteral("组"), cells);
    groupBox->setObjectName("groupBox_2");
    auto* groupFlow = new FlowLayout(groupBox, -1, -1, -1);
    groupFlow->setContentsMargins(4, 4, 4, 4);
    for (const QString& g : groups)
        groupFlow->addWidget(new FileGroupRelationItem(g, groupBox));
    cv->addWidget(groupBox);
    auto* buttons = new QWidget(cells);
    buttons->setObjectName("widget_31");
    auto* bh = new QHBoxLayout(buttons);
    bh->setContentsMargins(0, 0, 0, 0);
    auto* open = new QPushButton(QStringLiteral("打开"), buttons);
    open->setObjectName("pushButton");
    bh->addWidget(open);
    auto* folder = new QPushButton(QStringLiteral("目录"), buttons);
    folder->setObjectName("pushButton_2");
    bh->addWidget(folder);
    bh->addStretch();
    cv->addWidget(buttons);
    // A stretch factor of 1 lets the cells take all the width left beside the fixed icon.
    topRow->addWidget(cells, 1);
    v->addWidget(top);
    auto* label = new QLabel(path, body);
    label->setObjectName("full_path_label");
    v->addWidget(label);
    h->addWidget(body);
    return item;
}

QWidget* pageBar(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName("widget_6");
    auto* h = new QHBoxLayout(bar);
    h->setSpacing(2);
    h->setContentsMargins(2, 0, 2, 0);
    h->addStretch();
    auto* buttons = new QWidget(bar);
    buttons->setObjectName("widget_4");
    auto* bh = new QHBoxLayout(buttons);
    // There are ten page buttons numbered 1 to 10, and only page 3 has currentSel set. Each is
    // re-polished so a [currentSel="true"] selector picks up the property set after construction.
    for (int i = 1; i <= 10; ++i) {
        auto* b = new QToolButton(buttons);
        b->setText(QString::number(i));
        b->setProperty("pageIndex", i);
        b->setProperty("currentSel", i == 3);
        b->style()->unpolish(b);
        b->style()->polish(b);
        bh->addWidget(b);
    }
    h->addWidget(buttons);
    auto* count = new QLabel(QStringLiteral("共12页"), bar);
    count->setObjectName("label");
    count->setMinimumWidth(60);
    h->addWidget(count);
    auto* page = new QLineEdit(QStringLiteral("3"), bar);
    page->setObjectName("lineEdit_2");
    h->addWidget(page);
    auto* go = new QToolButton(bar);
    go->setObjectName("gotoPageBtn");
    go->setText(QStringLiteral("跳转"));
    h->addWidget(go);
    auto* size = new QComboBox(bar);
    size->setObjectName("comboBox");
    for (int s : {10, 20, 30, 50, 100})
        size->addItem(QStringLiteral("每页%1个").arg(s));
    // Index 2 of 10, 20, 30, 50 and 100 selects 30 per page.
    size->setCurrentIndex(2);
    h->addWidget(size);
    h->addSpacing(20);
    return bar;
}

} // namespace

// Returns a top-level window with no parent, which the caller owns. Its title bar is fixed at 32
// pixels here, not the 37 of the bar's form.
QWidget* makeThemeSampler()
{
    auto* window = new MainWindow();
    window->setObjectName("MainWindow");
    // With no system frame, the MainTitleBar added below is the window's only title bar.
    window->setWindowFlags(Qt::FramelessWindowHint);
    window->resize(1180, 760);
    auto* v = new QVBoxLayout(window);
    v->setSpacing(0);
    v->setContentsMargins(2, 0, 2, 2);
    auto* bar = new MainTitleBar(window);
    bar->setObjectName("mainTitleWnd");
    bar->setFixedHeight(32);
    bar->setLogo(QStringLiteral(":/Corvane/qres/logo.png"));
    bar->setMessage(QStringLiteral("全盘扫描 C-C:\\Work\\Report\\季度报告.docx"));
    v->addWidget(bar);

    auto* main = new QWidget(window);
    main->setObjectName("widget");
    auto* h = new QHBoxLayout(main);
    h->setSpacing(0);
    h->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(main);
    scroll->setObjectName("scrollArea");
    scroll->setFixedWidth(220);
    scroll->setWidgetResizable(true);
    // The tree is made without a parent, and setWidget makes the scroll area its owner.
    scroll->setWidget(tree());
    h->addWidget(scroll);

    auto* work = new WorkAreaWnd(main);
    work->setObjectName("widget_3");
    auto* wv = new QVBoxLayout(work);
    wv->setSpacing(0);
    wv->setContentsMargins(0, 0, 0, 0);
    wv->addWidget(searchBar(work));
    wv->addWidget(typePalette(work));
    auto* middle = new QWidget(work);
    middle->setObjectName("widget_5");
    auto* mh = new QHBoxLayout(middle);
    mh->setSpacing(0);
    mh->setContentsMargins(0, 0, 0, 0);
    auto* listArea = new QScrollArea(middle);
    listArea->setObjectName("scrollArea");
    listArea->setWidgetResizable(true);
    listArea->setFrameShape(QFrame::NoFrame);
    // body gets its owner when listArea->setWidget takes it below.
    auto* body = new FileTableViewBody();
    body->setObjectName("FileTableViewBody");
    auto* bv = new QVBoxLayout(body);
    bv->setSpacing(0);
    bv->setContentsMargins(0, 4, 0, 0);
    bv->addWidget(card(body, QStringLiteral("C:\\Work\\Report\\季度报告.docx"), {QStringLiteral("重要"), QStringLiteral("客户")},
                       {QStringLiteral("季度报告"), QStringLiteral("最近7天修改")}));
    bv->addWidget(card(body, QStringLiteral("D:\\学习\\论文资料\\notes.txt"), {QStringLiteral("待整理")},
                       {QStringLiteral("论文资料")}));
    bv->addStretch();
    listArea->setWidget(body);
    // The card list takes all the width left of the tag area, which is fixed at 220 pixels like
    // the tree on the far left.
    mh->addWidget(listArea, 1);
    auto* tagArea = new QScrollArea(middle);
    tagArea->setObjectName("fileTagScrollArea");
    tagArea->setFixedWidth(220);
    tagArea->setWidgetResizable(true);
    tagArea->setWidget(tagPalette());
    mh->addWidget(tagArea);
    // With stretch factor 1, the middle row takes all the height the search bar, type palette and
    // page bar leave.
    wv->addWidget(middle, 1);
    wv->addWidget(pageBar(work));
    h->addWidget(work, 1);
    v->addWidget(main, 1);
    return window;
}

#include "theme_sampler.moc"
