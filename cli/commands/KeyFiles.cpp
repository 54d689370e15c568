// genkey and copykey: a key saved whole, encrypted with the storage key, never over an existing
// file unasked.

#include "CommandRuns.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "EscapedName.h"
#include "FileWalkSystem.h"
#include "Messages.h"
#include "Wording.h"
#include "tresolin/KeyFileNames.h"

namespace tresolin::cli {
namespace {

// Saves the component's key, always encrypted with the storage key, to exactly `outFile`.
bool SaveKey(Session& s, TBaseCryption& component, const std::string& outFile) {
    component.SetCryptkey(true);
    return s.Attempt(outFile, [&](const std::string& fullName) {
        s.platform.SetDialogAnswer(fullName);
        const KeyFileOutcome written = component.SaveKey();
        s.platform.SetDialogAnswer(std::nullopt);
        // Nothing written: said here unless the component's box has said why.
        if (written.kind == KeyFileOutcome::Kind::Cancelled) {
            throw std::runtime_error(Tr("the key file was not written"));
        }
        ThrowUnlessKeyFileDone(written);
    });
}

// genkey and copykey never replace a key file unasked: the key it holds may be the only
// one that opens a user's files. A file that differs only in letter case counts, and the
// line names the file that is there.
bool RefuseExistingOutput(Session& s, const std::string& outFile, const OutputSettings& output) {
    // A folder or a device is no key file to replace: --force would not help.
    if (const auto notAFile = s.NotAFile(outFile, Tr("is a folder, not a file; nothing written"),
                                         Tr("is a device, not a file; nothing written"))) {
        s.err << NamedLine(outFile, *notAFile) << '\n';
        return true;
    }
    if (output.force) return false;
    std::string existing;
    if (io::StatusOf(outFile).kind != io::EntryKind::Gone) {
        existing = outFile;
    } else {
        const std::vector<std::string> variants = keyfiles::CaseVariants(outFile);
        if (variants.empty()) return false;
        existing = variants.front();
    }
    s.err << NamedLine(existing,
                       Tr("the file exists already; nothing written (--force replaces it)"))
          << '\n';
    return true;
}

}  // namespace

int RunGenKey(Session& s, TBaseCryption& component, const WalkSettings& walk,
              const OutputSettings& output) {
    const std::string& outFile = walk.files.at(0);
    if (RefuseExistingOutput(s, outFile, output)) return kExitFailed;
    component.SetKeyGenerate(true);
    return SaveKey(s, component, outFile) ? kExitOk : kExitFailed;
}

int RunCopyKey(Session& s, TBaseCryption& component, const KeySettings& keys,
               const WalkSettings& walk, const OutputSettings& output) {
    const std::string& inFile = walk.files.at(0);
    const std::string& outFile = walk.files.at(1);
    if (RefuseExistingOutput(s, outFile, output)) return kExitFailed;
    if (keyfiles::JudgeCopyTarget(inFile, outFile) == keyfiles::CopyVerdict::OntoItsSource) {
        s.err << NamedLine(outFile, Tr("is the key file to copy itself; nothing written")) << '\n';
        return kExitFailed;
    }
    if (!s.LoadKey(component, inFile, keys.plainKey, false)) return kExitFailed;
    switch (keyfiles::JudgeCopiedKey(outFile, component.KeyLooksGenerated(), keys.uncheckedKey)) {
        case keyfiles::CopyVerdict::Copy:
        case keyfiles::CopyVerdict::OntoItsSource:
            break;
        case keyfiles::CopyVerdict::UngeneratedOverExisting:
            s.err << NamedLine(inFile,
                               Fill(Tr("does not hold a generated key: it was probably saved %1 "
                                       "(--plain-key decides how it is read), or it is no key "
                                       "file; %2 not replaced (--unchecked-key copies it all "
                                       "the same)"),
                                    {s.HowItWasProbablySaved(), EscapedName(outFile)}))
                  << '\n';
            return kExitFailed;
        case keyfiles::CopyVerdict::CopyWithWarning:
            s.err << NamedLine(inFile,
                               Fill(Tr("warning: does not hold a generated key: it was probably "
                                       "saved %1 (--plain-key decides how it is read), or it is no "
                                       "key file; copied as it was read"),
                                    {s.HowItWasProbablySaved()}))
                  << '\n'
                  << std::flush;
            break;
    }
    return SaveKey(s, component, outFile) ? kExitOk : kExitFailed;
}

}  // namespace tresolin::cli
