#include "AR/Common/MemoryBuffer.h"

#include "AR/Common/LogError.h"
#include "AR/Common/OS.h"

#include <cstring>

#ifndef AR_NULL
#define AR_NULL 0
#endif

namespace AR {
namespace Common {

MemoryBuffer* MemoryBuffer::create() { return new MemoryBuffer(); }

MemoryBuffer::MemoryBuffer()
    : firstBlock(AR_NULL),
      fullSize(0),
      curReadBlock(AR_NULL),
      curReadPos(0),
      curReadSubPos(0),
      curWriteSubPos(0),
      lastBlock(AR_NULL) {}

MemoryBuffer::~MemoryBuffer() { reset(); }

void MemoryBuffer::addData(const void* src, unsigned int count) {
    if (count == 0) return;
    const uint8_t* bytes = static_cast<const uint8_t*>(src);
    AR_ASSERT(curWriteSubPos<=BLOCK_DATA_SIZE);
    unsigned int room = lastBlock ? BLOCK_DATA_SIZE - curWriteSubPos : 0;
    while (count > 0) {
        if (room == 0) {
            Block* block = static_cast<Block*>(OS::allocMem(sizeof(Block)));
            if (block == AR_NULL) return;
            block->next = AR_NULL;
            if (lastBlock) {
                AR_ASSERT(lastBlock->next==AR_NULL);
                lastBlock->next = block;
            } else {
                AR_ASSERT(firstBlock==AR_NULL);
                firstBlock = block;
                curReadBlock = block;
            }
            lastBlock = block;
            curWriteSubPos = 0;
            room = BLOCK_DATA_SIZE;
        }
        const unsigned int k = count < room ? count : room;
        memcpy(lastBlock->data + curWriteSubPos, bytes, k);
        bytes += k;
        count -= k;
        room -= k;
        fullSize += k;
        curWriteSubPos += k;
    }
}

bool MemoryBuffer::setReadPosition(unsigned int position) {
    if (position >= fullSize) return false;
    AR_ASSERT(firstBlock!=AR_NULL);
    Block* curBlock = firstBlock;
    for (unsigned int i = position / BLOCK_DATA_SIZE; i > 0 && curBlock; --i) curBlock = curBlock->next;
    AR_ASSERT(curBlock!=AR_NULL);
    if (curBlock == AR_NULL) return false;
    curReadBlock = curBlock;
    curReadSubPos = position % BLOCK_DATA_SIZE;
    curReadPos = position;
    return true;
}

unsigned int MemoryBuffer::readData(void* dst, unsigned int count) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    unsigned int copied = 0;
    AR_ASSERT(curReadPos<=fullSize);
    while (copied < count && curReadPos < fullSize) {
        AR_ASSERT(curReadBlock!=AR_NULL);
        if (curReadBlock == AR_NULL) break;
        const unsigned int bytesLeftInBlock = BLOCK_DATA_SIZE - curReadSubPos;
        AR_ASSERT(bytesLeftInBlock<=BLOCK_DATA_SIZE);
        unsigned int k = count - copied;
        if (fullSize - curReadPos < k) k = fullSize - curReadPos;
        if (bytesLeftInBlock < k) k = bytesLeftInBlock;
        memcpy(out + copied, curReadBlock->data + curReadSubPos, k);
        copied += k;
        curReadPos += k;
        curReadSubPos += k;
        if (curReadSubPos == BLOCK_DATA_SIZE) {
            // A full last block keeps the position at its end until more data is linked.
            if (curReadBlock->next != AR_NULL) {
                curReadBlock = curReadBlock->next;
                curReadSubPos = 0;
            } else if (curReadPos < fullSize) {
                AR_ASSERT(curReadBlock->next!=AR_NULL);
                break;
            }
        }
    }
    return copied;
}

void MemoryBuffer::reset() {
    Block* block = firstBlock;
    while (block) {
        Block* next = block->next;
        OS::freeMem(block);
        block = next;
    }
    firstBlock = AR_NULL;
    fullSize = 0;
    curReadBlock = AR_NULL;
    curReadPos = 0;
    curReadSubPos = 0;
    curWriteSubPos = 0;
    lastBlock = AR_NULL;
}

}  // namespace Common
}  // namespace AR
