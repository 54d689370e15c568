#pragma once
// Windows' own file dialogs (Quick Access, network, OneDrive, search) would replace an existing
// file with a question of the system's own. The question before a key file is replaced stays
// the window's: asked here, Nein by default, and Nein shows the dialog again, as the toolkit's
// own dialog does.

#include <QString>

#include <functional>
#include <optional>

namespace tresolin::app {

// The name a save dialog gives, once the user has said Ja to replacing it where it exists.
// runDialog() shows the dialog (nothing: cancelled); exists(name) says whether the name is
// taken; askReplace(name) asks (true: Ja).
std::optional<QString> ChooseSaveFile(const std::function<std::optional<QString>()>& runDialog,
                                      const std::function<bool(const QString&)>& exists,
                                      const std::function<bool(const QString&)>& askReplace);

// The toolkit's own question for it, in the toolkit's language ("%1 existiert bereits. ...").
QString ReplaceQuestion(const QString& fileName);

}  // namespace tresolin::app
