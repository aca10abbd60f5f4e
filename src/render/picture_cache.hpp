// Picture files of key faces kept ready for drawing: a file is decoded once
// (a large picture shrunk on the way, as far as the size it is drawn at
// allows) and resized once per size it is drawn at, and kept while it stays
// the same file (same path, device and inode, size, modification and status
// change time; a changed file is read again). A file that cannot be used is
// remembered with its error the same way, so that a broken picture costs its
// decoding once, not on every draw; a file that cannot even be looked at
// (missing) is tried again every time. What is kept is bounded in memory,
// least recently used first out. One cache may be used by several threads
// at once. A program that quits stops the decodings through its cache.
#pragma once

#include "core/file_stamp.hpp"
#include "sorvalix/images.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vestrel::render {

// The memory the shared cache may hold, in bytes.
inline constexpr size_t kPictureCacheLimit = size_t(32) << 20;
// Decoded pictures up to this many bytes are kept beside their resized forms,
// so that drawing one at another size needs no new decoding where a decoding
// for that size would give the same picture; larger ones keep only their
// resized forms. Every picture decoded for a key's sizes fits (the largest
// take about 3 MB: fifty million pixels of RGBA shrunk by 8): one file on
// keys of different sizes costs its decoding once, not once a size.
inline constexpr size_t kKeptOriginalLimit = size_t(4) << 20;

class PictureCache {
public:
    using Picture = sorvalix::images::Image;
    using Size = std::pair<uint32_t, uint32_t>;
    // The size to draw a decoded picture of the given width and height at.
    using Fit = sorvalix::images::SizeFor;

    explicit PictureCache(size_t byte_limit = kPictureCacheLimit);
    PictureCache(const PictureCache&) = delete;
    PictureCache& operator=(const PictureCache&) = delete;

    // The picture file decoded for, and resized with the Lanczos3 filter to,
    // the size `fit` gives for its full size (an empty picture when either
    // side is 0), in RGBA with 8 bits per channel; or the image codec's error
    // (the remembered one while the file stays the same).
    sorvalix::images::ImageResult<std::shared_ptr<const Picture>> fitted(const std::filesystem::path& path,
                                                                         const Fit& fit);

    // What the cache holds now: files (failures included), pictures (decoded
    // and resized) and their bytes.
    struct Usage {
        size_t files = 0;
        size_t pictures = 0;
        size_t bytes = 0;
    };
    Usage usage() const;

    // How often a file had to be read and decoded (tests, benchmarks).
    uint64_t decodes() const;

    // Drops everything.
    void clear();

    // From now on every decoding through the cache, a running one too, ends
    // at its next row or reading with "das Lesen des Bilds wurde
    // abgebrochen" (Io), which is not remembered; kept pictures are still
    // given. For a program that quits: the cache stays stopped.
    void stop_decoding();

    // What tells one version of a file from another.
    using FileState = FileIdentity;

private:
    // One file as it was decoded: its path and state, its format and the
    // picture's full size, and what is kept of it; or its error.
    struct Entry {
        std::string path;
        FileState state;
        std::optional<sorvalix::ImageCodecError> failure;
        sorvalix::images::ImageFormat format = sorvalix::images::ImageFormat::Png;
        uint32_t width = 0, height = 0;
        // The decoded picture (perhaps shrunk, in the file's layout), kept
        // when small enough.
        std::shared_ptr<const sorvalix::images::DecodedPicture> original;
        std::vector<std::shared_ptr<const Picture>> resized;
        size_t bytes = 0;
    };
    using Lru = std::list<Entry>;

    static size_t bytes_of(const Picture& p) { return p.pixels.size() + sizeof(Picture); }
    static size_t entry_bytes(const Entry& e);
    // Whether a resized form is the kept decoded picture itself.
    static bool is_original(const Entry& e, const std::shared_ptr<const Picture>& p);
    // Under the lock: adds or merges an entry, then keeps to the limit.
    void store(Entry fresh);
    void drop(Lru::iterator it);
    void trim();

    const size_t limit_;
    mutable std::mutex mutex_;
    Lru lru_;  // most recently used first
    std::unordered_map<std::string, Lru::iterator> index_;  // by path
    size_t bytes_ = 0;
    uint64_t decodes_ = 0;
    std::atomic<bool> stopped_{false};
};

// The cache the renderer uses when it is given none; lives as long as the
// program.
PictureCache& shared_picture_cache();

}  // namespace vestrel::render
