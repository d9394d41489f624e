#pragma once

// The one reading of a file type's extension text, shared by registration,
// the type filter and the store's filter.

#include <string>
#include <vector>

#ifdef QT_CORE_LIB
#include <QString>
#include <QStringList>
#endif

namespace Ledgerwick {

// The extensions a text names, in order of first appearance: the text is
// split at commas (',' and '，') and blanks (every Unicode white space,
// U+3000 included); every leading dot of a part is dropped ("..txt" is
// "txt", dots inside stay: "tar.gz"); parts are lower-cased the same way,
// whatever the locale, as stored file extensions are
// (Base::StringUtil::toLower); empty parts and repeats are dropped.
// An empty result (for "", ".", ",", blanks) means "files without an
// extension" where the text selects files.
std::vector<std::wstring> parseExtensionList(const std::wstring& text);

#ifdef QT_CORE_LIB
inline QStringList parseExtensionList(const QString& text)
{
    QStringList out;
    for (const std::wstring& ext : parseExtensionList(text.toStdWString()))
        out.append(QString::fromStdWString(ext));
    return out;
}
#endif

} // namespace Ledgerwick
