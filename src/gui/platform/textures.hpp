// Seam: GPU textures made from the key previews' RGB images.
//   does: make a texture from a 144 × 144 RGB image (linear filtering, edges
//         clamped, no mipmaps) and release it
//   does not: update a texture in place, cache anything
// OpenGL: gl_textures.cpp; tests: a fake that counts.
#pragma once

#include "render/image.hpp"

#include <imgui.h>

#include <string_view>
#include <utility>

namespace vestrel::gui {

class TextureStore {
public:
    virtual ~TextureStore() = default;
    virtual ImTextureID create(const render::RgbImage& image, std::string_view name) = 0;
    virtual void release(ImTextureID id) = 0;
};

// One texture, released when the handle goes.
class Texture {
public:
    Texture() = default;
    Texture(TextureStore* store, ImTextureID id) : store_(store), id_(id) {}
    Texture(Texture&& o) noexcept : store_(std::exchange(o.store_, nullptr)), id_(o.id_) {}
    Texture& operator=(Texture&& o) noexcept {
        if (this != &o) {
            reset();
            store_ = std::exchange(o.store_, nullptr);
            id_ = o.id_;
        }
        return *this;
    }
    ~Texture() { reset(); }
    ImTextureID id() const { return id_; }

private:
    void reset() {
        if (store_) store_->release(id_);
        store_ = nullptr;
    }
    TextureStore* store_ = nullptr;
    ImTextureID id_ = nullptr;
};

}  // namespace vestrel::gui
