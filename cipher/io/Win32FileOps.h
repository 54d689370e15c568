#pragma once
// The system calls behind the Windows file layer, in one replaceable table so tests can fail a
// chosen call. The default forwards to the system. Return values and GetLastError() as Win32.

#include <windows.h>

#include <string>

#include "FileIO.h"

namespace tresolin::io {

class Win32FileOps {
public:
    virtual ~Win32FileOps() = default;
    virtual HANDLE Create(const wchar_t* path, DWORD access, DWORD share,
                          SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags);
    virtual BOOL Read(HANDLE file, void* buffer, DWORD count, DWORD* done);
    virtual BOOL Write(HANDLE file, const void* buffer, DWORD count, DWORD* done);
    virtual BOOL Flush(HANDLE file);
    virtual BOOL Close(HANDLE file);
    // Marks an open file for deletion when its last handle closes, or takes the mark back.
    virtual BOOL SetDeleteOnClose(HANDLE file, bool remove);
    // An exclusive lock that only another run of this program asks for: 0 or an error.
    virtual BOOL LockRun(HANDLE file);
    virtual BOOL Move(const wchar_t* from, const wchar_t* to);
    // As Move, but fails with ERROR_ALREADY_EXISTS where `to` exists.
    virtual BOOL MoveNew(const wchar_t* from, const wchar_t* to);
    virtual BOOL Delete(const wchar_t* path);
};

// The table in force for the whole process.
Win32FileOps& Ops();

// Installs another table for the lifetime of this object (tests only).
class ScopedFileOps {
public:
    explicit ScopedFileOps(Win32FileOps& ops);
    ~ScopedFileOps();
    ScopedFileOps(const ScopedFileOps&) = delete;
    ScopedFileOps& operator=(const ScopedFileOps&) = delete;

private:
    Win32FileOps* previous_;
};

// Shared with the command line's own Windows file code, so its errors read the same.
// The path as the wide system calls take it; a long one as an extended-length path.
std::wstring SystemPath(const std::string& path);
// A Windows error as the file layer reports it: the error number the rest of the program
// knows and the German reason.
IoError Win32Error(DWORD error, const std::string& operation, const std::string& path);

}  // namespace tresolin::io
