#include "DocxDocument.h"
#include "DocxProcessor.h"
#include "PptxProcessor.h"
#include "XmlPart.h"
#include "ZipArchive.h"

#include "TestData.h"

#include <QtTest>

#include <algorithm>
#include <stdexcept>

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(DOCX_FIXTURES "/") + QLatin1String(name);
}

QString extractDocx(const QString& path)
{
    return QString::fromStdWString(DocxProcessor().text(path.toStdWString()));
}

QString extractPptx(const QString& path)
{
    return QString::fromStdWString(PptxProcessor().text(path.toStdWString()));
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes a package holding only the given main part.
bool writeDocx(const QString& path, const QByteArray& documentXml)
{
    auto zip = ZipArchive::open(path.toStdString(), 1, 'w');
    return zip && zip->openEntry("word/document.xml") == 0
        && zip->writeEntry(documentXml.constData(), static_cast<std::size_t>(documentXml.size())) == 0
        && zip->closeEntry() == 0 && zip->close() == 0;
}

QByteArray documentXml(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
        + body + "</w:body></w:document>";
}

struct Entry
{
    QString name;
    QByteArray data;
};

QList<Entry> entries(const QString& path)
{
    QList<Entry> result;
    auto zip = ZipArchive::open(path.toStdString(), 6, 'r');
    if (!zip)
        return result;
    for (std::int64_t i = 0; i < zip->entryCount(); ++i) {
        zip->openEntryByIndex(i);
        std::unique_ptr<char[]> buffer;
        std::size_t size = 0;
        zip->readEntry(buffer, size);
        result.append({QString::fromUtf8(zip->entryName()),
                       buffer ? QByteArray(buffer.get(), static_cast<int>(size)) : QByteArray("<unread>")});
    }
    return result;
}

QString testdataDir()
{
    return TestData::root();
}

// ---- comparison with the real-world references ----
//
// The references print texts in document order with layout of their own; the
// readers here join texts without separators and read only what their rules
// reach (docx: direct runs of body paragraphs, then of body tables; nothing in
// hyperlinks, content controls, fields, bidi overrides, text boxes or nested
// tables). So the comparison is on content, with blanks and invisible format
// characters removed on both sides:
//  1. every text unit the reader yields (one w:t; for pptx, whose reference
//     comes through PDF layout that interleaves side-by-side boxes, each
//     blank-separated word of one a:t) occurs in at least one reference:
//     nothing is invented or garbled;
//  2. every blank-separated token of the LibreOffice reference occurs in our
//     text or in a text the reading rules skip, or is made of pieces that do.
//     For docx, tokens that are not in the document's own w:t texts at all
//     (footnote marks, list numbers, field results written by the tool) are
//     out of any run reader's reach and not asked for: nothing the rules
//     reach is lost.
// Known differences that are not faults: docx2txt rewrites some characters
// (hence "any reference" in 1); list bullets are layout, not text; the PDF
// text of side-by-side boxes may glue their words together (so for pptx a
// token may also be whole words of ours joined); text placed off the slide is
// not rendered (NotRendered).

QString normalised(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Format || c == QChar(0xFEFF) || c == QChar(0x2022))
            continue;
        result.append(c);
    }
    return result;
}

QStringList normalisedAll(const QStringList& list)
{
    QStringList result;
    for (const QString& s : list)
        result.append(normalised(s));
    return result;
}

