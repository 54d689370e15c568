#pragma once
// The folder a key file dialog opens in. The component proposes the KEY folder beside the
// program; where the program's folder cannot be written (C:\Program Files for a standard
// user, /usr/bin), a key saved there would fail, so the same folder below the user's documents
// is used instead. Either is made on first use.

#include <QString>

namespace tresolin::app {

// `wanted` itself when it is no folder below `programDir`, when it exists or when it can be
// made; else DOCUMENTS/Tresolin/<the part below programDir>, made now; `wanted` when that
// cannot be made either (the dialog then opens where the toolkit falls back to).
QString KeyDialogFolder(const QString& wanted, const QString& programDir, const QString& documents);

}  // namespace tresolin::app
