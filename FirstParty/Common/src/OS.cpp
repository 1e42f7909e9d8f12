#include "AR/Common/OS.h"

#include "AR/Common/String.h"
#include "arLibrary.h"
#include "arMemory.h"
#include "arTime.h"

#include <atomic>
#include <cstring>

namespace AR {
namespace Common {

namespace {

std::atomic<unsigned int> g_numUnalignedBuffers{0};
std::atomic<unsigned int> g_numAlignedBuffers{0};

// Reverses n bytes; in and out may be the same place.
void reverseBytes(const void* in, void* out, size_t n) {
    unsigned char bytes[8];
    std::memcpy(bytes, in, n);
    unsigned char* target = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < n; ++i) target[i] = bytes[n - 1 - i];
}

}  // namespace

void* OS::allocMem(unsigned int size) {
    g_numUnalignedBuffers.fetch_add(1);
    return arMemoryAlloc(size);
}

void OS::freeMem(void* pointer) {
    g_numUnalignedBuffers.fetch_sub(1);
    if (pointer) arMemoryFree(pointer);
}

unsigned int OS::getNumUnalignedBuffers() { return g_numUnalignedBuffers.load(); }

void* OS::allocMemAligned(unsigned int size, unsigned int alignment) {
    void* pointer = arMemoryAllocAligned(size, alignment);
    g_numAlignedBuffers.fetch_add(1);
    return pointer;
}

void OS::freeMemAligned(void* pointer) {
    g_numAlignedBuffers.fetch_sub(1);
    if (pointer) arMemoryFreeAligned(pointer);
}

unsigned int OS::getNumAlignedBuffers() { return g_numAlignedBuffers.load(); }

unsigned int OS::getAlignment(const void* pointer) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    unsigned int alignment = 128;
    while (alignment > 1 && (address & (alignment - 1)) != 0) alignment >>= 1;
    return alignment;
}

uint16_t* OS::createUnicodeString(const char* text) {
    const size_t length = std::strlen(text);
    g_numUnalignedBuffers.fetch_add(1);
    uint16_t* units = static_cast<uint16_t*>(arMemoryAlloc(static_cast<uint32_t>(2 + 2 * length)));
    if (!units) return nullptr;
    for (size_t i = 0; i < length; ++i) units[i] = static_cast<unsigned char>(text[i]);
    units[length] = 0;
    return units;
}

void OS::byteSwapInt(const int* in, int* out) { reverseBytes(in, out, sizeof(int)); }

void OS::byteSwapFloat(const float* in, float* out) { reverseBytes(in, out, sizeof(float)); }

void OS::byteSwapDouble(const double* in, double* out) { reverseBytes(in, out, sizeof(double)); }

float OS::getTime() { return static_cast<float>(static_cast<float>(arTimeGetNanoSeconds()) / 1e9); }

uint64_t OS::getTimeMS() { return arTimeGetNanoSeconds() / 1000000u; }

void OS::getTimeString(String& out) {
    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (arTimeGetLocalTime(&year, &month, &day, &hour, &minute, &second) != 0) return;
    out.format("%u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
}

bool OS::freeLibrary(void* handle) { return arFreeLibrary(handle) == 0; }

bool OS::isDebug() { return false; }

}  // namespace Common
}  // namespace AR
