/*
 * Walks the tree under the root and passes each non-directory file whose lowercased extension is
 * in the format list to a callback, as wide text. The list comes from the constructor or, when
 * that is empty, from the file queue's supported formats. An empty list lets every file through.
 */
#include "Quillfen/PathFileScan.h"

#include "Quillfen/FileQueue.h"

#include "Base/StringUtil.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>

namespace {

// The path's own text as wide characters (UTF-8 names on POSIX systems).
std::wstring wideText(const boost::filesystem::path& path)
{
#ifdef _WIN32
    return path.wstring();
#else
    return Base::StringUtil::fromUtf8(path.native());
#endif
}

boost::filesystem::path nativePath(const std::wstring& text)
{
#ifdef _WIN32
    return boost::filesystem::path(text);
#else
    return boost::filesystem::path(Base::StringUtil::toUtf8(text));
#endif
}

} // namespace

PathFileScan::PathFileScan(std::wstring root, const std::vector<std::wstring>& formats)
    : root(std::move(root))
    , formats(formats)
{
    // Filled only when no formats were given; with no queue the list stays empty.
    if (this->formats.empty()) {
        if (FileQueue* queue = FileQueue::getSingletonPtr()) {
            for (const auto& format : queue->getSupportFormats())
                this->formats.push_back(format.first.toStdWString());
        }
    }
}

void PathFileScan::start(std::function<void(const std::wstring&)> fn)
{
    findSupportFile(nativePath(root), fn);
}

void PathFileScan::findSupportFile(const boost::filesystem::path& folder, std::function<void(const std::wstring&)> fn)
{
    for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const boost::filesystem::path& path = it->path();
        // status follows links, so links to directories are skipped too.
        if (boost::filesystem::is_directory(boost::filesystem::status(path)))
            continue;
        if (isSupportFormatFile(path) && fn)
            fn(wideText(path));
    }
}

bool PathFileScan::isSupportFormatFile(const boost::filesystem::path& file)
{
    if (formats.empty())
        return true;
    // Only the file's extension is lowercased, so list entries must already be lowercase to match.
    const std::wstring ext = Base::StringUtil::toLower(Base::StringUtil::getFileExtension(wideText(file)));
    return std::find(formats.begin(), formats.end(), ext) != formats.end();
}
