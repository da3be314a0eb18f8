#pragma once
// One owner for every C library handle: a unique_ptr whose deleter is the library's own free
// function, named once where the handle is used (using TiffHandle = Handle<TIFF, TIFFClose>).

#include <cstdlib>
#include <memory>

namespace fennow::platform {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* handle) const noexcept {
    (void)Free(handle);
  }
};

template <class T, auto Free>
using Handle = std::unique_ptr<T, FreeWith<Free>>;

// Memory a C library hands over from malloc.
inline void free_memory(void* memory) noexcept { std::free(memory); }  // NOLINT: C libraries allocate with malloc
template <class T>
using MallocHandle = Handle<T, free_memory>;

}  // namespace fennow::platform
