// Giving freed heap memory back to the system.
#pragma once

// Any header of the C library tells whether it is glibc.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vestrel {

// glibc keeps the pages freed between live allocations in its heap unless
// asked to give them back; the program stays resident all day, so it asks
// after work that frees much at once. Elsewhere nothing is done.
inline void return_free_heap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace vestrel
