#include "AR/Common/MemoryInFile.h"

#include "AR/Common/LogError.h"

#include <cstdio>
#include <cstring>

namespace AR {
namespace Common {

MemoryInFile::MemoryInFile() : memBuffer(MemoryBuffer::create()), position(0) { init(memBuffer.get()); }

MemoryInFile::MemoryInFile(SmartPtr<MemoryBlock> block) : memBlock(block), position(0) { init(block.get()); }

MemoryInFile::~MemoryInFile() {}

void MemoryInFile::init(void* data) {
    // The whole address text: a shortened one could give two live buffers the
    // same name, and the file system would serve the wrong one.
    char address[32];
    snprintf(address, sizeof(address), "%p", data);
    String name("Memory Mapped File ");
    name.append(address);
    path.set(name, Path::FILE_SYSTEM);
}

void MemoryInFile::clone(const MemoryInFile& nOther) {
    // Taken first, so that cloning a file from itself keeps its block.
    const SmartPtr<MemoryBlock> block = nOther.memBlock;
    const Path otherPath = nOther.path;
    // A growing buffer keeps one read position and cannot be shared.
    AR_ASSERT(!nOther.memBuffer);
    memBuffer.reset();
    memBlock.reset();
    path = otherPath;
    memBlock = block;
    position = 0;
}

bool MemoryInFile::addData(const void* src, unsigned int count) {
    if (!memBuffer) return false;
    memBuffer->addData(src, count);
    return true;
}

void MemoryInFile::reset() {
    if (memBuffer) {
        memBuffer->reset();
    } else if (memBlock) {
        position = 0;
    }
}

bool MemoryInFile::close() { return true; }

unsigned int MemoryInFile::getSize() {
    if (memBuffer) return memBuffer->getFullSize();
    if (memBlock) return memBlock->getSize();
    return 0;
}

bool MemoryInFile::setPosition(unsigned int newPosition) {
    if (memBuffer) return memBuffer->setReadPosition(newPosition);
    if (memBlock) {
        // The end itself is a valid position.
        if (newPosition > memBlock->getSize()) return false;
        position = newPosition;
        return true;
    }
    return false;
}

unsigned int MemoryInFile::getPosition() {
    if (memBuffer) return memBuffer->getReadPosition();
    if (memBlock) return position;
    return 0;
}

unsigned int MemoryInFile::read(void* dst, unsigned int count) {
    if (memBuffer) return memBuffer->readData(dst, count);
    if (!memBlock) return 0;
    const unsigned int size = memBlock->getSize();
    const unsigned int left = position < size ? size - position : 0;
    const unsigned int k = count < left ? count : left;
    if (k > 0) memcpy(dst, memBlock->getData() + position, k);
    position += k;
    return k;
}

Path MemoryInFile::getPath() { return path; }

bool MemoryInFile::canSetPosition() { return true; }

bool MemoryInFile::isEOF() { return getPosition() == getSize(); }

}  // namespace Common
}  // namespace AR
