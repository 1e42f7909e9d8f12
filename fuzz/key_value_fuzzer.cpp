// Key=value files (the warm-start text file): the reader over a memory file and
// every typed getter for each key the text names.
#include "AR/Common/ConfigFile.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/MemoryInFile.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Math/Vector.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using AR::Common::String;

// The keys as the reader takes them: the text before the first separator of a
// line, trailing blanks dropped.
std::vector<std::string> candidateKeys(const std::string& text) {
    std::vector<std::string> keys;
    size_t start = 0;
    while (start < text.size() && keys.size() < 32) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t separator = line.find('=');
        if (separator != std::string::npos) {
            size_t keyEnd = separator;
            while (keyEnd > 1 && (line[keyEnd - 1] == ' ' || line[keyEnd - 1] == '\t')) --keyEnd;
            keys.push_back(line.substr(0, keyEnd));
        }
        start = end + 1;
    }
    return keys;
}

template <class T>
void get(const AR::Common::ConfigFile& file, const String& key) {
    T value{};
    file.getValue(key, value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AR::Common::SmartPtr<AR::Common::MemoryBlock> block(
        AR::Common::MemoryBlock::create(size, AR::Common::MEMORY_ALIGNMENT_1));
    if (!block || (size > 0 && !block->getData())) return 0;
    if (size > 0) std::memcpy(block->getData(), data, size);
    AR::Common::MemoryInFile input(block);

    AR::Common::ConfigFile file('=');
    // The whole file, then the same file again with a length of its own.
    file.read(&input, 0);
    input.setPosition(0);
    file.read(&input, static_cast<unsigned int>(size / 2));

    for (const std::string& key : candidateKeys(std::string(reinterpret_cast<const char*>(data), size))) {
        const String k(key.c_str(), static_cast<String::size_type>(key.size()));
        get<String>(file, k);
        get<int>(file, k);
        get<float>(file, k);
        get<bool>(file, k);
        get<double>(file, k);
        get<AR::Math::Vector<int, 3>>(file, k);
        get<AR::Math::Vector<double, 3>>(file, k);
        get<AR::Math::Vector<int, 2>>(file, k);
        get<AR::Math::Vector<float, 3>>(file, k);
        get<AR::Math::Vector<float, 9>>(file, k);
    }
    return 0;
}
