/* stb_image_write's implementation, compiled from the header. */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