QStringList words(const QString& text)
{
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Whether the token is in the available text, or is made of skipped texts and
// pieces in the available text.
bool coveredToken(const QString& token, const QString& available, QStringList skipped)
{
    if (available.contains(token))
        return true;
    std::sort(skipped.begin(), skipped.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QStringList fragments{token};
    for (const QString& piece : skipped) {
        if (piece.isEmpty())
            continue;
        QStringList next;
        for (const QString& fragment : fragments)
            next += fragment.split(piece, Qt::SkipEmptyParts);
        fragments = next;
    }
    return std::all_of(fragments.begin(), fragments.end(), [&](const QString& f) { return available.contains(f); });
}

// Whether the token is whole words of ours glued together, as PDF text of
// side-by-side boxes can be.
bool joinedWords(const QString& token, const QSet<QString>& ourWords)
{
    QVector<bool> reachable(token.size() + 1, false);
    reachable[0] = true;
    for (int end = 1; end <= token.size(); ++end) {
        for (int start = 0; start < end && !reachable[end]; ++start)
            reachable[end] = reachable[start] && ourWords.contains(token.mid(start, end - start));
    }
    return reachable[token.size()];
}

QStringList texts(const pugi::xpath_node_set& nodes)
{
    QStringList result;
    for (const pugi::xpath_node& node : nodes)
        result.append(QString::fromUtf8(node.node().child_value()));
    return result;
}

QString referenceText(const QString& tool, const QString& format, const QString& name)
{
    const QString dir = testdataDir() + "/office/reference/" + tool + "/" + format + "/";
    QFile file(QFile::exists(dir + name + ".txt") ? dir + name + ".txt" : dir + name + ".pdf.txt");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Texts the LibreOffice rendering leaves out: a box with wide insets and no
// height puts these lines of "Rectangle 3" outside the slide, so the PDF has
// no text of them.
const QMap<QString, QStringList> NotRendered = {
    {QStringLiteral("poi__with_japanese.pptx"),
     {QStringLiteral("Footnote appears here"), QStringLiteral("Bold"), QStringLiteral("italic"),
      QStringLiteral("underline"), QStringLiteral("superscript"), QStringLiteral("subscript"),
      QStringLiteral("Here is a list:"), QStringLiteral("Bullet 1"), QStringLiteral("Bullet 2"),
      QStringLiteral("Bullet 3"), QStringLiteral("Here is a numbered list:"), QStringLiteral("Number bullet 1"),
      QStringLiteral("Number bullet 2"), QStringLiteral("Number bullet 3"), QStringLiteral(" Keyword1 Keyword2"),
      QStringLiteral("This is a hyperlink")}},
};

struct Extraction
{
    QString ours;
    QStringList units;      // what the reader joins, in order
    QStringList skipped;    // texts of the document its rules do not reach
    QString documentText;   // all texts of the part; empty: every token is asked for
    bool wordUnits = false; // compare units word by word (PDF references)
    QStringList notRendered;
};

void compareWithReferences(const Extraction& e, const QStringList& references, const QString& libreOffice)
{
    const QStringList normalisedReferences = normalisedAll(references);
    for (const QString& unit : e.units) {
        if (e.notRendered.contains(unit))
            continue;
        for (const QString& piece : e.wordUnits ? words(unit) : QStringList{unit}) {
            const QString n = normalised(piece);
            if (n.isEmpty())
                continue;
            const bool found = std::any_of(normalisedReferences.begin(), normalisedReferences.end(),
                                           [&](const QString& r) { return r.contains(n); });
            if (!found)
                QFAIL(qPrintable(QStringLiteral("text not in any reference: \"%1\"").arg(piece)));
        }
    }
    const QStringList skipped = normalisedAll(e.skipped);
    const QString available = normalised(e.ours) + QChar(1) + skipped.join(QChar(1));
    const QString documentText = normalised(e.documentText);
    QSet<QString> ourWords;
    for (const QString& unit : e.units) {
        for (const QString& word : words(unit))
            ourWords.insert(normalised(word));
    }
    for (const QString& token : words(libreOffice)) {
        const QString n = normalised(token);
        if (n.isEmpty() || (!e.documentText.isEmpty() && !documentText.contains(n)))
            continue;
        if (!coveredToken(n, available, skipped) && !(e.wordUnits && joinedWords(n, ourWords)))
            QFAIL(qPrintable(QStringLiteral("reference text missing: \"%1\"").arg(token)));
    }
}

// One row per real-world file of the format.
void addRealWorldRows(const QString& format)
{
    TestData::addFileRows("path", "office/" + format, {"*." + format});
}

} // namespace

class TestDocxReader : public QObject
{
    Q_OBJECT

private slots:
    void docxText_data();
    void docxText();
    void pptxText_data();
    void pptxText();
    void badConversion();
    void textIsCapped();
    void hugePartIsParsedUpToBudget();
    void cursors();
    void editAndWriteBack();
    void writeBackFailures();
    void realWorldDocx_data();
    void realWorldDocx();
    void realWorldPptx_data();
    void realWorldPptx();

private:
    QTemporaryDir m_dir;
};

void TestDocxReader::docxText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("paragraphs then table") << fixture("abcdefgh.docx") << QStringLiteral("abcdefgh");
    // Chinese; a table between paragraphs comes last; the hyperlink's text,
    // the blank-only run and the run's second w:t are not read.
    QTest::newRow("python-docx mixed") << fixture("mixed.docx")
                                       << QStringLiteral("中文段落：你好，世界beforeafterfoobarfirstlast paragraph甲乙丙丁");
    QTest::newRow("table only") << fixture("table-only.docx") << QStringLiteral("onlytable");
    QTest::newRow("libreoffice") << fixture("libreoffice.docx")
                                 << QStringLiteral("LibreOffice first paragraphSee  here最后一段cell one单元格二");
    QTest::newRow("main part name in other case") << fixture("upper-case.docx") << QStringLiteral("case");
    QTest::newRow("missing file") << m_dir.filePath("missing.docx") << QString();
    QTest::newRow("directory") << m_dir.path() << QString();
    QTest::newRow("not a zip") << fixture("not-a-zip.docx") << QString();
    QTest::newRow("no main part") << fixture("no-document.docx") << QString();
    QTest::newRow("zip bomb") << fixture("bomb-small-declared.docx") << QString();
    QTest::newRow("declared beyond the cap") << fixture("huge-declared.docx") << QString();
    QTest::newRow("pptx") << fixture("slides.pptx") << QString();
}

void TestDocxReader::docxText()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(extractDocx(path), expected);
}

