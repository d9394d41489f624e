// Shows the group tree and both palettes with a few dozen records in the
// program's theme and saves a picture of the window (run by hand, e.g. under
// Xvfb): preview_tree_palettes [out.png]

#include "TreePalettesSupport.h"

#include "palettes/FileTagWidgetContainer.h"
#include "palettes/FileTagWidgetNodeItem.h"
#include "palettes/FileTypeWidgetContainer.h"
#include "palettes/FileTypeWidgetNodeItem.h"
#include "shell/PlatformFonts.h"
#include "tree/GroupTagTypeTreeControl.h"
#include "tree/GroupTagTypeTreeNode.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using TreePalettes::addRecord;

void fill()
{
    const QStringList categories{"工作", "个人", "项目", "归档"};
    // The group lists pair with the categories by index: the groups at position c are placed under
    // category c.
    const QList<QStringList> groups{{"报告", "会议纪要", "合同", "发票"},
                                    {"照片", "旅行", "家庭"},
                                    {"Tamsel", "设计稿", "需求文档", "测试数据", "发布"},
                                    {"2022", "2023"}};
    for (int c = 0; c < categories.size(); ++c) {
        // Categories are stored with type 0 and parent 0; their groups use type 0 with the
        // category's id as parent.
        const int id = addRecord(categories[c], 0, 0);
        for (const QString& group : groups[c])
            addRecord(group, 0, id);
    }
    // Each tag entry holds its name, foreground colour and background colour. The last entry gives
    // all three as text that is not a valid colour value.
    const QList<QStringList> tags{{"重要", "#ffffff", "#e5484d"}, {"待办", "#ffffff", "#f76b15"},
                                  {"已完成", "#ffffff", "#30a46c"}, {"参考", "#ffffff", "#0090ff"},
                                  {"草稿", "#222", "#e1e1e1"},      {"客户", "#ffffff", "#8e4ec6"},
                                  {"财务", "#1d1d1d", "#ffe629"},   {"法律", "#ffffff", "#6e56cf"},
                                  {"Ideas", "#ffffff", "#12a594"},  {"Later", "#222", "#d3e4fd"},
                                  {"个人", "#ffffff", "#d6409f"},   {"学习", "#ffffff", "#3e63dd"},
                                  {"Invoices", "#ffffff", "#978365"}, {"照片", "#222", "#ffdcc3"},
                                  {"Q3", "#ffffff", "#46a758"},     {"存档", "#ffffff", "#8d8d8d"},
                                  {"bad;}colour", "not-a-colour", "red;}QWidget{x"}};
    for (const QStringList& tag : tags)
        addRecord(tag[0], 1, 0, QString(), tag[1], tag[2]);
    // Each type entry holds its name, extension list, foreground and background. One list mixes
    // leading dots, upper case, spaces and a full-width comma.
    const QList<QStringList> types{{"文档", "doc,docx", "#ffffff", "#2b5797"},
                                   {"表格", "xls,xlsx", "#ffffff", "#1e7145"},
                                   {"演示", "ppt,pptx", "#ffffff", "#d24726"},
                                   {"文本", "txt,md", "#222", "#e1e1e1"},
                                   {"PDF", "pdf", "#ffffff", "#b91d47"},
                                   {"代码", ".CPP, .h，py", "#ffffff", "#603cba"},
                                   {"WPS", "wps", "#222", "#ffc40d"}};
    for (const QStringList& type : types)
        addRecord(type[0], 2, 0, type[1], type[2], type[3]);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("/tmp/tree_palettes.png");
    // Font substitutions are installed before the application font is set to the named family.
    installPlatformFontSubstitutions();
    QApplication::setFont(QFont("微软雅黑"));
    // The style, fonts, theme and services are set up only after the QApplication exists.
    if (!TreePalettes::setUp(dir.filePath("preview.db")))
        return 1;
    // All records are stored before any tree or palette widget is constructed.
    fill();

    QWidget window;
    window.setWindowTitle("Tamsel");
    window.resize(1000, 640);
    QHBoxLayout* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QScrollArea* treeArea = new QScrollArea(&window);
    treeArea->setFixedWidth(260);
    treeArea->setWidgetResizable(true);
    treeArea->setFrameShape(QFrame::NoFrame);
    GroupTagTypeTreeControl* tree = new GroupTagTypeTreeControl();
    treeArea->setWidget(tree);
    layout->addWidget(treeArea);

    QWidget* work = new QWidget(&window);
    QVBoxLayout* workLayout = new QVBoxLayout(work);
    workLayout->setContentsMargins(0, 0, 0, 0);
    FileTypeWidgetContainer* types = new FileTypeWidgetContainer(work);
    types->setMinimumHeight(80);
    types->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    workLayout->addWidget(types);
    QHBoxLayout* lower = new QHBoxLayout();
    // The stretch pushes the 300-pixel tag area to the right edge of the work area.
    lower->addStretch(1);
    QScrollArea* tagArea = new QScrollArea(work);
    tagArea->setObjectName("fileTagScrollArea");
    tagArea->setFixedWidth(300);
    tagArea->setWidgetResizable(true);
    FileTagWidgetContainer* tags = new FileTagWidgetContainer();
    tagArea->setWidget(tags);
    lower->addWidget(tagArea);
    workLayout->addLayout(lower, 1);
    layout->addWidget(work, 1);

    window.show();

    // A selection in each: a stored group, two tags (Control), one type.
    QTimer::singleShot(200, [&]() {
        for (const auto& category : tree->nodes()) {
            for (const auto& group : category->groupNodes) {
                // Every group with this name under any category gets a click.
                if (group->name() == "会议纪要")
                    tree->onNodeClicked(group.data());
            }
        }
        // Tag 0 is selected through the normal toggle. Tag 3 is marked selected and restyled
        // directly, so the first tag stays selected as well.
        tags->toggleSelection(tags->tagItems()[0].data());
        tags->tagItems()[3]->selected = true;
        tags->tagItems()[3]->applyStyle();
        types->toggleSelection(types->typeItems()[1].data());
        // The type selection is applied as a filter after the toggle.
        types->applyTypeFilter();
    });
    // The picture is taken at 700 ms, after the selections made at 200 ms, and quitting ends the
    // event loop that main returns from.
    QTimer::singleShot(700, [&]() {
        window.grab().save(out);
        QApplication::quit();
    });
    return app.exec();
}
