/* stb_image's implementation, where no compiled stb library is installed. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