void TestDocxReader::pptxText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // Eleven slides, stored as ... slide8, slide10, slide9, slide11.
    QString slides;
    for (int n = 1; n <= 11; ++n)
        slides += QStringLiteral("第%1页 slide %1").arg(n);
    QTest::newRow("libreoffice slides") << fixture("slides.pptx") << slides;
    QTest::newRow("docx has no slides") << fixture("abcdefgh.docx") << QString();
    QTest::newRow("missing file") << m_dir.filePath("missing.pptx") << QString();
    QTest::newRow("not a zip") << fixture("not-a-zip.docx") << QString();
}

void TestDocxReader::pptxText()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(extractPptx(path), expected);
}

void TestDocxReader::badConversion()
{
    const std::wstring badPath = std::wstring(L"/tmp/x") + wchar_t(0xD800) + L".docx";
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0)
                DocxProcessor().text(badPath);
            else
                PptxProcessor().text(badPath);
            QFAIL("no exception for a path that is not Unicode");
        } catch (const std::range_error& e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("bad conversion"));
        }
    }
    QVERIFY_THROWS_EXCEPTION(std::range_error, DocxProcessor().text(fixture("bad-utf8.docx").toStdWString()));
}

void TestDocxReader::textIsCapped()
{
    // Seventeen paragraphs of 1 Mi letters each: the text stops at 16 Mi.
    const int perParagraph = 1024 * 1024;
    QByteArray body;
    for (char letter = 'a'; letter < 'a' + 17; ++letter)
        body += "<w:p><w:r><w:t>" + QByteArray(perParagraph, letter) + "</w:t></w:r></w:p>";
    const QString path = m_dir.filePath("long.docx");
    QVERIFY(writeDocx(path, documentXml(body)));
    const std::wstring text = DocxProcessor().text(path.toStdWString());
    QCOMPARE(text.size(), DocxProcessor::maxTextChars());
    QCOMPARE(text.front(), L'a');
    QCOMPARE(text.back(), L'p');
    QCOMPARE(text[static_cast<std::size_t>(perParagraph)], L'b');
}

void TestDocxReader::hugePartIsParsedUpToBudget()
{
    // 400,000 small paragraphs would take more tree than allowed: the text of
    // the paragraphs that fit is kept, in order.
    QByteArray body;
    QString full;
    for (int i = 0; i < 400000; ++i) {
        const QByteArray number = QByteArray::number(i).rightJustified(6, '0');
        body += "<w:p><w:r><w:t>" + number + "</w:t></w:r></w:p>";
        full += QString::fromLatin1(number);
    }
    const QString path = m_dir.filePath("many.docx");
    QVERIFY(writeDocx(path, documentXml(body)));
    const QString text = extractDocx(path);
    QVERIFY(full.startsWith(text));
    QVERIFY2(text.size() > 300000 * 6 && text.size() < full.size(), qPrintable(QString::number(text.size())));

    const QByteArray xml("<a x='1'><b/></a>");
    QCOMPARE(office::xmlPrefixWithinBudget(xml.constData(), xml.size(), 1000), std::size_t(xml.size()));
    // The document node and one tag fit; the attribute at offset 4 does not.
    QCOMPARE(office::xmlPrefixWithinBudget(xml.constData(), xml.size(), 64 + 128), std::size_t(4));
}

