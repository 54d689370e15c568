// Writes the two animation clips of the program: 22 frames of 36 x 36 pixels, 24-bit
// uncompressed AVI (bottom-up rows, "00db" chunks, an idx1 index), 200 ms per frame.
// Usage: MakeClips <output folder>
// MYCRYPTIONAVI: a padlock whose shackle closes while a ring of dots turns.
// MYDECRYPTIONAVI: the same padlock opening, the ring turning the other way.

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 36;
constexpr int kFrames = 22;
constexpr std::uint32_t kMicroSecondsPerFrame = 200000;
constexpr int kStride = ((kSize * 3 + 3) / 4) * 4;

struct Rgb {
    std::uint8_t r, g, b;
};

struct Frame {
    std::array<Rgb, kSize * kSize> px;
    void fill(Rgb c) { px.fill(c); }
    void set(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < kSize && y < kSize) px[static_cast<size_t>(y * kSize + x)] = c;
    }
    void rect(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, c);
    }
    void disc(double cx, double cy, double r, Rgb c) {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r)
                    set(x, y, c);
    }
};

void drawFrame(Frame& f, int index, bool encrypting) {
    const Rgb background{0, 99, 247};
    const Rgb body{250, 204, 40};
    const Rgb dark{90, 60, 0};
    const Rgb steel{210, 210, 220};
    const Rgb dim{120, 160, 255};
    const Rgb lit{255, 255, 255};
    f.fill(background);
    // A ring of 11 dots; the lit one moves a step per frame.
    const int lit1 = encrypting ? index % 11 : (11 - index % 11) % 11;
    for (int k = 0; k < 11; ++k) {
        const double a = 2 * std::numbers::pi * k / 11.0 - std::numbers::pi / 2;
        f.disc(18 + 15.5 * std::cos(a), 18 + 15.5 * std::sin(a), 1.6, k == lit1 ? lit : dim);
    }
    // The shackle: its lift goes from 6 (open) to 0 (closed) over the first half of the clip.
    const double t = std::min(1.0, index / 10.0);
    const int lift = static_cast<int>(std::lround(encrypting ? 6 * (1 - t) : 6 * t));
    const int top = 9 - lift;
    f.rect(12, top, 23, top + 1, steel);
    f.rect(12, top, 13, 18, steel);
    f.rect(22, top, 23, 18 - (lift > 2 ? lift : 0), steel);
    // The body with its key hole.
    f.rect(10, 17, 25, 28, body);
    f.rect(10, 28, 25, 28, dark);
    f.disc(18, 21.5, 1.8, dark);
    f.rect(17, 22, 18, 25, dark);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putId(std::vector<std::uint8_t>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}
void patch32(std::vector<std::uint8_t>& out, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Opens a chunk and returns where its size goes.
size_t begin(std::vector<std::uint8_t>& out, const char* id, const char* listType = nullptr) {
    putId(out, id);
    const size_t at = out.size();
    put32(out, 0);
    if (listType) putId(out, listType);
    return at;
}
void end(std::vector<std::uint8_t>& out, size_t sizeAt) {
    patch32(out, sizeAt, static_cast<std::uint32_t>(out.size() - sizeAt - 4));
    if (out.size() & 1) out.push_back(0);
}

std::vector<std::uint8_t> makeClip(bool encrypting) {
    const std::uint32_t frameBytes = kStride * kSize;
    std::vector<std::uint8_t> out;
    const size_t riff = begin(out, "RIFF", "AVI ");
    const size_t hdrl = begin(out, "LIST", "hdrl");
    const size_t avih = begin(out, "avih");
    put32(out, kMicroSecondsPerFrame);
    put32(out, frameBytes * 5);  // max bytes per second
    put32(out, 0);               // padding granularity
    put32(out, 0x10);            // AVIF_HASINDEX
    put32(out, kFrames);
    put32(out, 0);  // initial frames
    put32(out, 1);  // streams
    put32(out, frameBytes);
    put32(out, kSize);
    put32(out, kSize);
    for (int i = 0; i < 4; ++i) put32(out, 0);
    end(out, avih);
    const size_t strl = begin(out, "LIST", "strl");
    const size_t strh = begin(out, "strh");
    putId(out, "vids");
    put32(out, 0);  // handler: none, uncompressed
    put32(out, 0);  // flags
    put16(out, 0);  // priority
    put16(out, 0);  // language
    put32(out, 0);  // initial frames
    put32(out, 1);  // scale
    put32(out, 5);  // rate: 5 frames a second
    put32(out, 0);  // start
    put32(out, kFrames);
    put32(out, frameBytes);
    put32(out, 0xFFFFFFFF);  // quality: default
    put32(out, 0);           // sample size
    put16(out, 0);
    put16(out, 0);
    put16(out, kSize);
    put16(out, kSize);
    end(out, strh);
    const size_t strf = begin(out, "strf");
    put32(out, 40);  // BITMAPINFOHEADER
    put32(out, kSize);
    put32(out, kSize);  // positive: rows bottom-up
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);  // BI_RGB
    put32(out, frameBytes);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    end(out, strf);
    end(out, strl);
    end(out, hdrl);

    const size_t movi = begin(out, "LIST", "movi");
    const size_t moviData = movi + 4;  // idx1 offsets count from the "movi" type
    std::vector<std::uint32_t> offsets;
    Frame frame{};
    for (int i = 0; i < kFrames; ++i) {
        drawFrame(frame, i, encrypting);
        offsets.push_back(static_cast<std::uint32_t>(out.size() - moviData));
        const size_t chunk = begin(out, "00db");
        for (int y = kSize - 1; y >= 0; --y) {
            for (int x = 0; x < kSize; ++x) {
                const Rgb c = frame.px[static_cast<size_t>(y * kSize + x)];
                out.push_back(c.b);
                out.push_back(c.g);
                out.push_back(c.r);
            }
            for (int pad = kSize * 3; pad < kStride; ++pad) out.push_back(0);
        }
        end(out, chunk);
    }
    end(out, movi);
    const size_t idx1 = begin(out, "idx1");
    for (std::uint32_t offset : offsets) {
        putId(out, "00db");
        put32(out, 0x10);  // key frame
        put32(out, offset);
        put32(out, frameBytes);
    }
    end(out, idx1);
    end(out, riff);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: MakeClips <output folder>\n";
        return 2;
    }
    for (const auto& [name, encrypting] :
         {std::pair{"MYCRYPTIONAVI", true}, std::pair{"MYDECRYPTIONAVI", false}}) {
        const std::string path = std::string(argv[1]) + "/" + name + ".avi";
        const auto clip = makeClip(encrypting);
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(clip.data()),
                   static_cast<std::streamsize>(clip.size()));
        if (!file.good()) {
            std::cerr << "MakeClips: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
