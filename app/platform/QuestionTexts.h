#pragma once
// The window's wording of a question of the component where the component's own text would
// mislead: chosen by the reason the component gives with it, never by its German text.

#include <string>

#include "tresolin/Platform.h"

namespace tresolin::app {

// The text to show for the question `text` of the component, about `about`.
std::string QuestionText(const BoxAbout& about, const std::string& text);

}  // namespace tresolin::app
