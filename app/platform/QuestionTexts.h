#pragma once
// The window's wording of a question of the component where the component's own text would
// mislead: chosen by the reason the component noted with it, never by its German text.

#include <optional>
#include <string>
#include <utility>

#include "tresolin/Platform.h"

namespace tresolin::app {

// The text to show for the question `text` that came with `noted` (reason and subject).
std::string QuestionText(const std::optional<std::pair<MessageReason, std::string>>& noted,
                         const std::string& text);

}  // namespace tresolin::app
