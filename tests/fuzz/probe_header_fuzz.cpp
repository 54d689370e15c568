// The header probe over any bytes: its code follows from the first 21 bytes alone, the file
// is left exactly as it was and nothing else appears beside it.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "SharedComponent.h"
#include "tresolin/BaseCryption.h"

namespace {

using namespace tresolin;

// The code the window shows: "C" "P" ... 0xFF at 11 is a header, "M" at 2 the extended
// encoding, 0xFF at 20 the date mark. Bytes the file lacks match nothing.
int ExpectedCode(const std::uint8_t* data, std::size_t size) {
    auto at = [&](std::size_t i, std::uint8_t value) { return i < size && data[i] == value; };
    if (!at(0, 'C') || !at(1, 'P') || !at(11, 0xFF)) return 0;
    return (at(2, 'M') ? 2 : 1) + (at(20, 0xFF) ? 2 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputFolder folder;
    const std::string file = folder / "probe.dat";
    fuzz::WriteFile(file, data, size);

    static fuzz::SharedComponent shared;
    shared.StartInput();
    const int code = shared.c.ProbeFileHeader(file);

    fuzz::Require(code == ExpectedCode(data, size), "probe code differs from the header rule");
    fuzz::Require(fuzz::ReadFile(file) == fuzz::Bytes(data, data + size), "probe changed the file");
    fuzz::Require(folder.Names() == std::set<std::string>{"probe.dat"},
                  "probe left something beside the file");
    fuzz::Require(shared.platform.messages.empty() && shared.platform.dialogs.empty(),
                  "probe showed a box or a dialog");
    return 0;
}
