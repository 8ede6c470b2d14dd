// kss-gen: makes KISS recordings with real pictures in them.
//
//   kss-gen sample OUT.kss                  the small sample recording
//   kss-gen bench OUT.kss SIZE_MB [PLAN]    a recording of at least SIZE_MB MiB;
//                                           with PLAN, also the list of files a
//                                           decoder writes for it (see below)
//   kss-gen seeds DIR                       small seed files for the fuzzer
//   kss-gen stations A.kss B.kss            the sample's transmission as two
//                                           stations received it
//   kss-gen bench-station OUT.kss SIZE_MB STATION
//                                           a bench recording as station 1 or 2
//                                           received it (for the merge)
//
// The plan folder holds writes.txt, one line per output file in the order a
// decoder writes them: the recording's offset after which it is written, a
// pool number and the file name; pool/<number>.bin holds the file's bytes.
// The benchmark replays it to measure the cost of reading and writing alone.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Recordings.h"

namespace fs = std::filesystem;
using namespace kssgen;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kss-gen sample OUT.kss\n"
                 "       kss-gen bench OUT.kss SIZE_MB [PLAN_DIR]\n"
                 "       kss-gen seeds DIR\n"
                 "       kss-gen stations A.kss B.kss\n"
                 "       kss-gen bench-station OUT.kss SIZE_MB STATION\n");
    return 2;
}

struct File {
    std::FILE* f;
    explicit File(const fs::path& path) : f(std::fopen(path.c_str(), "wb")) {
        if (!f) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
    }
    ~File() {
        if (f) std::fclose(f);
    }
    void Close(const fs::path& path) {
        const int rc = std::fclose(f);
        f = nullptr;
        if (rc != 0) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
    }
};

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    File file(path);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.f) != bytes.size())
        throw std::runtime_error(path.string() + ": " + std::strerror(errno));
    file.Close(path);
}

void WritePlan(const fs::path& dir, const Recording& rec) {
    fs::create_directories(dir / "pool");
    std::map<const Bytes*, std::size_t> pool;
    std::ofstream list(dir / "writes.txt", std::ios::binary);
    for (const OutputWrite& w : rec.Writes()) {
        auto [it, added] = pool.emplace(w.bytes.get(), pool.size());
        if (added) WriteBytes(dir / "pool" / (std::to_string(it->second) + ".bin"), *w.bytes);
        list << w.offset << ' ' << it->second << ' ' << w.name << '\n';
    }
    if (!list.flush()) throw std::runtime_error((dir / "writes.txt").string() + ": can't write");
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 2) return Usage();
    const std::string mode = argv[1];
    if (mode == "sample" && argc == 3) {
        File file(argv[2]);
        Recording rec(file.f);
        ComposeSample(rec);
        file.Close(argv[2]);
        std::printf("%s: %llu bytes, %zu icons, %zu thumbnails\n", argv[2],
                    static_cast<unsigned long long>(rec.Size()), rec.Icons().size(), rec.Thumbnails().size());
        return 0;
    }
    if (mode == "bench" && (argc == 4 || argc == 5)) {
        char* end = nullptr;
        const unsigned long long mb = std::strtoull(argv[3], &end, 10);
        if (*end != '\0' || mb == 0) return Usage();
        File file(argv[2]);
        Recording rec(file.f);
        ComposeBench(rec, mb << 20);
        file.Close(argv[2]);
        if (argc == 5) WritePlan(argv[4], rec);
        std::printf("%s: %llu bytes, %zu icons, %zu thumbnails\n", argv[2],
                    static_cast<unsigned long long>(rec.Size()), rec.Icons().size(), rec.Thumbnails().size());
        return 0;
    }
    if (mode == "stations" && argc == 4) {
        for (int station = 1; station <= 2; ++station) {
            File file(argv[1 + station]);
            Recording rec(file.f);
            ComposeStation(rec, station);
            file.Close(argv[1 + station]);
            std::printf("%s: %llu bytes, %zu icons, %zu thumbnails\n", argv[1 + station],
                        static_cast<unsigned long long>(rec.Size()), rec.Icons().size(), rec.Thumbnails().size());
        }
        return 0;
    }
    if (mode == "bench-station" && argc == 5) {
        char* end = nullptr;
        const unsigned long long mb = std::strtoull(argv[3], &end, 10);
        if (*end != '\0' || mb == 0) return Usage();
        const std::string station = argv[4];
        if (station != "1" && station != "2") return Usage();
        File file(argv[2]);
        Recording rec(file.f);
        ComposeBench(rec, mb << 20, station[0] - '0');
        file.Close(argv[2]);
        std::printf("%s: %llu bytes, %zu icons, %zu thumbnails\n", argv[2],
                    static_cast<unsigned long long>(rec.Size()), rec.Icons().size(), rec.Thumbnails().size());
        return 0;
    }
    if (mode == "seeds" && argc == 3) {
        fs::create_directories(argv[2]);
        for (const SeedFile& seed : ComposeSeeds()) {
            WriteBytes(fs::path(argv[2]) / seed.name, seed.bytes);
            std::printf("%s: %zu bytes\n", seed.name.c_str(), seed.bytes.size());
        }
        return 0;
    }
    return Usage();
} catch (const std::exception& e) {
    std::fprintf(stderr, "kss-gen: %s\n", e.what());
    return 1;
}
