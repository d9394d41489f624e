#pragma once

// The volume calls of the scanner under their Windows names. On Windows they
// are the system's; elsewhere they are answered from the volume's own bytes
// (VolumeApiLinux.cpp), read-only, for the drive letters of the volume table
// (VolumeTable.h).

#ifdef _WIN32

#include <windows.h>
#include <winioctl.h>

#else

#include <cstddef>
#include <cstdint>

typedef void* HANDLE;
typedef uint32_t DWORD; // 32 bits, as on Windows
typedef int BOOL;
typedef int64_t LONGLONG;
typedef uint64_t DWORDLONG;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const wchar_t* LPCWSTR;
typedef void* LPVOID;
typedef DWORD* LPDWORD;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

union LARGE_INTEGER
{
    LONGLONG QuadPart;
};

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define FILE_SHARE_READ 0x00000001UL
#define FILE_SHARE_WRITE 0x00000002UL
#define OPEN_EXISTING 3UL
#define FILE_ATTRIBUTE_READONLY 0x00000001UL

#define FILE_CASE_SENSITIVE_SEARCH 0x00000001UL
#define FILE_CASE_PRESERVED_NAMES 0x00000002UL
#define FILE_UNICODE_ON_DISK 0x00000004UL
#define FILE_READ_ONLY_VOLUME 0x00080000UL

#define ERROR_INVALID_FUNCTION 1UL
#define ERROR_FILE_NOT_FOUND 2UL
#define ERROR_PATH_NOT_FOUND 3UL
#define ERROR_ACCESS_DENIED 5UL
#define ERROR_INVALID_HANDLE 6UL
#define ERROR_NOT_READY 21UL
#define ERROR_READ_FAULT 30UL
#define ERROR_HANDLE_EOF 38UL
#define ERROR_INVALID_PARAMETER 87UL
#define ERROR_INSUFFICIENT_BUFFER 122UL
#define ERROR_INVALID_NAME 123UL
#define ERROR_UNRECOGNIZED_VOLUME 1005UL
#define ERROR_FILE_CORRUPT 1392UL

// Volume controls.
#define FSCTL_GET_NTFS_VOLUME_DATA 0x00090064UL
#define FSCTL_GET_NTFS_FILE_RECORD 0x00090068UL
#define FSCTL_CREATE_USN_JOURNAL 0x000900E7UL
#define FSCTL_QUERY_USN_JOURNAL 0x000900F4UL
#define FSCTL_READ_USN_JOURNAL 0x000900BBUL

#define ERROR_NOT_SUPPORTED 50UL
#define ERROR_JOURNAL_DELETE_IN_PROGRESS 1178UL
#define ERROR_JOURNAL_NOT_ACTIVE 1179UL
#define ERROR_JOURNAL_ENTRY_DELETED 1181UL
#define ERROR_INVALID_USER_BUFFER 1784UL

typedef uint16_t WORD;
typedef LONGLONG USN;

struct CREATE_USN_JOURNAL_DATA
{
    DWORDLONG MaximumSize;
    DWORDLONG AllocationDelta;
};
static_assert(sizeof(CREATE_USN_JOURNAL_DATA) == 16, "CREATE_USN_JOURNAL_DATA is 16 bytes");

struct USN_JOURNAL_DATA_V1
{
    DWORDLONG UsnJournalID;
    USN FirstUsn;
    USN NextUsn;
    USN LowestValidUsn;
    USN MaxUsn;
    DWORDLONG MaximumSize;
    DWORDLONG AllocationDelta;
    WORD MinSupportedMajorVersion;
    WORD MaxSupportedMajorVersion;
};
static_assert(sizeof(USN_JOURNAL_DATA_V1) == 64, "USN_JOURNAL_DATA_V1 is 64 bytes");

struct READ_USN_JOURNAL_DATA_V1
{
    USN StartUsn;
    DWORD ReasonMask;
    DWORD ReturnOnlyOnClose;
    DWORDLONG Timeout;
    DWORDLONG BytesToWaitFor;
    DWORDLONG UsnJournalID;
    WORD MinMajorVersion;
    WORD MaxMajorVersion;
};
static_assert(sizeof(READ_USN_JOURNAL_DATA_V1) == 48, "READ_USN_JOURNAL_DATA_V1 is 48 bytes");

struct NTFS_VOLUME_DATA_BUFFER
{
    LARGE_INTEGER VolumeSerialNumber;
    LARGE_INTEGER NumberSectors;
    LARGE_INTEGER TotalClusters;
    LARGE_INTEGER FreeClusters;
    LARGE_INTEGER TotalReserved;
    DWORD BytesPerSector;
    DWORD BytesPerCluster;
    DWORD BytesPerFileRecordSegment;
    DWORD ClustersPerFileRecordSegment;
    LARGE_INTEGER MftValidDataLength;
    LARGE_INTEGER MftStartLcn;
    LARGE_INTEGER Mft2StartLcn;
    LARGE_INTEGER MftZoneStart;
    LARGE_INTEGER MftZoneEnd;
};
static_assert(sizeof(NTFS_VOLUME_DATA_BUFFER) == 96, "NTFS_VOLUME_DATA_BUFFER is 96 bytes");

struct NTFS_FILE_RECORD_INPUT_BUFFER
{
    LARGE_INTEGER FileReferenceNumber;
};

// Followed by FileRecordLength bytes of the record from offset 12; declared
// packed so that the record starts where the system puts it.
#pragma pack(push, 4)
struct NTFS_FILE_RECORD_OUTPUT_BUFFER
{
    LARGE_INTEGER FileReferenceNumber;
    DWORD FileRecordLength;
    uint8_t FileRecordBuffer[1];
};
#pragma pack(pop)
static_assert(offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer) == 12, "record at offset 12");

// Not a Windows call: the full scan's bulk read of the master file table, so
// that it need not ask FSCTL_GET_NTFS_FILE_RECORD once per record number.
// Answers the record numbers from FirstRecord on, as many as one read of the
// volume brings (at least one while FirstRecord is below the table's record
// count): Records holds Count records of BytesPerRecord bytes each, and
// States one FILE_RECORD_STATE per record, saying how the file-record control
// would answer that number. Both stay valid until the next call on the handle
// or its closing. TableWhole is FALSE when the table goes on beyond the
// records that the volume can give (a volume cut short inside its table).
enum FILE_RECORD_STATE : uint8_t
{
    FILE_RECORD_NOT_IN_USE = 0,   // the control answers with a lower record
    FILE_RECORD_IN_USE = 1,       // the record itself, fixed up
    FILE_RECORD_CORRUPT = 2,      // the control fails with ERROR_FILE_CORRUPT
    FILE_RECORD_UNREADABLE = 3,   // the control fails with ERROR_READ_FAULT
};

struct FILE_RECORD_BLOCK
{
    DWORDLONG FirstRecord;
    DWORD Count;
    DWORD BytesPerRecord;
    const uint8_t* Records;
    const uint8_t* States;
    BOOL TableWhole;
};

BOOL ReadFileRecordBlock(HANDLE volume, DWORDLONG firstRecord, FILE_RECORD_BLOCK* block);

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPVOID securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPVOID overlapped);
BOOL GetVolumeInformationA(LPCSTR rootPathName, LPSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength,
                           LPDWORD fileSystemFlags, LPSTR fileSystemNameBuffer, DWORD fileSystemNameSize);
DWORD GetLastError();
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

#endif
