/*
 * Uploads RGB images as OpenGL textures and passes their names through ImTextureID, which release
 * turns back into the GL name. create leaves its texture bound.
 */
#include "gui/gl_textures.hpp"

#include "gui/gl.hpp"

#include <cstdint>

namespace vestrel::gui {

ImTextureID GlTextures::create(const render::RgbImage& image, std::string_view) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are packed without padding: 5 pixels take 15 bytes, where the default alignment of 4
    // would step 16 and skew the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, GLsizei(image.width), GLsizei(image.height), 0, GL_RGB, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    return reinterpret_cast<ImTextureID>(uintptr_t(tex));
}

void GlTextures::release(ImTextureID id) {
    GLuint tex = GLuint(reinterpret_cast<uintptr_t>(id));
    glDeleteTextures(1, &tex);
}

}  // namespace vestrel::gui
