// Writes N random designs (the walk-against-block test's generator) as
// DLX files FOLDER/random-SEED.dlX, for dlx validate to check one by one.
//   write_random_designs FOLDER N [FIRST_SEED]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/kit/random_design.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: write_random_designs FOLDER N [FIRST_SEED]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const unsigned long long first = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    for (long k = 0; k < count; ++k) {
        const unsigned long long seed = first + static_cast<unsigned long long>(k);
        morvane::test::Random random(seed);
        const std::vector<std::uint8_t> bytes = morvane::test::generate(random).builder.bytes();
        const std::string path = folder + "/random-" + std::to_string(seed) + ".dlX";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
