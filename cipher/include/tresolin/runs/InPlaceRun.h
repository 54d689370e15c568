#pragma once
// One encryption or decryption of one file in place, as one procedure (InPlaceRun.cpp lists
// its steps): the file is opened and held once, every refusal is decided on the file held, and
// what became of the file is returned, never inferred from the boxes that passed through the
// platform. A front end builds a request per file and words the outcome.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tresolin/BaseCryption.h"
#include "tresolin/ProtectedFiles.h"
#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeRecipients.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::runs {

// A migration is a legacy decryption whose plaintext goes straight into an age encryption (for
// the request's age recipients) and never to disk; its undo (Unmigrate) is the legacy
// encryption, with the header set as before, of the plaintext the age file held opens to with
// the request's identities, which must be the age file the migration wrote (options.undo).
// A rekey is a legacy decryption whose plaintext is encrypted at once with another key
// (Request::newKey), the header's length and mode kept, in one replacement.
enum class Direction { Encrypt, Decrypt, Migrate, Unmigrate, Rekey };

// The form an encryption writes or a decryption reads: the legacy header and body with the
// component's key, or an age file (age-encryption.org/v1) for the request's recipients or
// identities.
enum class Format { Legacy, Age };

// Whether a key whose date name contradicts the date in a file's header may decrypt it.
enum class KeyDateRule {
    Allow,   // use it
    Refuse,  // refuse the file (the command line without --other-key-date)
};

// The key positions an encryption writes into its header and runs with.
enum class Positions {
    AsSet,  // the component's KeyOption as the caller set it
    Zero,   // all eight 0
    Drawn,  // drawn at random (DrawKeyPositions)
};

// Why a file was left as it was. A front end words each reason in its own language; the
// outcome carries what the words need.
enum class Refusal {
    OtherThanListed,       // the name leads to another file than the one listed
    Protected,             // a key file, the storage key, a rescue copy, or a copy of one
    AlreadyEncrypted,      // an encryption of a file with a header (probeCode), without `again`
    HeaderWithoutVersion,  // a header (probeCode) where the key version reads none
    HeaderOfOtherVersion,  // a header of a length the given key version does not write
    KeyDateContradicted,   // the header's date (headerDate) is not the key's date name
    KeyNotGenerated,       // the key lacks what generation leaves in every table
    NotEncrypted,          // no whole header where the key version reads one (error)
    NotRecorded,           // the record undo needs could not be written (error: why)
    NotAge,                // an age decryption of a file that is no age file (probeCode)
    AgeNotOpened,          // an age file that did not open or authenticate (ageFailure)
    // Of an undo's encryption, against what the record says its decryption left:
    EncryptedSinceDecryption,  // the file carries a header again
    SizeSinceDecryption,       // the size is not the recorded one (heldSize)
    ContentSinceDecryption,    // the bytes are not those the decryption wrote
};

// What a decryption in place left of a file, as its record says: an undo encrypts only that.
struct Expected {
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> digest;
};

struct Request {
    Direction direction = Direction::Encrypt;
    Format format = Format::Legacy;
    // Of an age run, the caller's, alive for the run: whom an encryption is for (in armour
    // when asked), and what a decryption opens with.
    struct AgeKeys {
        std::vector<const age::Recipient*> recipients;
        bool armor = false;
        std::vector<const age::Identity*> identities;
    } age;
    // Of a rekey: the component holding the key the file is encrypted with anew (its key
    // positions drawn unless options.positions says otherwise, its date for a 36-byte header).
    TBaseCryption* newKey = nullptr;
    std::string file;           // the full name, as the component's dialogs give it
    std::string preferredName;  // the historical temporary name (TemporaryName), or empty
    // What an encryption never works on; nothing when empty.
    const ProtectedFiles* protectedFiles = nullptr;
    // The file as a listing found it: another file under the name by now is refused.
    std::optional<io::FileId> listed;
    struct Options {
        bool again = true;  // encrypt a file that has a header already
        // The key version the user named: a header it does not write is refused (the run's own
        // version may have been taken from the header).
        std::optional<TKeyVersion> keyVersionGiven;
        bool headerWithoutVersion = true;  // decrypt a file with a header with V130 (no header)
        KeyDateRule keyDate = KeyDateRule::Allow;
        bool uncheckedKey = true;  // use a key without the structure generation leaves
        Positions positions = Positions::AsSet;
        std::optional<bool> extended;  // the extended encoding; nothing: Extendedkey's
        std::optional<Expected> undo;
    } options;
};

struct Outcome {
    // A cancel is no outcome: it leaves the run as the exception the platform's pump threw.
    enum class Kind { Done, Refused, Failed };
    Kind kind = Kind::Done;
    std::optional<Refusal> refusal;
    std::string path;  // the file held, links resolved; the request's name before it was held
    int probeCode = 0;
    std::optional<ProtectedFiles::Match> match;
    std::string headerDate;
    std::uint64_t heldSize = 0;
    // Why an age file did not open, and whether its header has a passphrase's stanza.
    std::optional<age::AgeFailure> ageFailure;
    bool ageHeaderScrypt = false;
    // Why it failed, or the file layer's words of a refusal (NotEncrypted, NotRecorded).
    std::optional<io::IoError> error;
    // The component's error box that belongs to the failure: 3 (the original could not be let
    // go of) or 4 (the new file could not take its name); 0 for none.
    int errorBox = 0;

    bool Done() const { return kind == Kind::Done; }
};

// Runs `request` with `component`'s key and settings (key version, extended, Fileoption for
// the stream modes, the recorded key). Shows nothing; asks nothing. A cancel from the platform's
// message pump leaves as the exception it throws, the file as it was. Throws BusyError while
// another run, key load or key save of the component is in progress.
Outcome RunInPlace(TBaseCryption& component, const Request& request);

namespace detail {
// The same inside the component's own operations, which hold its busy mark already.
Outcome RunMarkedBusy(TBaseCryption& component, const Request& request);
}  // namespace detail

// A file's bytes summed up as a record keeps them (StreamDigest.h), read from the file held.
std::uint64_t DigestOfHeld(io::HeldFile& held);

// What a file's start shows, as probe reports it: the legacy header's codes 1 to 4, an age
// file (binary or armoured) kAgeFileCode, anything else 0. Up to kStartProbeLength bytes of it
// decide; an encryption refuses every code but 0, as a file that is encrypted already.
inline constexpr int kAgeFileCode = 5;
inline constexpr std::size_t kStartProbeLength = 256;
int ProbeStart(const std::uint8_t* start, std::size_t size);

}  // namespace tresolin::runs
