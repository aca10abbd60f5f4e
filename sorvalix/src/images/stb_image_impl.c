/* stb_image's implementation, for PNG and BMP: the build defines
   STBI_NO_JPEG (JPEG is read with libjpeg-turbo). */
#ifndef STBI_NO_JPEG
#error "stb_image is compiled without its JPEG decoder: define STBI_NO_JPEG"
#endif
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
