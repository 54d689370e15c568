#pragma once
// The help engine of the desktop program on Windows: the system's own HTML Help (hhctrl.ocx),
// loaded when the program starts. Present when the library loads and offers HtmlHelpW; its
// version is the library's file version. No toolkit types: it is the system's interface.

#include <string>

#include "help/HtmlHelp.h"

namespace tresolin::app {

class SystemHtmlHelpApi : public HtmlHelpApi {
public:
    SystemHtmlHelpApi();
    ~SystemHtmlHelpApi() override;
    SystemHtmlHelpApi(const SystemHtmlHelpApi&) = delete;
    SystemHtmlHelpApi& operator=(const SystemHtmlHelpApi&) = delete;

    HtmlHelpInfo Info() const override { return info_; }
    void DisplayContext(const std::string& helpFile, int context) override;
    void CloseAll() override;

private:
    void* library_ = nullptr;   // HMODULE
    void* htmlHelp_ = nullptr;  // HtmlHelpW
    HtmlHelpInfo info_;
};

}  // namespace tresolin::app