void TestDocxReader::cursors()
{
    DocxDocument empty;
    QVERIFY(!empty.load());
    QVERIFY(!empty.firstParagraph().isValid());
    QVERIFY(!empty.firstTable().isValid());
    QCOMPARE(DocxRun().text(), std::string());

    DocxDocument document(fixture("abcdefgh.docx").toStdString());
    QVERIFY(document.load());
    DocxParagraph& paragraph = document.firstParagraph();
    QVERIFY(paragraph.isValid());
    QCOMPARE(paragraph.firstRun().text(), std::string("ab"));
    paragraph.advance();
    QCOMPARE(paragraph.firstRun().text(), std::string("cd"));
    paragraph.advance();  // the table: a sibling without runs
    QVERIFY(paragraph.isValid());
    QVERIFY(!paragraph.firstRun().isValid());

    DocxTable& table = document.firstTable();
    DocxTableRow& row = table.firstRow();
    DocxTableCell& cell = row.firstCell();
    QCOMPARE(cell.firstParagraph().firstRun().text(), std::string("ef"));
    const pugi::xml_node first = cell.current();
    cell.advance();
    QCOMPARE(cell.firstParagraph().firstRun().text(), std::string("gh"));
    cell.advance();
    QVERIFY(!cell.isValid());
    // A cursor made on a parent and a current element stands on that element.
    DocxTableCell again(row.current(), first.next_sibling());
    QCOMPARE(again.firstParagraph().firstRun().text(), std::string("gh"));
    again.moveTo(first);
    QCOMPARE(again.firstParagraph().firstRun().text(), std::string("ef"));
}

