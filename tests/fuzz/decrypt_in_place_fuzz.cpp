// In-place decryption of any bytes, in all four key versions, as the window runs it (MANUAL,
// FileSource). A file without a whole header is refused and stays as it was; otherwise the
// result has the size the format gives and encrypts back to the same body. Either way
// nothing but the file is left in its folder and no box is shown.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "DecryptInput.h"
#include "FuzzSupport.h"
#include "SharedComponent.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/FileFormat.h"

namespace {

using namespace tresolin;
using fuzz::Bytes;
using fuzz::Require;

const std::set<std::string> kOnlyTheFile{"file.bin"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::DecryptInput input = fuzz::ReadDecryptInput(data, size);
    const Bytes& original = input.file;
    fuzz::InputFolder folder;
    const std::string path = folder / "file.bin";
    fuzz::WriteFile(path, original);

    // The clock of a fresh platform gives the key the seeds were encrypted with.
    static fuzz::SharedComponent shared;
    shared.StartInput();
    TBaseCryption& component = shared.c;
    const testing::ScriptedPlatform& platform = shared.platform;
    for (int t = 1; t <= 8; ++t) component.KeyOption().SetPos(t, 0);
    component.SetFileoption(TFunction::MANUAL);
    component.SetFileSource(path);
    component.SetKeyVersion(input.version);
    component.SetExtendedkey(input.extendedkey);

    // What an encryption writes comes from the version; what a decryption skips from the
    // file: a whole 36-byte header, else 12 bytes (none for the version without a header).
    const std::size_t writtenHeader = fuzz::HeaderLengthOf(input.version);
    const std::size_t headerLength = fileformat::HeaderLengthOfFile(
        original.data(), std::min(original.size(), fileformat::kLongHeaderLength), input.version);
    auto originalAt = [&](std::size_t i) -> std::uint8_t {
        return i < original.size() ? original[i] : kFillByte;
    };
    // A whole header: the signature, the short header's end mark, and its twelve bytes at least;
    // anything less is a plain file that only starts like one.
    const bool wholeHeader =
        fileformat::ClassifyHeader(original.data(), std::min(original.size(), headerLength)) != 0;
    const bool mustRefuse = headerLength > 0 && !wholeHeader;

    bool refused = false;
    try {
        component.Decrypt();
    } catch (const std::system_error&) {
        refused = true;
    }
    Require(refused == mustRefuse, refused ? "a file with a whole header was refused"
                                           : "a file without a whole header was decrypted");
    Require(folder.Names() == kOnlyTheFile, "decryption left a file beside the source");
    Require(platform.messages.empty(), "decryption showed an error box");
    const Bytes plain = fuzz::ReadFile(path);
    if (refused) {
        Require(plain == original, "a refused file was changed");
        return 0;
    }

    // With a header the mode and positions come from the file; without one, from the settings.
    const bool extended = headerLength > 0 ? originalAt(2) == 'M' : input.extendedkey;
    const std::size_t body = original.size() > headerLength ? original.size() - headerLength : 0;
    const std::size_t plainSize = extended ? 4 * (body / 6) + body % 6 : body;
    Require(plain.size() == plainSize, "decrypted size differs from the format's size rule");
    if (headerLength > 0) {
        for (int t = 1; t <= 8; ++t) {
            Require(component.KeyOption().Pos(t) == originalAt(static_cast<std::size_t>(2 + t)),
                    "the header's key positions were not taken over");
        }
    } else {
        // A file without a header carries no positions: it was made with all of them 0.
        for (int t = 1; t <= 8; ++t) {
            Require(component.KeyOption().Pos(t) == 0, "positions were applied without a header");
        }
    }

    // Encrypting the result again with the file's own settings gives its body back: exactly in
    // mode A; in mode M the canonical form of the digits, which decrypts to the same bytes.
    component.SetExtendedkey(extended);
    component.Encrypt();
    Require(folder.Names() == kOnlyTheFile, "encryption left a file beside the source");
    Require(platform.messages.empty(), "encryption showed an error box");
    const Bytes again = fuzz::ReadFile(path);
    const std::size_t n = plain.size();
    Require(again.size() == writtenHeader + (extended ? 6 * (n / 4) + n % 4 : n),
            "encrypted size differs from the format's size rule");
    for (std::size_t i = 3; i < 11 && i < writtenHeader; ++i) {
        Require(again[i] == originalAt(i), "encryption wrote other key positions");
    }
    if (!extended) {
        const auto bodyOf = [&](const Bytes& file, std::size_t header) {
            return Bytes(file.begin() + static_cast<std::ptrdiff_t>(std::min(header, file.size())),
                         file.end());
        };
        Require(bodyOf(again, writtenHeader) == bodyOf(original, headerLength),
                "the body does not encrypt back to itself");
    } else {
        component.Decrypt();
        Require(platform.messages.empty(), "decryption showed an error box");
        Require(fuzz::ReadFile(path) == plain, "the canonical form decrypts to other bytes");
    }
    return 0;
}
