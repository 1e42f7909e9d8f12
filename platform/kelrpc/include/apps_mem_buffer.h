// A buffer of the application side as the apps_mem stand-in shares it (for the
// tests and the replay's driver road): a memfd and the application side's own
// mapping of it, with the seven words of a ring-buffer layout that describe a ring
// in it.
#ifndef APPS_MEM_BUFFER_H
#define APPS_MEM_BUFFER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

class AppsMemBuffer {
public:
    explicit AppsMemBuffer(uint32_t size) : size_(size) {
        fd_ = memfd_create("apps_mem_buffer", 0);
        if (fd_ >= 0 && ftruncate(fd_, size) == 0) {
            void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
            if (view != MAP_FAILED) view_ = static_cast<uint8_t*>(view);
        }
    }
    ~AppsMemBuffer() {
        if (view_) munmap(view_, size_);
        if (fd_ >= 0) close(fd_);
    }
    AppsMemBuffer(const AppsMemBuffer&) = delete;
    AppsMemBuffer& operator=(const AppsMemBuffer&) = delete;

    int fd() const { return fd_; }
    uint32_t size() const { return size_; }
    uint8_t* view() const { return view_; }

    // fd, size, index_offset, ring_offset, element_size, num_elements, struct_id.
    std::vector<uint32_t> layout(uint32_t indexOffset, uint32_t ringOffset, uint32_t elementSize, uint32_t count,
                                 uint32_t structId = 0) const {
        return {static_cast<uint32_t>(fd_), size_, indexOffset, ringOffset, elementSize, count, structId};
    }

private:
    int fd_ = -1;
    uint32_t size_;
    uint8_t* view_ = nullptr;
};

#endif
