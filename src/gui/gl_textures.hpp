// Textures of the key previews in OpenGL: RGB, linear filtering, edges
// clamped, no mipmaps. Needs the window's GL context to be current.
#pragma once

#include "gui/textures.hpp"

namespace vestrel::gui {

class GlTextures final : public TextureStore {
public:
    ImTextureID create(const render::RgbImage& image, std::string_view name) override;
    void release(ImTextureID id) override;
};

}  // namespace vestrel::gui
