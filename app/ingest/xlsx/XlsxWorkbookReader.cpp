/*
 * Walks a package from the root relationships to the workbook, whose own relationships map the
 * sheet ids listed in the workbook part to parts. The shared-string table is read once, then each
 * worksheet in workbook order gets a fresh XlsxWorksheetReader that appends to one text within the
 * text limit. The public functions differ only in where the package comes from, its limits and
 * whether per-cell values are collected.
 */
#include "ingest/xlsx/XlsxWorkbookReader.h"

#include "ingest/xlsx/XlsxCellText.h"
#include "ingest/xlsx/XlsxPackage.h"
#include "ingest/xlsx/XlsxWorksheetReader.h"

#include <QHash>
#include <QStringList>

#include <vector>

namespace {

QString readPackage(XlsxPackage& package, QStringList* cells)
{
    QString workbook = QStringLiteral("xl/workbook.xml");
    const std::vector<XlsxRelationship> root =
        XlsxRelationship::read(package, QStringLiteral("_rels/.rels"), QString());
    // Without an officeDocument relationship the usual xl/workbook.xml is tried.
    if (const XlsxRelationship* document = XlsxRelationship::findByType(root, QLatin1String("/officeDocument")))
        workbook = document->target;
    const QString folder = XlsxRelationship::folderOf(workbook);
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
    const std::vector<XlsxRelationship> relationships = XlsxRelationship::read(
        package, folder + QStringLiteral("_rels/") + workbook.mid(folder.size()) + QStringLiteral(".rels"), folder);

    // Sheets in workbook order, by relationship id.
    QStringList sheetIds;
    {
        XlsxXmlPart part(package, workbook);
        while (part.next()) {
            if (!part.isStart(u"sheet"))
                continue;
            for (const QXmlStreamAttribute& attribute : part.xml().attributes()) {
                // The id is matched by local name and a namespace containing "relationships", so
                // transitional and strict workbooks both match.
                if (attribute.name() == u"id" && attribute.namespaceUri().contains(QLatin1String("relationships"))) {
                    sheetIds.append(attribute.value().toString());
                    break;
                }
            }
        }
    }
    // With no sheets nothing more is read, not even the shared strings.
    if (sheetIds.isEmpty())
        return QString();

    XlsxSharedStrings sharedStrings;
    const XlsxRelationship* strings = XlsxRelationship::findByType(relationships, QLatin1String("/sharedStrings"));
    if (strings)
        sharedStrings.read(package, strings->target);

    QHash<QString, const XlsxRelationship*> byId;
    // Pointers into relationships stay valid because the vector is not changed; a repeated id
    // keeps its last entry.
    for (const XlsxRelationship& relationship : relationships)
        byId.insert(relationship.id, &relationship);

    const qsizetype maxText = package.limits().textLength;
    QString text;
    for (const QString& id : sheetIds) {
        const XlsxRelationship* sheet = byId.value(id);
        // Chart sheets, dialog sheets and macro sheets have no cells to read.
        if (!sheet || !sheet->type.endsWith(QLatin1String("/worksheet")))
            continue;
        // Each sheet gets what remains of the text limit; a sheet can overshoot by its last cell,
        // so the text is cut back to maxText and reading stops.
        XlsxWorksheetReader reader(package, sharedStrings, maxText - text.size());
        reader.read(sheet->target, text, cells);
        if (text.size() >= maxText) {
            text.truncate(maxText);
            break;
        }
    }
    return text;
}

} // namespace

QString XlsxWorkbookReader::readFile(const QString& path)
{
    return readFile(path, Limits());
}

QString XlsxWorkbookReader::readFile(const QString& path, const Limits& limits)
{
    XlsxPackage package(limits);
    return package.openFile(path) ? readPackage(package, nullptr) : QString();
}

QString XlsxWorkbookReader::readData(const QByteArray& data)
{
    return readData(data, Limits());
}

QString XlsxWorkbookReader::readData(const QByteArray& data, const Limits& limits)
{
    XlsxPackage package(limits);
    return package.openData(data) ? readPackage(package, nullptr) : QString();
}

QStringList XlsxWorkbookReader::cellValues(const QString& path)
{
    QStringList cells;
    XlsxPackage package{Limits()};
    if (package.openFile(path))
        readPackage(package, &cells);
    return cells;
}

