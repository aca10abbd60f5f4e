/* stb_image_write's implementation, where no compiled stb library is installed. */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
