/*
 * Implements nested cursors over a docx main part, and the document that loads and saves that
 * part. The document hands out a paragraph or table cursor over the body. Each cursor holds one
 * child cursor (table, row, cell, paragraph, run), and its first...() method re-attaches that
 * child to the element it stands on and returns a reference to the same member. load() reads
 * word/document.xml into a buffer that pugixml parses in place. writeBack() serialises the tree
 * into a new package and swaps it in.
 */
#include "DocxDocument.h"

#include "XmlPart.h"
#include "ZipArchive.h"

#include <cstdio>

#include <sys/stat.h>

namespace {

const char* const MainPart = "word/document.xml";

} // namespace

// ---- DocxRun ----

DocxRun::DocxRun(pugi::xml_node parent, pugi::xml_node current)
{
    attachTo(parent);
    m_current = current;
}

void DocxRun::attachTo(pugi::xml_node parent)
{
    m_parent = parent;
    m_current = parent.child("w:r");
}

void DocxRun::moveTo(pugi::xml_node current)
{
    m_current = current;
}

bool DocxRun::isValid() const
{
    return !m_current.empty();
}

void DocxRun::advance()
{
    // An element without a w:t child, run or not, yields empty text from text() and is left alone
    // by replaceText.
    m_current = m_current.next_sibling();
}

std::string DocxRun::text() const
{
    // The first character-data or CDATA child of the first "w:t".
    return m_current.child("w:t").child_value();
}

void DocxRun::replaceText(const std::string& text)
{
    replaceText(text.c_str());
}

void DocxRun::replaceText(const char* text)
{
    pugi::xml_node t = m_current.child("w:t");
    if (t)
        t.text().set(text);
}

// ---- DocxParagraph ----

DocxParagraph::DocxParagraph(pugi::xml_node parent, pugi::xml_node current)
{
    attachTo(parent);
    m_current = current;
}

void DocxParagraph::attachTo(pugi::xml_node parent)
{
    m_parent = parent;
    m_current = parent.child("w:p");
    m_run.attachTo(m_current);
}

void DocxParagraph::moveTo(pugi::xml_node current)
{
    m_current = current;
}

bool DocxParagraph::isValid() const
{
    return !m_current.empty();
}

void DocxParagraph::advance()
{
    m_current = m_current.next_sibling();
    // Re-attaching keeps the run cursor on the new paragraph. Once the paragraph cursor runs out,
    // the run cursor gets a null parent and a null current node.
    m_run.attachTo(m_current);
}

DocxRun& DocxParagraph::firstRun()
{
    // This resets the single m_run member, so a reference kept from an earlier call starts over at
    // the current paragraph's first w:r.
    m_run.attachTo(m_current);
    return m_run;
}

std::unique_ptr<DocxRun> DocxParagraph::appendRun(const std::string& text)
{
    return appendRun(text.c_str());
}

std::unique_ptr<DocxRun> DocxParagraph::appendRun(const char* text)
{
    pugi::xml_node run = m_current.append_child("w:r");
    run.append_child("w:rPr");
    run.append_child("w:t").text().set(text);
    auto cursor = std::make_unique<DocxRun>();
    cursor->attachTo(m_current);
    cursor->moveTo(run);
    return cursor;
}

std::unique_ptr<DocxParagraph> DocxParagraph::addParagraphBelow(const std::string& text)
{
    auto cursor = std::make_unique<DocxParagraph>();
    cursor->moveTo(m_parent.insert_child_after("w:p", m_current));
    cursor->appendRun(text);
    return cursor;
}

// ---- DocxTableCell ----

DocxTableCell::DocxTableCell(pugi::xml_node parent, pugi::xml_node current)
{
    attachTo(parent);
    m_current = current;
}

void DocxTableCell::attachTo(pugi::xml_node parent)
{
    m_parent = parent;
    m_current = parent.child("w:tc");
    m_paragraph.attachTo(m_current);
}

void DocxTableCell::moveTo(pugi::xml_node current)
{
    m_current = current;
}

bool DocxTableCell::isValid() const
{
    return !m_current.empty();
}

void DocxTableCell::advance()
{
    m_current = m_current.next_sibling();
}

DocxParagraph& DocxTableCell::firstParagraph()
{
    m_paragraph.attachTo(m_current);
    return m_paragraph;
}

// ---- DocxTableRow ----

DocxTableRow::DocxTableRow(pugi::xml_node parent, pugi::xml_node current)
{
    attachTo(parent);
    m_current = current;
}

void DocxTableRow::attachTo(pugi::xml_node parent)
{
    m_parent = parent;
    m_current = parent.child("w:tr");
    m_cell.attachTo(m_current);
}

void DocxTableRow::moveTo(pugi::xml_node current)
{
    m_current = current;
}

bool DocxTableRow::isValid() const
{
    return !m_current.empty();
}

void DocxTableRow::advance()
{
    m_current = m_current.next_sibling();
}

