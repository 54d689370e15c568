#include "ItemLoop.h"

#include "Commands.h"
#include "Interrupt.h"
#include "Wording.h"

namespace tresolin::cli {

int ForEachItem(Session& s, const std::vector<std::string>& items, bool allDone,
                const ItemStep& step) {
    for (const std::string& item : items) {
        InterruptGuard::ThrowIfInterrupted();
        std::optional<std::string> doneText;
        const bool done =
            s.Attempt(item, [&](const std::string& fullName) { doneText = step(item, fullName); });
        if (done && doneText && s.options.verbose) {
            s.err << NamedLine(item, *doneText) << '\n' << std::flush;
        }
        allDone &= done;
    }
    return allDone ? kExitOk : kExitFailed;
}

}  // namespace tresolin::cli
