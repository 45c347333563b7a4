// For the musl build: the few allocations a run makes (one per stdio stream)
// come from a static arena. Setting up musl's heap would cost more system
// calls than the rest of the run. musl lets a program replace malloc.

#include <errno.h>
#include <stddef.h>
#include <string.h>

namespace {

constexpr size_t Alignment = 16;
alignas(Alignment) unsigned char Arena[32 * 1024];
size_t used = 0;

// Each block is preceded by its size, for realloc.
struct alignas(Alignment) Header {
    size_t size;
};

} // namespace

extern "C" {

void* malloc(size_t size)
{
    const size_t rounded = (size + Alignment - 1) / Alignment * Alignment;
    if (size > sizeof Arena || rounded + sizeof(Header) > sizeof Arena - used) {
        errno = ENOMEM;
        return nullptr;
    }
    auto* header = reinterpret_cast<Header*>(Arena + used);
    header->size = rounded;
    used += sizeof(Header) + rounded;
    return header + 1;
}

// Space is given back only from the top; a run frees almost nothing before it ends.
void free(void* block)
{
    if (block == nullptr)
        return;
    Header* header = static_cast<Header*>(block) - 1;
    if (reinterpret_cast<unsigned char*>(block) + header->size == Arena + used)
        used -= sizeof(Header) + header->size;
}

void* calloc(size_t count, size_t size)
{
    if (size != 0 && count > sizeof Arena / size) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = malloc(count * size);
    if (block != nullptr)
        memset(block, 0, count * size);
    return block;
}

void* realloc(void* block, size_t size)
{
    if (block == nullptr)
        return malloc(size);
    const size_t old = (static_cast<Header*>(block) - 1)->size;
    if (size <= old)
        return block;
    void* moved = malloc(size);
    if (moved != nullptr) {
        memcpy(moved, block, old);
        free(block);
    }
    return moved;
}

} // extern "C"
