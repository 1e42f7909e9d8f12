// Build step: writes the deterministic TEST images that stand in for the fast-charge
// firmware when no real images are configured. They are not firmware: a text header
// naming the image, then pseudo-random bytes seeded by the name, so every image has
// its exact size and differs from the others.
// Usage: torvd_make_test_images <folder> <name>:<size> ...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <name>:<size> ...\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t colon = arg.find(':');
        if (colon == std::string::npos || colon == 0) {
            std::fprintf(stderr, "bad image argument: %s\n", arg.c_str());
            return 2;
        }
        const std::string name = arg.substr(0, colon);
        const unsigned long size = std::strtoul(arg.c_str() + colon + 1, nullptr, 10);
        std::string bytes = "TORVD TEST IMAGE " + name + " - not firmware\n";
        // FNV-1a of the name seeds a xorshift generator.
        uint32_t state = 2166136261u;
        for (unsigned char c : name) state = (state ^ c) * 16777619u;
        while (bytes.size() < size) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            bytes.push_back(static_cast<char>(state & 0xFFu));
        }
        bytes.resize(size);
        std::ofstream out(folder + "/" + name + ".bin", std::ios::binary | std::ios::trunc);
        out << bytes;
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s/%s.bin\n", folder.c_str(), name.c_str());
            return 1;
        }
    }
    return 0;
}
