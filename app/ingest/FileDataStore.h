#pragma once

#include "Ledgerwick/Records.h"

#include <QString>

#include <string>

// The store step shared by the ingestion worker and the file list: extract a
// file's text through the creator registry and add or update its record.
class FileDataStore
{
public:
    // Stores one file chosen by the user, whatever its type, and returns the
    // stored record; empty when the path has no extension or the database
    // refused the write. Safe on any thread.
    static FileDataPtr createFileData(const QString& path);

    // Extracts the text of `path` (empty when no creator is registered for
    // the lower-cased `extension` or the extraction fails) and adds or
    // updates its record. Returns the record, empty when the write failed.
    static FileDataPtr store(const std::wstring& path, const std::wstring& extension);

    // The record that `store` writes, not written yet: the extracted text
    // (none when `extract` is false), the debug lines written.
    static FileDataPtr makeRecord(const std::wstring& path, const std::wstring& extension, bool extract = true);
    // The same record for a text extracted already (the debug line of the
    // path written).
    static FileDataPtr recordWithText(const std::wstring& path, const std::wstring& extension, std::wstring text);

    // The file's text through the processor registered for `extension`;
    // empty when there is none. Exceptions of the processor end the
    // extraction with the text held at that moment. The database's own files
    // are never read.
    static std::wstring extractText(const std::wstring& path, const std::wstring& extension);

    // Whether `path` is the database file or one of SQLite's companions
    // (-wal, -shm, -journal), by identity of the file, without opening it:
    // any open and close of these files by this process would drop the
    // database's locks.
    static bool isStoreFile(const QString& path);
};