void TestDocxReader::editAndWriteBack()
{
    const QString path = m_dir.filePath("edit.docx");
    QFile::remove(path);
    QVERIFY(QFile::copy(fixture("abcdefgh.docx"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const QList<Entry> before = entries(path);
    {
        DocxDocument document(path.toStdString());
        QVERIFY(document.load());
        DocxParagraph& paragraph = document.firstParagraph();
        paragraph.firstRun().replaceText("AB");
        const std::unique_ptr<DocxRun> run = paragraph.appendRun("+");
        QCOMPARE(run->text(), std::string("+"));
        QVERIFY(run->parent() == paragraph.current());
        const std::unique_ptr<DocxParagraph> below = paragraph.addParagraphBelow("新段落");
        QVERIFY(below->isValid());
        QVERIFY(!below->parent());
        QVERIFY(document.writeBack());
    }
    QVERIFY(!QFile::exists(path + ".tmp"));
    QCOMPARE(extractDocx(path), QStringLiteral("AB+新段落cdefgh"));
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::WriteGroup), QFile::ReadGroup);

    // The main part comes first, then every other entry in its old order, unchanged.
    const QList<Entry> after = entries(path);
    QCOMPARE(after.size(), before.size());
    QCOMPARE(after.first().name, QStringLiteral("word/document.xml"));
    QList<Entry> others;
    for (const Entry& entry : before) {
        if (entry.name != QLatin1String("word/document.xml"))
            others.append(entry);
    }
    for (int i = 0; i < others.size(); ++i) {
        QCOMPARE(after[i + 1].name, others[i].name);
        QCOMPARE(after[i + 1].data, others[i].data);
    }
}

void TestDocxReader::writeBackFailures()
{
    // The temporary package cannot be made: a folder holds its name.
    const QString blocked = m_dir.filePath("blocked.docx");
    QVERIFY(QFile::copy(fixture("abcdefgh.docx"), blocked));
    QVERIFY(QDir().mkdir(blocked + ".tmp"));
    const QByteArray blockedBytes = fileBytes(blocked);
    {
        DocxDocument document(blocked.toStdString());
        QVERIFY(document.load());
        document.firstParagraph().firstRun().replaceText("changed");
        QVERIFY(!document.writeBack());
    }
    QCOMPARE(fileBytes(blocked), blockedBytes);
    QVERIFY(QFileInfo(blocked + ".tmp").isDir());

    // Another part of the package cannot be read: the package stays as it was.
    const QString corrupt = m_dir.filePath("corrupt.docx");
    QVERIFY(QFile::copy(fixture("corrupt-part.docx"), corrupt));
    const QByteArray corruptBytes = fileBytes(corrupt);
    {
        DocxDocument document(corrupt.toStdString());
        QVERIFY(document.load());
        QCOMPARE(document.firstParagraph().firstRun().text(), std::string("intact"));
        document.firstParagraph().firstRun().replaceText("changed");
        QVERIFY(!document.writeBack());
    }
    QCOMPARE(fileBytes(corrupt), corruptBytes);
    QVERIFY(!QFile::exists(corrupt + ".tmp"));

    // The package vanished after loading.
    const QString vanished = m_dir.filePath("vanished.docx");
    QVERIFY(QFile::copy(fixture("abcdefgh.docx"), vanished));
    {
        DocxDocument document(vanished.toStdString());
        QVERIFY(document.load());
        QVERIFY(QFile::remove(vanished));
        QVERIFY(!document.writeBack());
    }
    QVERIFY(!QFile::exists(vanished));
    QVERIFY(!QFile::exists(vanished + ".tmp"));

    QVERIFY(!DocxDocument().writeBack());
}

void TestDocxReader::realWorldDocx_data()
{
    addRealWorldRows(QStringLiteral("docx"));
}

void TestDocxReader::realWorldDocx()
{
    QFETCH(QString, path);
    TAMSEL_REQUIRE_TESTDATA(path);
    const QString name = QFileInfo(path).fileName();
    const QString ours = extractDocx(path);
    QVERIFY(!ours.isEmpty());

    // The units the reading rules reach, found independently with XPath.
    DocxDocument document(path.toStdString());
    QVERIFY(document.load());
    const pugi::xpath_node_set paragraphRuns = document.xml().select_nodes("/w:document/w:body/w:p/w:r/w:t[1]");
    const pugi::xpath_node_set tableRuns =
        document.xml().select_nodes("/w:document/w:body/w:tbl/w:tr/w:tc/w:p/w:r/w:t[1]");
    Extraction e;
    e.ours = ours;
    e.units = texts(paragraphRuns) + texts(tableRuns);
    QCOMPARE(ours, e.units.join(QString()));
    for (const pugi::xpath_node& t : document.xml().select_nodes("//w:t")) {
        const auto reached = [&](const pugi::xpath_node_set& set) {
            return std::any_of(set.begin(), set.end(), [&](const pugi::xpath_node& n) { return n == t; });
        };
        const QString text = QString::fromUtf8(t.node().child_value());
        e.documentText += text;
        if (!reached(paragraphRuns) && !reached(tableRuns))
            e.skipped.append(text);
    }

    const QString libreOffice = referenceText("libreoffice", "docx", name);
    QVERIFY(!libreOffice.isEmpty());
    compareWithReferences(
        e, {libreOffice, referenceText("pandoc", "docx", name), referenceText("docx2txt", "docx", name)}, libreOffice);
}

void TestDocxReader::realWorldPptx_data()
{
    addRealWorldRows(QStringLiteral("pptx"));
}

void TestDocxReader::realWorldPptx()
{
    QFETCH(QString, path);
    TAMSEL_REQUIRE_TESTDATA(path);
    const QString name = QFileInfo(path).fileName();
    const QString ours = extractPptx(path);
    QVERIFY(!ours.isEmpty());

    // The a:t texts of the slides, in slide-number order, found with XPath.
    auto zip = ZipArchive::open(path.toStdString(), 6, 'r');
    QVERIFY(zip);
    QMap<int, std::int64_t> slides;
    const QRegularExpression slideName(QStringLiteral("^ppt/slides/slide(\\d+)\\.xml$"));
    for (std::int64_t i = 0; i < zip->entryCount(); ++i) {
        QVERIFY(zip->openEntryByIndex(i) == 0);
        const QRegularExpressionMatch match = slideName.match(QString::fromUtf8(zip->entryName()));
        if (match.hasMatch())
            slides.insert(match.captured(1).toInt(), i);
    }
    QVERIFY(!slides.isEmpty());
    QStringList units;
    for (const std::int64_t index : slides) {
        QVERIFY(zip->openEntryByIndex(index) == 0);
        std::unique_ptr<char[]> buffer;
        std::size_t size = 0;
        zip->readEntry(buffer, size);
        QVERIFY(buffer);
        pugi::xml_document slide;
        slide.load_buffer(buffer.get(), size, pugi::parse_default, pugi::encoding_utf8);
        units += texts(slide.select_nodes("//a:t"));
    }
    QCOMPARE(ours, units.join(QString()));

    const QString libreOffice = referenceText("libreoffice", "pptx", name);
    QVERIFY(!libreOffice.isEmpty());
    Extraction e;
    e.ours = ours;
    e.units = units;
    e.wordUnits = true;
    e.notRendered = NotRendered.value(name);
    compareWithReferences(e, {libreOffice}, libreOffice);
}

QTEST_GUILESS_MAIN(TestDocxReader)
#include "test_docx_reader.moc"
