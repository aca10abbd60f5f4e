#include "render/picture_cache.hpp"

#include "render/picture_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace vestrel::render {

namespace {

namespace im = sorvalix::images;
using im::DecodedPicture;
using im::Image;

// The file's state, or nothing when it cannot be looked at (the reading
// then gives the reason). The status change time changes with the file's
// permissions too, and the inode when another file took its name.
std::optional<PictureCache::FileState> file_state(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_identity(st);
}

bool has_size(const Image& p, PictureCache::Size size) {
    return p.width == size.first && p.height == size.second;
}

// The decoded picture resized to `size`, in RGBA. It is resized in its own
// layout and converted afterwards: each channel is resized alone, so that
// gives the pixels of converting first, and only the small picture is
// copied into four channels. A whole picture of that size in RGBA is itself
// the result.
std::shared_ptr<const Image> resized(const std::shared_ptr<const DecodedPicture>& original,
                                     PictureCache::Size size) {
    const Image& image = original->image;
    if (original->shrink == 1 && has_size(image, size)) {
        if (image.layout == im::PixelLayout::Rgba8) return std::shared_ptr<const Image>(original, &image);
        return std::make_shared<const Image>(im::to_rgba8(image));
    }
    return std::make_shared<const Image>(im::to_rgba8(im::resize_decoded(*original, size.first, size.second)));
}

std::shared_ptr<const Image> empty_picture() {
    static const auto none = std::make_shared<const Image>(Image::blank(0, 0, im::PixelLayout::Rgba8));
    return none;
}

}  // namespace

PictureCache::PictureCache(size_t byte_limit) : limit_(byte_limit) {}

sorvalix::images::ImageResult<std::shared_ptr<const PictureCache::Picture>> PictureCache::fitted(
    const std::filesystem::path& path, const Fit& fit) {
    const auto state = file_state(path);
    const std::string& name = path.native();
    if (state) {
        std::unique_lock lock(mutex_);
        if (auto found = index_.find(name); found != index_.end()) {
            Entry& e = *found->second;
            if (e.state == *state) {
                lru_.splice(lru_.begin(), lru_, found->second);
                if (e.failure) return *e.failure;
                const Size want = fit(e.width, e.height);
                if (want.first == 0 || want.second == 0) return empty_picture();
                for (const auto& r : e.resized) {
                    if (has_size(*r, want)) return r;
                }
                // The kept picture serves where a decoding for this size
                // would give the same picture.
                if (e.original && e.original->shrink == im::decode_shrink_for(e.format, e.width, e.height, want)) {
                    Entry fresh{name, *state, std::nullopt, e.format, e.width, e.height, e.original, {}};
                    lock.unlock();
                    auto r = resized(fresh.original, want);
                    lock.lock();
                    fresh.resized.push_back(r);
                    store(std::move(fresh));
                    return r;
                }
            } else {
                drop(found->second);  // the file changed: read it again
            }
        }
    }

    auto decoded = read_picture_file_for(path, fit, &stopped_);
    {
        const std::lock_guard lock(mutex_);
        ++decodes_;
    }
    if (!decoded) {
        // Remembered while the file stays as it was looked at; a file that
        // changed meanwhile is looked at again on the next draw.
        // A stopped decoding says nothing about the file.
        if (state && !stopped_.load()) {
            const std::lock_guard lock(mutex_);
            store(Entry{name, *state, decoded.error(), {}, 0, 0, nullptr, {}});
        }
        return std::move(decoded).error();
    }
    const uint32_t width = decoded->full_width, height = decoded->full_height;
    auto original = std::make_shared<const DecodedPicture>(std::move(decoded).value());
    const Size want = fit(width, height);
    auto r = want.first == 0 || want.second == 0 ? empty_picture() : resized(original, want);
    // The format is the one the decoding took from the file name.
    const auto format = im::format_from_extension(path);
    if (state && format) {
        Entry fresh{name, *state, std::nullopt, *format, width, height, nullptr, {}};
        if (bytes_of(original->image) <= kKeptOriginalLimit) fresh.original = original;
        if (r != empty_picture()) fresh.resized.push_back(r);
        const std::lock_guard lock(mutex_);
        store(std::move(fresh));
    }
    return r;
}

bool PictureCache::is_original(const Entry& e, const std::shared_ptr<const Picture>& p) {
    return e.original && p.get() == &e.original->image;
}

size_t PictureCache::entry_bytes(const Entry& e) {
    if (e.failure) return sizeof(Entry) + e.path.size() + e.failure->message.size();
    size_t bytes = e.original ? bytes_of(e.original->image) : 0;
    for (const auto& r : e.resized) {
        if (!is_original(e, r)) bytes += bytes_of(*r);
    }
    return bytes;
}

void PictureCache::store(Entry fresh) {
    auto found = index_.find(fresh.path);
    if (found != index_.end()) {
        Entry& e = *found->second;
        if (e.state == fresh.state && !e.failure && !fresh.failure) {
            // Another thread was quicker, or a new size of a kept file: merge.
            bytes_ -= e.bytes;
            if (!e.original) e.original = fresh.original;
            for (auto& r : fresh.resized) {
                const bool known = std::any_of(e.resized.begin(), e.resized.end(),
                                               [&](const auto& k) { return has_size(*k, {r->width, r->height}); });
                if (!known) e.resized.push_back(std::move(r));
            }
            e.bytes = entry_bytes(e);
            bytes_ += e.bytes;
            lru_.splice(lru_.begin(), lru_, found->second);
            trim();
            return;
        }
        drop(found->second);
    }
    fresh.bytes = entry_bytes(fresh);
    lru_.push_front(std::move(fresh));
    index_.emplace(lru_.front().path, lru_.begin());
    bytes_ += lru_.front().bytes;
    trim();
}

void PictureCache::drop(Lru::iterator it) {
    bytes_ -= it->bytes;
    index_.erase(it->path);
    lru_.erase(it);
}

void PictureCache::trim() {
    while (bytes_ > limit_ && !lru_.empty()) drop(std::prev(lru_.end()));
}

PictureCache::Usage PictureCache::usage() const {
    const std::lock_guard lock(mutex_);
    Usage u;
    u.files = lru_.size();
    for (const Entry& e : lru_) {
        u.pictures += (e.original ? 1 : 0) + e.resized.size() -
                      static_cast<size_t>(std::count_if(e.resized.begin(), e.resized.end(),
                                                        [&](const auto& r) { return is_original(e, r); }));
    }
    u.bytes = bytes_;
    return u;
}

uint64_t PictureCache::decodes() const {
    const std::lock_guard lock(mutex_);
    return decodes_;
}

void PictureCache::clear() {
    const std::lock_guard lock(mutex_);
    lru_.clear();
    index_.clear();
    bytes_ = 0;
}

void PictureCache::stop_decoding() { stopped_.store(true); }

PictureCache& shared_picture_cache() {
    // Never destroyed: threads may still draw while the program ends.
    static PictureCache* const cache = new PictureCache();
    return *cache;
}

}  // namespace vestrel::render
