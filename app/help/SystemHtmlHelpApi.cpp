#include "help/SystemHtmlHelpApi.h"

#include <windows.h>

#include <vector>

#include "tresolin/os/Utf16.h"

namespace tresolin::app {
namespace {

using HtmlHelpFunction = HWND(WINAPI*)(HWND, LPCWSTR, UINT, DWORD_PTR);

// The file version of a loaded library as major.minor; nothing known gives 0.0.
HtmlHelpInfo VersionOf(HMODULE library) {
    HtmlHelpInfo info{true, 0, 0};
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length =
        ::GetModuleFileNameW(library, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return info;
    path.resize(length);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return info;
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return info;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        fixed == nullptr || fixedSize < sizeof(VS_FIXEDFILEINFO)) {
        return info;
    }
    info.major = HIWORD(fixed->dwFileVersionMS);
    info.minor = LOWORD(fixed->dwFileVersionMS);
    return info;
}

}  // namespace

SystemHtmlHelpApi::SystemHtmlHelpApi() {
    // From the system folder only: never a file of that name beside the program.
    const HMODULE library = ::LoadLibraryExW(L"hhctrl.ocx", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return;
    const FARPROC function = ::GetProcAddress(library, "HtmlHelpW");
    if (function == nullptr) {
        ::FreeLibrary(library);
        return;
    }
    library_ = library;
    htmlHelp_ = reinterpret_cast<void*>(function);
    info_ = VersionOf(library);
}

SystemHtmlHelpApi::~SystemHtmlHelpApi() {
    if (library_ != nullptr) {
        CloseAll();
        ::FreeLibrary(static_cast<HMODULE>(library_));
    }
}

void SystemHtmlHelpApi::DisplayContext(const std::string& helpFile, int context) {
    if (htmlHelp_ == nullptr) return;
    const auto htmlHelp = reinterpret_cast<HtmlHelpFunction>(htmlHelp_);
    // The viewer is a window of its own, brought to the front by the call.
    htmlHelp(::GetDesktopWindow(), os::WideFromUtf8(helpFile).c_str(), HH_HELP_CONTEXT,
             static_cast<DWORD_PTR>(context));
}

void SystemHtmlHelpApi::CloseAll() {
    if (htmlHelp_ == nullptr) return;
    reinterpret_cast<HtmlHelpFunction>(htmlHelp_)(nullptr, nullptr, HH_CLOSE_ALL, 0);
}

}  // namespace tresolin::app
