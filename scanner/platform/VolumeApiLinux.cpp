// The volume calls of the scanner on Linux, answered from the volume's bytes.
#ifndef _WIN32

#include "VolumeApi.h"

#include "NtfsFormat.h"
#include "NtfsLayout.h"
#include "NtfsVolume.h"
#include "UsnJournalControls.h"
#include "VolumeTable.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace NtfsLayout;

namespace {

// Each thread keeps its own last error, as GetLastError does on Windows.
thread_local DWORD t_lastError = 0;

// Records the error and returns FALSE, so a handler can end with return fail(...).
BOOL fail(DWORD error)
{
    t_lastError = error;
    return FALSE;
}

struct VolumeHandle
{
    // Serialises all controls and block reads on one handle.
    std::mutex mutex;
    VolumeEntry entry;
    // A null volume makes every control and ReadFileRecordBlock fail with
    // ERROR_UNRECOGNIZED_VOLUME.
    std::unique_ptr<Ntfs::Volume> volume; // null when the source holds no NTFS volume
    // Passed by reference to UsnJournal::control, which keeps it across calls on this handle; it
    // starts at -1.
    int journalGeneration = -1;           // of the change journal read through this handle
};

std::mutex g_handlesMutex;
// Keyed by each VolumeHandle's own address; shared ownership lets a call that already looked a
// handle up finish after CloseHandle erases it.
std::map<HANDLE, std::shared_ptr<VolumeHandle>> g_handles;

std::shared_ptr<VolumeHandle> lookup(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto it = g_handles.find(handle);
    return it == g_handles.end() ? nullptr : it->second;
}

// "\\.\X:" -> 'X'; 0 for any other name.
char deviceLetter(LPCWSTR name)
{
    // Example: L"\\\\.\\c:" gives 'C'; a name of any length other than six characters gives 0.
    if (!name)
        return 0;
    const std::wstring text(name);
    if (text.size() != 6 || text.compare(0, 4, L"\\\\.\\") != 0 || text[5] != L':')
        return 0;
    const wchar_t c = text[4];
    if (c >= L'a' && c <= L'z')
        return static_cast<char>(c - L'a' + 'A');
    if (c >= L'A' && c <= L'Z')
        return static_cast<char>(c);
    return 0;
}

// Any errno not listed becomes ERROR_INVALID_PARAMETER.
DWORD errnoToError(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// error may be null when the caller does not need it.
std::unique_ptr<Ntfs::FileSource> openSource(const VolumeEntry& entry, DWORD* error)
{
    int err = 0;
    // The source path is converted with QFile::encodeName, the local file name encoding.
    auto source = Ntfs::FileSource::open(QFile::encodeName(entry.source).toStdString(), entry.offset, &err);
    if (!source && error)
        *error = errnoToError(err);
    return source;
}

// --- volume controls ------------------------------------------------------

typedef BOOL (*ControlFn)(VolumeHandle& handle, const uint8_t* in, DWORD inSize, uint8_t* out,
                          DWORD outSize, DWORD& returned);

BOOL getNtfsVolumeData(VolumeHandle& handle, const uint8_t*, DWORD, uint8_t* out, DWORD outSize,
                       DWORD& returned)
{
    if (!handle.volume)
        return fail(ERROR_UNRECOGNIZED_VOLUME);
    if (!out || outSize < sizeof(NTFS_VOLUME_DATA_BUFFER))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    const Ntfs::BootSector& boot = handle.volume->boot();
    NTFS_VOLUME_DATA_BUFFER data;
    // Free clusters, reserved clusters and the table zone are left at zero by this memset.
    std::memset(&data, 0, sizeof data);
    data.VolumeSerialNumber.QuadPart = static_cast<LONGLONG>(boot.serialNumber);
    data.NumberSectors.QuadPart = static_cast<LONGLONG>(boot.totalSectors);
    // Total clusters are sectors divided by sectors per cluster, e.g. 1,000,000 sectors of 512
    // bytes with 4096-byte clusters give 1,000,000 / 8 = 125,000.
    data.TotalClusters.QuadPart =
        static_cast<LONGLONG>(boot.totalSectors / (boot.bytesPerCluster / boot.bytesPerSector));
    data.BytesPerSector = boot.bytesPerSector;
    data.BytesPerCluster = boot.bytesPerCluster;
    data.BytesPerFileRecordSegment = boot.bytesPerRecord;
    // Integer division gives 0 when a file record is smaller than a cluster, e.g. 1024 / 4096.
    data.ClustersPerFileRecordSegment = boot.bytesPerRecord / boot.bytesPerCluster;
    data.MftValidDataLength.QuadPart = static_cast<LONGLONG>(handle.volume->mftValidDataLength());
    data.MftStartLcn.QuadPart = static_cast<LONGLONG>(boot.mftLcn);
    data.Mft2StartLcn.QuadPart = static_cast<LONGLONG>(boot.mftMirrorLcn);
    std::memcpy(out, &data, sizeof data);
    returned = sizeof data;
    return TRUE;
}

BOOL getNtfsFileRecord(VolumeHandle& handle, const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                       DWORD& returned)
{
    if (!handle.volume)
        return fail(ERROR_UNRECOGNIZED_VOLUME);
    if (!in || inSize < sizeof(NTFS_FILE_RECORD_INPUT_BUFFER))
        return fail(ERROR_INVALID_PARAMETER);
    const uint32_t recordSize = handle.volume->boot().bytesPerRecord;
    const size_t header = offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer);
    // The output holds 12 header bytes (reference, then length) followed by the whole record.
    if (!out || outSize < header + recordSize)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    uint64_t number = 0;
    // Asks for the nearest record in use at or below the requested number; when there is none the
    // call fails with ERROR_FILE_NOT_FOUND.
    if (!handle.volume->inUseAtOrBelow(NtfsFormat::recordNumber(le64(in)), number))
        return fail(ERROR_FILE_NOT_FOUND);
    bool unreadable = false;
    const uint8_t* record = handle.volume->record(number, &unreadable);
    // Distinguishes a record the volume could not read from one that was read but rejected.
    if (!record)
        return fail(unreadable ? ERROR_READ_FAULT : ERROR_FILE_CORRUPT);
    // The reference written back is the number actually answered, which may be lower than the one
    // asked for.
    putLe64(out, number);
    putLe32(out + 8, recordSize);
    std::memcpy(out + header, record, recordSize);
    returned = static_cast<DWORD>(header + recordSize);
    return TRUE;
}

// The change journal of a mounted volume (MountJournals.h). Sequence
// numbers come from the volume's own records, read afresh when asked.
UsnJournal::SequenceReaderFactory sequenceReaders(const VolumeEntry& entry)
{
    // Each call of the factory opens a fresh source and volume, so the sequence numbers come from
    // the volume's bytes at that moment; it yields nullptr when either open fails.
    return [entry]() -> UsnJournal::SequenceReader {
        auto source = openSource(entry, nullptr);
        if (!source)
            return nullptr;
        std::shared_ptr<Ntfs::Volume> volume(Ntfs::Volume::open(std::move(source)));
        if (!volume)
            return nullptr;
        // The reader shares the volume through the shared_ptr it captures. It fails on a missing
        // record or one without FileSignature, otherwise takes the sequence from the 16-bit value
        // at offset 16 and in-use from bit 0 of the value at offset 22.
        return [volume](uint64_t number, uint16_t& sequence, bool& inUse) {
            const uint8_t* record = volume->record(number);
            if (!record || le32(record) != FileSignature)
                return false;
            sequence = le16(record + 16);
            inUse = le16(record + 22) & 1;
            return true;
        };
    };
}

BOOL usnJournalControl(DWORD code, VolumeHandle& handle, const uint8_t* in, DWORD inSize, uint8_t* out,
                       DWORD outSize, DWORD& returned)
{
    if (!handle.volume)
        return fail(ERROR_UNRECOGNIZED_VOLUME);
    uint32_t count = 0;
    // A copy of the entry, so the captured callbacks do not point into the handle.
    const VolumeEntry entry = handle.entry;
    const uint32_t error = UsnJournal::control(QFile::encodeName(entry.mountPoint).toStdString(),
                                               sequenceReaders(entry), [entry] { return VolumeTable::mountedNow(entry); },
                                               code, in, inSize, out, outSize, count, handle.journalGeneration);
    // UsnJournal::control returns 0 on success or the error to report.
    if (error)
        return fail(error);
    returned = count;
    return TRUE;
}

// Binds the control code at compile time, so the journal controls fit the single ControlFn
// signature of the table.
template <DWORD Code>
BOOL usnJournal(VolumeHandle& handle, const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize, DWORD& returned)
{
    return usnJournalControl(Code, handle, in, inSize, out, outSize, returned);
}

struct Control
{
    DWORD code;
    ControlFn fn;
};

// One line per control; the change-journal controls join this table.
const Control g_controls[] = {
    {FSCTL_GET_NTFS_VOLUME_DATA, &getNtfsVolumeData},
    {FSCTL_GET_NTFS_FILE_RECORD, &getNtfsFileRecord},
    {FSCTL_CREATE_USN_JOURNAL, &usnJournal<FSCTL_CREATE_USN_JOURNAL>},
    {FSCTL_QUERY_USN_JOURNAL, &usnJournal<FSCTL_QUERY_USN_JOURNAL>},
    {FSCTL_READ_USN_JOURNAL, &usnJournal<FSCTL_READ_USN_JOURNAL>},
};

// --- volume information ---------------------------------------------------

bool copyText(const std::string& text, LPSTR buffer, DWORD size)
{
    // A null buffer means the caller did not ask for this text and counts as success; otherwise
    // the terminator needs room too, e.g. "NTFS" needs a size of at least 5.
    if (!buffer)
        return true;
    if (text.size() + 1 > size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// The label kept in the volume name attribute of record 3.
std::string volumeLabel(Ntfs::Volume& volume)
{
    constexpr uint32_t AttrVolumeName = 0x60;
    const uint8_t* record = volume.record(3);
    // An empty label is returned when record 3 is missing or lacks FileSignature.
    if (!record || le32(record) != FileSignature)
        return {};
    QString label;
    forEachAttribute(record, volume.boot().bytesPerRecord, [&](const Attribute& attr) {
        const uint8_t* value = nullptr;
        uint32_t size = 0;
        if (attr.type != AttrVolumeName || !attr.residentValue(value, size))
            return true;
        // Reads the value as 16-bit little-endian units; an odd trailing byte is ignored.
        for (uint32_t i = 0; i + 1 < size; i += 2)
            label.append(QChar(le16(value + i)));
        // Returning false stops the walk after the first matching attribute.
        return false;
    });
    return label.toStdString();
}

} // namespace

// Access, share mode and flags are ignored; only opening an existing device of the volume table is
// allowed.
HANDLE CreateFileW(LPCWSTR fileName, DWORD, DWORD, LPVOID, DWORD creationDisposition, DWORD, HANDLE)
{
    const char letter = deviceLetter(fileName);
    if (!letter) {
        t_lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition != OPEN_EXISTING) {
        t_lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    const std::optional<VolumeEntry> entry = VolumeTable::find(QChar::fromLatin1(letter));
    if (!entry) {
        t_lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = 0;
    auto source = openSource(*entry, &error);
    if (!source) {
        t_lastError = error;
        return INVALID_HANDLE_VALUE;
    }
    auto handle = std::make_shared<VolumeHandle>();
    handle->entry = *entry;
    // The handle is created even when the source holds no NTFS volume; volume then stays null and
    // the controls fail later.
    handle->volume = Ntfs::Volume::open(std::move(source));
    HANDLE key = handle.get();
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    g_handles[key] = std::move(handle);
    t_lastError = 0;
    return key;
}

BOOL CloseHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    // An unknown or already closed handle fails with ERROR_INVALID_HANDLE.
    if (g_handles.erase(handle) == 0)
        return fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPVOID)
{
    // Cleared first so a failing call reports zero bytes.
    if (bytesReturned)
        *bytesReturned = 0;
    std::shared_ptr<VolumeHandle> handle = lookup(device);
    if (!handle)
        return fail(ERROR_INVALID_HANDLE);
    // Linear search of the control table; a code not in it fails with ERROR_INVALID_FUNCTION.
    for (const Control& control : g_controls) {
        if (control.code != ioControlCode)
            continue;
        // The per-handle lock is held for the whole control, so two controls on one handle never
        // run at once.
        std::lock_guard<std::mutex> lock(handle->mutex);
        DWORD returned = 0;
        const BOOL ok = control.fn(*handle, static_cast<const uint8_t*>(inBuffer), inBufferSize,
                                   static_cast<uint8_t*>(outBuffer), outBufferSize, returned);
        if (ok) {
            t_lastError = 0;
            if (bytesReturned)
                *bytesReturned = returned;
        }
        return ok;
    }
    return fail(ERROR_INVALID_FUNCTION);
}

BOOL ReadFileRecordBlock(HANDLE volume, DWORDLONG firstRecord, FILE_RECORD_BLOCK* block)
{
    // The volume's record states are passed through unchanged, so both enumerations must keep the
    // same values.
    static_assert(int(Ntfs::Volume::RecordFree) == int(FILE_RECORD_NOT_IN_USE)
                      && int(Ntfs::Volume::RecordInUse) == int(FILE_RECORD_IN_USE)
                      && int(Ntfs::Volume::RecordCorrupt) == int(FILE_RECORD_CORRUPT)
                      && int(Ntfs::Volume::RecordUnreadable) == int(FILE_RECORD_UNREADABLE),
                  "one state per record, with the same values");
    if (!block)
        return fail(ERROR_INVALID_PARAMETER);
    *block = FILE_RECORD_BLOCK();
    block->FirstRecord = firstRecord;
    std::shared_ptr<VolumeHandle> handle = lookup(volume);
    if (!handle)
        return fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(handle->mutex);
    if (!handle->volume)
        return fail(ERROR_UNRECOGNIZED_VOLUME);
    size_t count = 0;
    const uint8_t* states = nullptr;
    const uint8_t* records = handle->volume->scanBlock(firstRecord, count, states);
    // Record size and TableWhole are filled in even when the call then fails with
    // ERROR_HANDLE_EOF.
    block->BytesPerRecord = handle->volume->boot().bytesPerRecord;
    block->TableWhole = handle->volume->tableWhole() ? TRUE : FALSE;
    if (!records)
        return fail(ERROR_HANDLE_EOF);
    block->Count = static_cast<DWORD>(count);
    block->Records = records;
    block->States = states;
    t_lastError = 0;
    return TRUE;
}

BOOL GetVolumeInformationA(LPCSTR rootPathName, LPSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength, LPDWORD fileSystemFlags,
                           LPSTR fileSystemNameBuffer, DWORD fileSystemNameSize)
{
    // "X:\" only, as the system wants it.
    if (!rootPathName || std::strlen(rootPathName) != 3 || rootPathName[1] != ':' || rootPathName[2] != '\\')
        return fail(ERROR_INVALID_NAME);
    // The drive letter is upper-cased, so "c:\" finds drive C.
    const QChar letter = QChar::fromLatin1(rootPathName[0]).toUpper();
    if (letter < QLatin1Char('A') || letter > QLatin1Char('Z'))
        return fail(ERROR_INVALID_NAME);
    const std::optional<VolumeEntry> entry = VolumeTable::find(letter);
    if (!entry)
        return fail(ERROR_PATH_NOT_FOUND);
    DWORD error = 0;
    auto source = openSource(*entry, &error);
    if (!source)
        return fail(error);
    uint8_t sector[512];
    if (!source->readAt(0, sector, sizeof sector))
        return fail(ERROR_UNRECOGNIZED_VOLUME);

    std::string fsName;
    std::string label;
    DWORD serial = 0;
    DWORD flags = FILE_READ_ONLY_VOLUME;
    // The first sector is checked for NTFS, then for the exFAT, FAT32 and FAT names at their
    // offsets, in that order.
    if (Ntfs::hasNtfsSignature(sector, sizeof sector)) {
        fsName = "NTFS";
        // Only the low 32 bits of the 64-bit serial at offset 72 are kept.
        serial = static_cast<DWORD>(le64(sector + 72));
        flags |= FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
        // The source is moved into the volume here; only NTFS volumes get a label.
        if (auto volume = Ntfs::Volume::open(std::move(source)))
            label = volumeLabel(*volume);
    } else if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0) {
        fsName = "exFAT";
    } else if (std::memcmp(sector + 82, "FAT32   ", 8) == 0) {
        fsName = "FAT32";
    } else if (std::memcmp(sector + 54, "FAT", 3) == 0) {
        fsName = "FAT";
    } else {
        return fail(ERROR_UNRECOGNIZED_VOLUME);
    }
    // On failure no serial, length or flags are written.
    if (!copyText(label, volumeNameBuffer, volumeNameSize) || !copyText(fsName, fileSystemNameBuffer, fileSystemNameSize))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    if (volumeSerialNumber)
        *volumeSerialNumber = serial;
    if (maximumComponentLength)
        *maximumComponentLength = 255;
    if (fileSystemFlags)
        *fileSystemFlags = flags;
    t_lastError = 0;
    return TRUE;
}

DWORD GetLastError()
{
    return t_lastError;
}

// The alertable flag is ignored and the call always returns 0 after the full sleep.
DWORD SleepEx(DWORD milliseconds, BOOL)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 0;
}

#endif
