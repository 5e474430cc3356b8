// Device I/O: passed straight through to the Win32 API.
#include "platform/windows/operations.h"

namespace platform {

HANDLE WindowsOperations::CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                      LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                      DWORD flagsAndAttributes, HANDLE templateFile) {
  return ::CreateFileA(fileName, desiredAccess, shareMode, security, creationDisposition,
                       flagsAndAttributes, templateFile);
}

BOOL WindowsOperations::DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                                        DWORD inBufferSize, LPVOID outBuffer,
                                        DWORD outBufferSize, LPDWORD bytesReturned,
                                        LPOVERLAPPED overlapped) {
  return ::DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                           outBufferSize, bytesReturned, overlapped);
}

BOOL WindowsOperations::SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove,
                                         PLARGE_INTEGER newFilePointer, DWORD moveMethod) {
  return ::SetFilePointerEx(file, distanceToMove, newFilePointer, moveMethod);
}

BOOL WindowsOperations::ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead,
                                 LPDWORD numberOfBytesRead, LPOVERLAPPED overlapped) {
  return ::ReadFile(file, buffer, numberOfBytesToRead, numberOfBytesRead, overlapped);
}

BOOL WindowsOperations::DescribeVolume(HANDLE, VolumeDescription*) {
  return Fail(ERROR_NOT_SUPPORTED);
}

BOOL WindowsOperations::ReadIoCounters(HANDLE, IoCounters*) { return Fail(ERROR_NOT_SUPPORTED); }

}  // namespace platform
