// The Win32 names the program is written against. On Windows they come from
// the SDK; elsewhere this header declares the same names with the same layout,
// so that the rest of the program reads the same on every platform.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#else

#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using DWORD_PTR = std::uintptr_t;
using HANDLE = void*;
using LPVOID = void*;
using LPDWORD = DWORD*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;

// Declared without a body, here and for OVERLAPPED: callers can pass such a pointer, null
// included, but cannot create or read the struct.
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// Both views share the same 8 bytes. On a little-endian machine HighPart 1 and LowPart 512 read as
// QuadPart 4294967808.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

// Const, not constexpr, because reinterpret_cast is not allowed in a constant expression. It
// differs from null, so a null test does not catch a failed CreateFileA.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Access rights are separate bits to be joined with OR: these two give 0x80020000.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD STANDARD_RIGHTS_READ = 0x00020000u;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
// A choice, not a set of bits: it equals FILE_SHARE_READ | FILE_SHARE_WRITE, but goes into another
// parameter of CreateFileA.
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
// Asked for by a reading handle that queued reads will use; the Linux body
// ignores it.
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
inline constexpr DWORD FILE_BEGIN = 0;

inline constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = 0x000700A0u;
inline constexpr DWORD IOCTL_DISK_GET_LENGTH_INFO = 0x0007405Cu;
inline constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400u;

enum MEDIA_TYPE { Unknown = 0, RemovableMedia = 11, FixedMedia = 12 };

struct DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  MEDIA_TYPE MediaType;
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
};

// Data marks where further bytes may follow in the output. The members take 24 + 8 + 1 = 33 bytes,
// padded to 40 by the 8-byte alignment of LARGE_INTEGER.
struct DISK_GEOMETRY_EX {
  DISK_GEOMETRY Geometry;
  LARGE_INTEGER DiskSize;
  BYTE Data[1];
};

struct GET_LENGTH_INFORMATION {
  LARGE_INTEGER Length;
};

enum STORAGE_PROPERTY_ID { StorageDeviceProperty = 0, StorageAccessAlignmentProperty = 6 };
enum STORAGE_QUERY_TYPE { PropertyStandardQuery = 0, PropertyExistsQuery = 1 };

// Two 4-byte enums and one byte make 9, padded to 12.
struct STORAGE_PROPERTY_QUERY {
  STORAGE_PROPERTY_ID PropertyId;
  STORAGE_QUERY_TYPE QueryType;
  BYTE AdditionalParameters[1];
};

// Seven DWORDs without padding, 28 bytes; a member added or reordered here would shift what
// callers read.
struct STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  DWORD BytesPerCacheLine;
  DWORD BytesOffsetForCacheAlignment;
  DWORD BytesPerLogicalSector;
  DWORD BytesPerPhysicalSector;
  DWORD BytesOffsetForSectorAlignment;
};

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

#endif

// Placed after the #endif, so that the SDK's structs and the ones declared above are held to the
// same sizes.
static_assert(sizeof(DISK_GEOMETRY_EX) == 40, "the geometry query's output is 40 bytes");
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12, "the property query is 12 bytes");
static_assert(sizeof(STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR) == 28, "the alignment descriptor is 28 bytes");
