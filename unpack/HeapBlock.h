// The cabinet component links no C++ runtime: no operator new, no std::string or
// containers, no exceptions. What it allocates comes from the C heap and is owned
// through these.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

struct THeapFree {
    void operator()(void* block) const { std::free(block); }
};

// `count` elements of a trivial type; empty when out of memory.
template <class T> using THeapBlock = std::unique_ptr<T, THeapFree>;

template <class T> THeapBlock<T> AllocBlock(std::size_t count)
{
    return THeapBlock<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
}

// A copy of `length` bytes of `text` with a terminating NUL; empty when out of memory.
inline THeapBlock<char> CopyText(const char* text, std::size_t length)
{
    THeapBlock<char> copy = AllocBlock<char>(length + 1);
    if (copy) {
        std::memcpy(copy.get(), text, length);
        copy.get()[length] = '\0';
    }
    return copy;
}

// An object made in the C heap; nullptr when out of memory.
template <class T> T* NewObject()
{
    void* memory = std::malloc(sizeof(T));
    return memory ? new (memory) T : nullptr;
}

template <class T> void DeleteObject(T* object)
{
    if (object) {
        object->~T();
        std::free(object);
    }
}

// A growing list of pointers, for the few that a walk collects.
template <class T> class THeapList {
public:
    THeapList() = default;
    THeapList(const THeapList&) = delete;
    THeapList& operator=(const THeapList&) = delete;
    ~THeapList() { std::free(Items_); }

    // False when out of memory.
    bool Add(T* item)
    {
        if (Count_ == Capacity_) {
            const std::size_t capacity = Capacity_ ? 2 * Capacity_ : 8;
            auto* grown = static_cast<T**>(std::realloc(Items_, capacity * sizeof(T*)));
            if (!grown)
                return false;
            Items_ = grown;
            Capacity_ = capacity;
        }
        Items_[Count_++] = item;
        return true;
    }
    bool Contains(const T* item) const
    {
        for (std::size_t i = 0; i < Count_; ++i)
            if (Items_[i] == item)
                return true;
        return false;
    }
    std::size_t Count() const { return Count_; }
    T* operator[](std::size_t index) const { return Items_[index]; }

private:
    T** Items_ = nullptr;
    std::size_t Count_ = 0;
    std::size_t Capacity_ = 0;
};
