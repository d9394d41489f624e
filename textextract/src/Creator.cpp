/*
 * Holds the file type a creator answers for; copying or assigning copies only that type, and
 * self-assignment leaves it unchanged.
 */
#include "ToText/Creator.h"

namespace ToText {

Creator::Creator(const std::wstring& fileType) : m_fileType(fileType)
{
}

Creator::Creator(const Creator& other) : m_fileType(other.m_fileType)
{
}

Creator& Creator::operator=(const Creator& other)
{
    if (this != &other)
        m_fileType = other.m_fileType;
    return *this;
}

Creator::~Creator() = default;

const std::wstring& Creator::getFileType() const
{
    return m_fileType;
}

} // namespace ToText
