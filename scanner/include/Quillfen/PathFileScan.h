#pragma once

#include <boost/filesystem/path.hpp>

#include <functional>
#include <string>
#include <vector>

// A recursive walk of one folder that reports every file of a listed format.
class PathFileScan
{
public:
    // An empty format list takes the file queue's supported formats at this
    // moment; when those are empty too, every file is reported.
    PathFileScan(std::wstring root, const std::vector<std::wstring>& formats);
    PathFileScan(const PathFileScan&) = default;
    PathFileScan(PathFileScan&&) = default;
    PathFileScan& operator=(const PathFileScan&) = default;
    PathFileScan& operator=(PathFileScan&&) = default;
    ~PathFileScan() = default;

    // Calls fn with the full path of every file to report. Errors of the walk
    // (missing root, unreadable folder) reach the caller as
    // boost::filesystem::filesystem_error.
    void start(std::function<void(const std::wstring&)> fn);

protected:
    void findSupportFile(const boost::filesystem::path& folder, std::function<void(const std::wstring&)> fn);
    bool isSupportFormatFile(const boost::filesystem::path& file);

private:
    std::wstring root;
    std::vector<std::wstring> formats;
};