DocxTableCell& DocxTableRow::firstCell()
{
    m_cell.attachTo(m_current);
    return m_cell;
}

// ---- DocxTable ----

DocxTable::DocxTable(pugi::xml_node parent, pugi::xml_node current)
{
    attachTo(parent);
    m_current = current;
}

void DocxTable::attachTo(pugi::xml_node parent)
{
    m_parent = parent;
    m_current = parent.child("w:tbl");
    m_row.attachTo(m_current);
}

void DocxTable::moveTo(pugi::xml_node current)
{
    m_current = current;
}

bool DocxTable::isValid() const
{
    return !m_current.empty();
}

void DocxTable::advance()
{
    m_current = m_current.next_sibling();
    m_row.attachTo(m_current);
}

DocxTableRow& DocxTable::firstRow()
{
    m_row.attachTo(m_current);
    return m_row;
}

// ---- xml_string_writer ----

void xml_string_writer::write(const void* data, std::size_t size)
{
    result.append(static_cast<const char*>(data), size);
}

// ---- DocxDocument ----

DocxDocument::DocxDocument(const std::string& path)
    : m_path(path)
{
}

pugi::xml_node DocxDocument::body() const
{
    // Element names are matched as written, prefix included. Either level missing gives a null
    // node, and a cursor attached to it is invalid from the start.
    return m_xml.child("w:document").child("w:body");
}

bool DocxDocument::load()
{
    std::unique_ptr<ZipArchive> archive = ZipArchive::open(m_path, 6, 'r');
    if (!archive)
        return false;
    if (archive->openEntry(MainPart) != 0) {
        archive->close();
        return false;
    }
    std::unique_ptr<char[]> buffer;
    const bool read = office::loadXmlEntry(*archive, buffer, m_xml);
    // The entry and the archive are closed before the result is checked, because the bytes now
    // live in buffer and the package is no longer needed.
    archive->closeEntry();
    archive->close();
    if (!read)
        return false;
    m_buffer = std::move(buffer);
    m_paragraph.attachTo(body());
    return true;
}

DocxParagraph& DocxDocument::firstParagraph()
{
    m_paragraph.attachTo(body());
    return m_paragraph;
}

DocxTable& DocxDocument::firstTable()
{
    m_table.attachTo(body());
    return m_table;
}

bool DocxDocument::writeBack()
{
    if (m_path.empty())
        return false;
    const std::string temporary = m_path + ".tmp";
    bool ok = false;
    // Records that the temporary file was created, so that on failure only a file made by this
    // call is removed.
    bool made = false;
    {
        // The inner scope destroys both archives before the rename. target is also closed
        // explicitly below so that its result can be checked.
        std::unique_ptr<ZipArchive> target = ZipArchive::open(temporary, 6, 'w');
        made = target != nullptr;
        std::unique_ptr<ZipArchive> source = target ? ZipArchive::open(m_path, 6, 'r') : nullptr;
        if (source) {
            xml_string_writer writer;
            // The tree is serialised afresh with tab indentation, so the part's bytes change even
            // when nothing in the tree did.
            m_xml.save(writer, "\t", pugi::format_default, pugi::encoding_auto);
            ok = target->openEntry(MainPart) == 0
                && target->writeEntry(writer.result.data(), writer.result.size()) == 0
                && target->closeEntry() == 0;

            const std::int64_t count = source->entryCount();
            for (std::int64_t i = 0; ok && i < count; ++i) {
                ok = source->openEntryByIndex(i) == 0;
                if (!ok)
                    break;
                const std::string name = source->entryName();
                // The main part was already written from the tree; copying the old one as well
                // would be refused by openEntry as a duplicate name.
                if (name != MainPart) {
                    if (source->entryIsDirectory() == 1) {
                        // A directory has no bytes of its own: copy it empty.
                        ok = target->openEntry(name) == 0 && target->closeEntry() == 0;
                    } else {
                        std::unique_ptr<char[]> bytes;
                        std::size_t size = 0;
                        // An entry that cannot be read in full, for instance one above
                        // MaxReadEntryBytes, leaves bytes null and fails the whole write. An empty
                        // entry still gets a buffer and is copied with no data.
                        source->readEntry(bytes, size);
                        ok = bytes && target->openEntry(name) == 0 && target->writeEntry(bytes.get(), size) == 0
                            && target->closeEntry() == 0;
                    }
                }
                source->closeEntry();
            }
            source->close();
        }
        // libzip compresses and writes every entry only in close(), so a failure here must also
        // fail the write.
        if (target && target->close() != 0)
            ok = false;
    }
    if (ok) {
        // Keep the package's permissions; rename replaces it in one step.
        struct stat st;
        if (::stat(m_path.c_str(), &st) == 0)
            ::chmod(temporary.c_str(), st.st_mode & 07777);
        ok = std::rename(temporary.c_str(), m_path.c_str()) == 0;
    }
    if (!ok && made)
        std::remove(temporary.c_str());
    return ok;
}
