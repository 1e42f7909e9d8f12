// vocabtrainer: trains the relocator's built-in vocabulary tree and writes it
// as a tree file and as the library source that carries it.
//
//   vocabtrainer --out-tree FILE --out-source FILE [--seed N] [--textures N]
//                [--views N] [--texture-size N] [--iterations N] [--threads N]
//                [--pair-textures N] [IMAGE ...]
//
// The same options give the same bytes, whatever the thread count.
#include "Trainer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

const char* const kUsage =
    "usage: vocabtrainer --out-tree FILE --out-source FILE [--seed N] [--textures N] [--views N]\n"
    "                    [--texture-size N] [--iterations N] [--threads N] [--pair-textures N]\n"
    "                    [IMAGE ...]\n"
    "Trains the relocator's vocabulary tree; tools/README.md says what each option does.\n";

bool parseNumber(const char* text, long long lo, long long hi, long long& value) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    value = v;
    return true;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

// One file under two names: the second write would replace the first.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    std::error_code ecA, ecB;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ecA);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(b, ecB);
    return !ecA && !ecB && pa == pb;
}

// Why an output could not be written, found before the training rather than
// after it; empty when it can be tried.
std::string outputProblem(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return "it is a folder";
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    if (!std::filesystem::is_directory(folder, ec)) return "no folder " + folder.string();
    if (access(folder.c_str(), W_OK) != 0) return "the folder " + folder.string() + " cannot be written";
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    VocabTrainer::TrainerOptions options;
    std::string treePath, sourcePath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        struct Numeric {
            const char* name;
            long long lo, hi;
        };
        const Numeric numerics[] = {{"--seed", 0, 0x7FFFFFFFFFFFFFFFll}, {"--textures", 1, 100000},
                                    {"--views", 1, 100},                 {"--texture-size", 256, 4096},
                                    {"--iterations", 1, 1000},           {"--threads", 1, 256},
                                    {"--pair-textures", 0, 100000}};
        bool handled = false;
        for (const Numeric& n : numerics) {
            if (arg != n.name) continue;
            long long v = 0;
            if (i + 1 >= argc || !parseNumber(argv[i + 1], n.lo, n.hi, v)) {
                std::fprintf(stderr, "vocabtrainer: %s needs a number from %lld to %lld\n%s", n.name, n.lo, n.hi,
                             kUsage);
                return 2;
            }
            ++i;
            handled = true;
            if (arg == "--seed") options.seed = uint64_t(v);
            if (arg == "--textures") options.textures = int(v);
            if (arg == "--views") options.viewsPerTexture = int(v);
            if (arg == "--texture-size") options.textureSize = int(v);
            if (arg == "--iterations") options.iterations = int(v);
            if (arg == "--threads") options.threads = int(v);
            if (arg == "--pair-textures") options.pairTextures = int(v);
        }
        if (handled) continue;
        if (arg == "--out-tree" || arg == "--out-source") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vocabtrainer: %s needs a file name\n%s", arg.c_str(), kUsage);
                return 2;
            }
            (arg == "--out-tree" ? treePath : sourcePath) = argv[++i];
            continue;
        }
        if (arg.compare(0, 2, "--") == 0) {
            std::fprintf(stderr, "vocabtrainer: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
        options.imageFiles.push_back(arg);
    }
    if (treePath.empty() && sourcePath.empty()) {
        std::fprintf(stderr, "vocabtrainer: nothing to write\n%s", kUsage);
        return 2;
    }
    if (!treePath.empty() && !sourcePath.empty() && sameFile(treePath, sourcePath)) {
        std::fprintf(stderr, "vocabtrainer: --out-tree and --out-source name one file, %s\n%s", treePath.c_str(),
                     kUsage);
        return 2;
    }
    for (const std::string* path : {&treePath, &sourcePath}) {
        const std::string problem = path->empty() ? std::string() : outputProblem(*path);
        if (!problem.empty()) {
            std::fprintf(stderr, "vocabtrainer: cannot write %s: %s\n", path->c_str(), problem.c_str());
            return 1;
        }
    }

    VocabTrainer::TrainerResult result;
    std::string error;
    if (!VocabTrainer::train(options, result, error)) {
        std::fprintf(stderr, "vocabtrainer: %s\n", error.c_str());
        return 1;
    }
    std::printf("%zu images, %zu descriptors (%.1f s); %zu inner nodes, %zu leaves (%.1f s); %zu bytes\n",
                result.numImages, result.numDescriptors, result.harvestSeconds, result.vocabulary.inner.size(),
                result.vocabulary.leaves.size(), result.clusterSeconds, result.treeFile.size());
    std::printf("descriptor distances on %d held-out view pairs:\n%s", options.pairTextures,
                result.spread.report().c_str());

    if (!treePath.empty() &&
        !writeFile(treePath, std::string(result.treeFile.begin(), result.treeFile.end()))) {
        std::fprintf(stderr, "vocabtrainer: cannot write %s\n", treePath.c_str());
        return 1;
    }
    if (!sourcePath.empty()) {
        // The recipe names the options, not the file names or thread count: those do not change the bytes.
        char recipe[256];
        std::snprintf(recipe, sizeof recipe,
                      "vocabtrainer --seed %llu --textures %d --views %d --texture-size %d --iterations %d",
                      (unsigned long long)options.seed, options.textures, options.viewsPerTexture,
                      options.textureSize, options.iterations);
        std::vector<std::string> head = {"The built-in vocabulary, generated by tools/vocabtrainer; do not edit.",
                                         std::string("Made by: ") + recipe, "See tools/README.md."};
        for (const std::string& f : options.imageFiles) head.push_back("Image file: " + f);
        if (!writeFile(sourcePath, VocabTrainer::encodeCppSource(result.treeFile, head))) {
            std::fprintf(stderr, "vocabtrainer: cannot write %s\n", sourcePath.c_str());
            return 1;
        }
    }
    return 0;
}
