// An input file over bytes in memory: either a shared MemoryBlock (each reader
// keeps its own position) or a growing MemoryBuffer (the buffer keeps the
// position). The data lives as long as its last holder.
#ifndef AR_COMMON_MEMORYINFILE_H
#define AR_COMMON_MEMORYINFILE_H

#include "AR/Common/InFile.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/MemoryBuffer.h"
#include "AR/Common/SmartPtr.h"

namespace AR {
namespace Common {

class MemoryInFile : public InFile {
public:
    // Over a new, empty buffer.
    MemoryInFile();
    // Over the block, position 0.
    explicit MemoryInFile(SmartPtr<MemoryBlock> block);
    ~MemoryInFile() override;

    // Names the file "Memory Mapped File " followed by the address.
    void init(void* data);
    // Makes this file a second reader of the other's block, at position 0. A
    // buffer cannot be shared: cloning a buffer-backed file leaves this one empty.
    void clone(const MemoryInFile& nOther);
    // Appends to the buffer; false when the file has none.
    bool addData(const void* src, unsigned int count);
    // Empties a buffer; rewinds a block.
    void reset();

    bool close() override;
    unsigned int getSize() override;
    bool setPosition(unsigned int position) override;
    unsigned int getPosition() override;
    unsigned int read(void* dst, unsigned int count) override;
    Path getPath() override;
    bool canSetPosition() override;
    bool isEOF() override;

private:
    MemoryInFile(const MemoryInFile&) = delete;
    MemoryInFile& operator=(const MemoryInFile&) = delete;

    SmartPtr<MemoryBuffer> memBuffer;
    SmartPtr<MemoryBlock> memBlock;
    unsigned int position;
    Path path;
};

}  // namespace Common
}  // namespace AR

#endif
