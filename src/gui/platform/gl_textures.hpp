// Textures of the key previews in OpenGL: RGB, linear filtering, edges
// clamped, no mipmaps. Needs the window's GL context to be current.
#pragma once

#include "gui/platform/textures.hpp"

#include <imgui.h>

namespace vestrel::gui {

class GlTextures final : public TextureStore {
public:
    ImTextureID create(const render::RgbImage& image, std::string_view name) override;
    void release(ImTextureID id) override;
};


// The font atlas as a one-channel texture (its coverage read as alpha, white
// as colour) in place of the four-channel one ImGui's OpenGL backend makes:
// a quarter of the memory. Needs OpenGL 3.3's texture swizzle; without it
// the backend's texture stays. Call after the backend made its device
// objects; the texture goes with this object (before the backend shuts down).
class SingleChannelFontTexture {
public:
    explicit SingleChannelFontTexture(ImFontAtlas& atlas);
    ~SingleChannelFontTexture();
    SingleChannelFontTexture(const SingleChannelFontTexture&) = delete;
    SingleChannelFontTexture& operator=(const SingleChannelFontTexture&) = delete;

    bool in_use() const { return texture_ != 0; }

private:
    unsigned int texture_ = 0;
};

}  // namespace vestrel::gui
