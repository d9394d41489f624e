#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>

// Cursors over the main part of a docx document. Each holds the element whose
// children it walks (parent) and the element it stands on (current, null once
// it has run out), starting at the parent's first child of its own name and
// then visiting every following sibling, whatever its name.

class DocxRun
{
public:
    DocxRun() = default;
    DocxRun(pugi::xml_node parent, pugi::xml_node current);

    void attachTo(pugi::xml_node parent);
    void moveTo(pugi::xml_node current);
    bool isValid() const;
    void advance();

    // The text of the run's first "w:t" child (UTF-8); later ones are not read.
    std::string text() const;
    // Sets the text of the run's first "w:t" child, when there is one.
    void replaceText(const std::string& text);
    void replaceText(const char* text);

    pugi::xml_node parent() const { return m_parent; }
    pugi::xml_node current() const { return m_current; }

private:
    pugi::xml_node m_parent;
    pugi::xml_node m_current;
};

class DocxParagraph
{
public:
    DocxParagraph() = default;
    DocxParagraph(pugi::xml_node parent, pugi::xml_node current);

    void attachTo(pugi::xml_node parent);
    void moveTo(pugi::xml_node current);
    bool isValid() const;
    void advance();

    DocxRun& firstRun();

    // Appends a run holding the text to the current paragraph; the returned
    // cursor stands on the new run.
    std::unique_ptr<DocxRun> appendRun(const std::string& text);
    std::unique_ptr<DocxRun> appendRun(const char* text);
    // Inserts a paragraph holding the text after the current one; the
    // returned cursor stands on the new paragraph (no parent).
    std::unique_ptr<DocxParagraph> addParagraphBelow(const std::string& text);

    pugi::xml_node parent() const { return m_parent; }
    pugi::xml_node current() const { return m_current; }

private:
    pugi::xml_node m_parent;
    pugi::xml_node m_current;
    DocxRun m_run;
};

class DocxTableCell
{
public:
    DocxTableCell() = default;
    DocxTableCell(pugi::xml_node parent, pugi::xml_node current);

    void attachTo(pugi::xml_node parent);
    void moveTo(pugi::xml_node current);
    bool isValid() const;
    void advance();

    DocxParagraph& firstParagraph();

    pugi::xml_node parent() const { return m_parent; }
    pugi::xml_node current() const { return m_current; }

private:
    pugi::xml_node m_parent;
    pugi::xml_node m_current;
    DocxParagraph m_paragraph;
};

class DocxTableRow
{
public:
    DocxTableRow() = default;
    DocxTableRow(pugi::xml_node parent, pugi::xml_node current);

    void attachTo(pugi::xml_node parent);
    void moveTo(pugi::xml_node current);
    bool isValid() const;
    void advance();

    DocxTableCell& firstCell();

    pugi::xml_node parent() const { return m_parent; }
    pugi::xml_node current() const { return m_current; }

private:
    pugi::xml_node m_parent;
    pugi::xml_node m_current;
    DocxTableCell m_cell;
};

class DocxTable
{
public:
    DocxTable() = default;
    DocxTable(pugi::xml_node parent, pugi::xml_node current);

    void attachTo(pugi::xml_node parent);
    void moveTo(pugi::xml_node current);
    bool isValid() const;
    void advance();

    DocxTableRow& firstRow();

    pugi::xml_node parent() const { return m_parent; }
    pugi::xml_node current() const { return m_current; }

private:
    pugi::xml_node m_parent;
    pugi::xml_node m_current;
    DocxTableRow m_row;
};

// Collects serialised XML into a string.
class xml_string_writer : public pugi::xml_writer
{
public:
    void write(const void* data, std::size_t size) override;

    std::string result;
};

// A docx package's main part "word/document.xml", parsed with pugixml.
class DocxDocument
{
public:
    DocxDocument() = default;
    // The package path is narrow UTF-8.
    explicit DocxDocument(const std::string& path);
    DocxDocument(const DocxDocument&) = delete;
    DocxDocument& operator=(const DocxDocument&) = delete;

    // Reads and parses the main part; false (and an empty document) when the
    // package cannot be opened, has no main part or the part cannot be read.
    // A part that is not well-formed keeps the tree parsed up to the fault.
    bool load();

    // Cursors over the body ("w:document", then "w:body").
    DocxParagraph& firstParagraph();
    DocxTable& firstTable();

    // Writes the document back into its package: a new package beside it
    // (path + ".tmp") gets the main part first, then every other entry of the
    // package in order; it replaces the package only once it was written and
    // closed completely. False when anything failed (the package is then left
    // as it was and the temporary one removed).
    bool writeBack();

    const std::string& path() const { return m_path; }
    pugi::xml_document& xml() { return m_xml; }

private:
    pugi::xml_node body() const;

    std::string m_path;
    DocxParagraph m_paragraph;
    DocxTable m_table;
    // The part's bytes: the tree is parsed in place and points into them.
    std::unique_ptr<char[]> m_buffer;
    pugi::xml_document m_xml;
};
