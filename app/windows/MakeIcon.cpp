// Build-time tool: the program file's icon (MAINICON) from the window's own picture, as a
// Windows icon file that holds the PNG itself (read by Windows Vista and later).
//   tresolin_make_icon OUT.ico PICTURE.png...

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(Bytes& out, std::uint32_t value) {
    Put16(out, value & 0xffff);
    Put16(out, value >> 16);
}

std::uint32_t Big32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: tresolin_make_icon OUT.ico PICTURE.png...\n";
        return 2;
    }
    std::vector<Bytes> pictures;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The signature, then the IHDR chunk with width and height.
        if (png.size() < 24 || png[1] != 'P' || png[2] != 'N' || png[3] != 'G' ||
            std::string(png.begin() + 12, png.begin() + 16) != "IHDR") {
            std::cerr << "tresolin_make_icon: " << argv[i] << " is no PNG picture\n";
            return 1;
        }
        const std::uint32_t width = Big32(png, 16);
        const std::uint32_t height = Big32(png, 20);
        if (width == 0 || height == 0 || width > 256 || height > 256) {
            std::cerr << "tresolin_make_icon: " << argv[i] << " is larger than an icon\n";
            return 1;
        }
        pictures.push_back(std::move(png));
    }
    // ICONDIR, one ICONDIRENTRY per picture, then the pictures.
    Bytes ico;
    Put16(ico, 0);
    Put16(ico, 1);
    Put16(ico, static_cast<unsigned>(pictures.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * pictures.size());
    for (const Bytes& png : pictures) {
        ico.push_back(static_cast<std::uint8_t>(Big32(png, 16) & 0xff));  // 256 is written 0
        ico.push_back(static_cast<std::uint8_t>(Big32(png, 20) & 0xff));
        ico.push_back(0);  // no palette
        ico.push_back(0);
        Put16(ico, 1);   // planes
        Put16(ico, 32);  // bits per pixel
        Put32(ico, static_cast<std::uint32_t>(png.size()));
        Put32(ico, offset);
        offset += static_cast<std::uint32_t>(png.size());
    }
    for (const Bytes& png : pictures) ico.insert(ico.end(), png.begin(), png.end());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
    if (!out.flush()) {
        std::cerr << "tresolin_make_icon: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
