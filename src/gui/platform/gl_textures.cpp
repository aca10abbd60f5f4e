/*
 * Uploads RGB images and the font atlas to OpenGL and hands ImGui the texture names as ids. A GL
 * name is cast through uintptr_t into an ImTextureID and back on release, so no table of textures
 * is kept. The font part swaps out the backend's texture only once the version check has passed
 * and the atlas has pixels; an early return leaves texture_ at 0 and the atlas's id as it was.
 */
#include "gui/platform/gl_textures.hpp"

#include "gui/platform/gl.hpp"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cstdint>
#include <cstdio>

namespace vestrel::gui {

ImTextureID GlTextures::create(const render::RgbImage& image, std::string_view) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are read without padding. GL's default alignment of 4 would step 436 bytes for a
    // 145-pixel row of 3 × 145 = 435 and skew the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, GLsizei(image.width), GLsizei(image.height), 0, GL_RGB, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    return reinterpret_cast<ImTextureID>(uintptr_t(tex));
}

void GlTextures::release(ImTextureID id) {
    GLuint tex = GLuint(reinterpret_cast<uintptr_t>(id));
    glDeleteTextures(1, &tex);
}

namespace {

bool has_texture_swizzle() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    // A missing version or one that does not begin with two numbers counts as no swizzle: "4.1"
    // passes, "3.2" does not.
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2) return false;
    return major > 3 || (major == 3 && minor >= 3);
}

}  // namespace

SingleChannelFontTexture::SingleChannelFontTexture(ImFontAtlas& atlas) {
    if (!has_texture_swizzle()) return;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    if (!pixels) return;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    // Red, green and blue read as 1 and alpha as the stored byte, so coverage 128 samples as white
    // with alpha 128/255.
    const GLint white_with_coverage[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_coverage);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    // Must come before SetTexID: the backend sets the atlas's id to 0 when it deletes its own
    // texture.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    atlas.SetTexID(reinterpret_cast<ImTextureID>(uintptr_t(tex)));
    texture_ = tex;
}

SingleChannelFontTexture::~SingleChannelFontTexture() {
    if (texture_ != 0) glDeleteTextures(1, &texture_);
}

}  // namespace vestrel::gui
