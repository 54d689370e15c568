#include "tresolin/os/ProcessSecrets.h"

#include <windows.h>

#include <cstdlib>

namespace tresolin::os {
namespace {

// An exception nobody handled: ending the process here keeps Windows Error Reporting from
// seeing the crash, and so from writing a dump (LocalDumps, or one sent to Microsoft).
LONG WINAPI EndWithoutReport(EXCEPTION_POINTERS* exception) {
    ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void KeepSecretsOutOfDumps() {
    ::SetUnhandledExceptionFilter(EndWithoutReport);
    // No error box for a crash either, and no report from abort(): the C runtime's report
    // goes to Windows Error Reporting without the filter above.
    ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX);
#if defined(_MSC_VER) || defined(_UCRT)
    _set_abort_behavior(0, _CALL_REPORTFAULT);
#endif
}

}  // namespace tresolin::os
