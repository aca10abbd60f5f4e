// JPEG decoding through libjpeg-turbo, shrunk in the DCT domain for a
// target, with the work and the memory of one decoding bounded: a
// progressive picture may hold any number of scans, each a walk over its
// whole declared size, and its coefficients are kept whole until the last
// scan. Damaged data decode as far as libjpeg can read them. The data come
// from the decoders' reader, a buffer at a time.
#include "decoding.hpp"
#include "jpeg_errors.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <jerror.h>

namespace sorvalix::images::detail {

namespace {

// libjpeg's memory of one decoding (its progressive coefficient buffer
// above all): beyond it libjpeg would need a backing store, which
// libjpeg-turbo does not have, and gives up.
constexpr long kJpegMemory = 200L << 20;
// The blocks the scans of one decoding may walk, in whole walks over every
// block of the picture (a progressive photo takes about 5, one scan per
// component and pass; a grey one 6), and beside that a little for a small picture; and
// the scans it may have (libjpeg's progressive pictures have ten, and each
// scan costs a little on its own).
constexpr uint64_t kJpegWalks = 8;
constexpr uint64_t kJpegSmallWork = 1 << 16;
constexpr int kJpegScans = 1000;
// Units of work (DataReader::spend) per block decoded in a scan: Huffman
// coded in one scan, in a scan of a progressive picture (whose blocks are
// gathered and refined scan by scan), and arithmetic coded; and per block
// made into rows. Measured, each unit takes about the same time.
constexpr uint64_t kHuffmanBlockWork = 1;
constexpr uint64_t kProgressiveBlockWork = 2;
constexpr uint64_t kArithmeticBlockWork = 4;
constexpr uint64_t kRowsBlockWork = 1;
// And per so many coded bytes read: libjpeg decodes Huffman codes at 100 MB/s
// and more, each scan's within its blocks' work; a unit a few bytes more
// bounds what a picture of few blocks and many bytes may cost.
constexpr uint64_t kCodedBytesPerUnit = 16;

void jpeg_on_error(j_common_ptr cinfo) {
    auto* f = reinterpret_cast<JpegFailure*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, f->message);
    std::longjmp(f->jump, 1);
}

void jpeg_on_message(j_common_ptr) {}

}  // namespace

void watch_errors(JpegFailure& failure) {
    failure.mgr.error_exit = jpeg_on_error;
    failure.mgr.output_message = jpeg_on_message;
    failure.message[0] = '\0';
    failure.limited = false;
    failure.stopped = false;
}

namespace {

// The work of a decoding against its budgets. While it starts a picture of
// several scans, libjpeg reads all of them and calls the monitor before
// each row of blocks of a scan (an iMCU row), where the blocks walked are
// counted; a picture of one scan is read while its rows are made, a single
// walk, and its blocks are not counted. At every call, the coded bytes read
// so far are held against their budget and spent from the decoding's work
// budget, and the data are asked whether the decoding is to stop; the
// blocks walked are spent from the work budget as they are counted.
struct JpegWork {
    jpeg_progress_mgr mgr;
    uint64_t walked;
    uint64_t budget;
    bool counting;
    DataReader* data;
    uint64_t coded_limit;
    // The coded bytes read that have been spent from the work budget.
    uint64_t coded_spent;
};

// The data as libjpeg's source: a buffer at a time from the reader. Where
// they end, an end of picture follows after libjpeg's warning, as with
// libjpeg's own source for data in memory.
struct JpegSource {
    jpeg_source_mgr mgr;
    DataReader* data;
};

void source_start(j_decompress_ptr) {}
void source_end(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<JpegSource*>(cinfo->src);
    const std::span<const uint8_t> bytes = s->data->next();
    if (bytes.empty()) {
        static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->mgr.next_input_byte = kEnd;
        s->mgr.bytes_in_buffer = sizeof kEnd;
        return TRUE;
    }
    s->mgr.next_input_byte = bytes.data();
    s->mgr.bytes_in_buffer = bytes.size();
    return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count) {
    auto* s = reinterpret_cast<JpegSource*>(cinfo->src);
    if (count <= 0) return;
    if (size_t(count) <= s->mgr.bytes_in_buffer) {
        s->mgr.next_input_byte += count;
        s->mgr.bytes_in_buffer -= size_t(count);
        return;
    }
    const uint64_t beyond = uint64_t(count) - s->mgr.bytes_in_buffer;
    s->mgr.bytes_in_buffer = 0;
    s->data->seek(s->data->position() + beyond);
}

// One decoding. Value-initialised, so that destroying it is sound whatever
// step failed.
struct JpegReading {
    jpeg_decompress_struct cinfo;
    JpegFailure failure;
    JpegWork work;
    JpegSource source;
    // The picture's size as its frame header gave it, once libjpeg read the
    // header whole (a later frame header may change libjpeg's).
    uint32_t width;
    uint32_t height;
    // The blocks of every component, and the work each costs while the rows
    // are made (decoded there too when the picture has one scan).
    uint64_t blocks;
    uint64_t rows_block_work;
};

// The bytes of data a buffer at a time, for a walk over JPEG markers.
class ByteCursor {
public:
    explicit ByteCursor(DataReader& data) : data_(data) {}

    // The next byte; none where the data end.
    std::optional<uint8_t> get() {
        if (at_ == bytes_.size() && !refill()) return std::nullopt;
        return bytes_[at_++];
    }
    // Moves to the next byte 0xFF; false where the data end first.
    bool find_ff() {
        for (;;) {
            if (at_ < bytes_.size()) {
                const uint8_t* from = bytes_.data() + at_;
                if (const void* p = std::memchr(from, 0xFF, bytes_.size() - at_)) {
                    at_ += size_t(static_cast<const uint8_t*>(p) - from);
                    return true;
                }
            }
            if (!refill()) return false;
        }
    }
    void skip(uint64_t n) {
        const size_t here = bytes_.size() - at_;
        if (n <= here) {
            at_ += size_t(n);
            return;
        }
        data_.seek(data_.position() + (n - here));
        bytes_ = {};
        at_ = 0;
    }

private:
    bool refill() {
        bytes_ = data_.next();
        at_ = 0;
        return !bytes_.empty();
    }

    DataReader& data_;
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

void set_too_many_scans(JpegFailure& failure) {
    std::snprintf(failure.message, sizeof failure.message,
                  "das JPEG-Bild hat zu viele Scans – mehr als %d Scans oder %u Durchgänge durch das Bild werden "
                  "nicht gelesen",
                  kJpegScans, unsigned(kJpegWalks));
    failure.limited = true;
}

// The coded bytes libjpeg may read for the picture, and what kind of
// picture that bound is for.
std::pair<uint64_t, const char*> coded_budget(const jpeg_decompress_struct& cinfo) {
    if (cinfo.arith_code) return {max_jpeg_arithmetic_bytes, "arithmetisch kodierte "};
    return {max_jpeg_coded_bytes, ""};
}

void set_too_many_coded_bytes(JpegFailure& failure, const jpeg_decompress_struct& cinfo) {
    const auto [budget, kind] = coded_budget(cinfo);
    std::snprintf(failure.message, sizeof failure.message,
                  "das %sJPEG-Bild hat mehr als %u MB Bilddaten – so viel wird nicht gelesen", kind,
                  unsigned(budget >> 20));
    failure.limited = true;
}

void jpeg_on_progress(j_common_ptr common) {
    if (!common->is_decompressor) return;
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* work = reinterpret_cast<JpegWork*>(cinfo->progress);
    auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
    if (!work->data->keep_going()) {
        failure->stopped = true;
        std::longjmp(failure->jump, 1);
    }
    const uint64_t read = work->data->bytes_read();
    if (read > work->coded_limit) {
        set_too_many_coded_bytes(*failure, *cinfo);
        std::longjmp(failure->jump, 1);
    }
    if (read - work->coded_spent >= kCodedBytesPerUnit) {
        const uint64_t units = (read - work->coded_spent) / kCodedBytesPerUnit;
        work->coded_spent += units * kCodedBytesPerUnit;
        if (!work->data->spend(units)) {
            failure->stopped = true;  // the reader's failure is the answer
            std::longjmp(failure->jump, 1);
        }
    }
    if (!work->counting) return;
    // Inside a scan: the blocks of one iMCU row of its components.
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo->comps_in_scan; ++i) {
        const jpeg_component_info* c = cinfo->cur_comp_info[i];
        if (c) blocks += uint64_t(c->width_in_blocks) * uint64_t(std::max(1, c->v_samp_factor));
    }
    work->walked += blocks;
    if (work->walked > work->budget || cinfo->input_scan_number > kJpegScans) {
        set_too_many_scans(*failure);
        std::longjmp(failure->jump, 1);
    }
    const uint64_t each = cinfo->arith_code         ? kArithmeticBlockWork
                          : cinfo->progressive_mode ? kProgressiveBlockWork
                                                    : kHuffmanBlockWork;
    if (!work->data->spend(blocks * each)) {
        failure->stopped = true;  // the reader's failure is the answer
        std::longjmp(failure->jump, 1);
    }
}

// The steps of a decoding. Each calls libjpeg under a setjmp of its own and
// gives false when libjpeg failed; only plain C data live in their frames,
// so leaving them by longjmp is sound.
bool jpeg_header_step(JpegReading& r, DataReader& data) {
    r.cinfo.err = jpeg_std_error(&r.failure.mgr);
    watch_errors(r.failure);
    if (setjmp(r.failure.jump)) return false;
    jpeg_create_decompress(&r.cinfo);
    r.cinfo.mem->max_memory_to_use = kJpegMemory;
    r.source.data = &data;
    r.source.mgr.init_source = source_start;
    r.source.mgr.fill_input_buffer = source_fill;
    r.source.mgr.skip_input_data = source_skip;
    r.source.mgr.resync_to_restart = jpeg_resync_to_restart;
    r.source.mgr.term_source = source_end;
    r.cinfo.src = &r.source.mgr;
    jpeg_read_header(&r.cinfo, TRUE);
    r.width = r.cinfo.image_width;
    r.height = r.cinfo.image_height;
    return true;
}

// Grey stays grey; four channels (CMYK, YCCK) come as CMYK and are turned
// into RGB by the rows step; everything else comes as RGB. The work budget
// is the blocks of every component times kJpegWalks, and kJpegSmallWork.
bool jpeg_start_step(JpegReading& r, uint32_t shrink) {
    if (setjmp(r.failure.jump)) return false;
    r.cinfo.scale_num = 1;
    r.cinfo.scale_denom = shrink;
    switch (r.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: r.cinfo.out_color_space = JCS_GRAYSCALE; break;
        case JCS_CMYK:
        case JCS_YCCK: r.cinfo.out_color_space = JCS_CMYK; break;
        default: r.cinfo.out_color_space = JCS_RGB; break;
    }
    // The blocks of each component (the picture's size over the largest
    // sampling, times the component's own, in 8 × 8 blocks).
    int hmax = 1, vmax = 1;
    for (int i = 0; i < r.cinfo.num_components; ++i) {
        hmax = std::max(hmax, r.cinfo.comp_info[i].h_samp_factor);
        vmax = std::max(vmax, r.cinfo.comp_info[i].v_samp_factor);
    }
    uint64_t blocks = 0;
    for (int i = 0; i < r.cinfo.num_components; ++i) {
        const jpeg_component_info& c = r.cinfo.comp_info[i];
        const uint64_t w = (uint64_t(r.cinfo.image_width) * c.h_samp_factor + 8 * hmax - 1) / (8 * hmax);
        const uint64_t h = (uint64_t(r.cinfo.image_height) * c.v_samp_factor + 8 * vmax - 1) / (8 * vmax);
        blocks += w * h;
    }
    r.blocks = blocks;
    r.rows_block_work = kRowsBlockWork;
    if (!jpeg_has_multiple_scans(&r.cinfo)) {
        r.rows_block_work += r.cinfo.arith_code ? kArithmeticBlockWork : kHuffmanBlockWork;
    }
    r.work.mgr.progress_monitor = jpeg_on_progress;
    r.work.walked = 0;
    r.work.budget = blocks * kJpegWalks + kJpegSmallWork;
    r.work.counting = true;
    r.work.coded_limit = coded_budget(r.cinfo).first;
    r.work.coded_spent = 0;
    r.cinfo.progress = &r.work.mgr;
    jpeg_start_decompress(&r.cinfo);
    r.work.counting = false;
    return true;
}

// x × y / 255, rounded.
uint8_t times_over_255(uint8_t x, uint8_t y) {
    const unsigned t = unsigned(x) * y + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// The rows into `pixels` (`stride` bytes apart). With `cmyk_row` (room for
// one row of four channels) the rows are CMYK as Adobe writes it (every ink
// inverted) and are turned into RGB: each colour times the black. The
// blocks behind the rows are spent from the work budget before they are
// made, in proportion to the rows.
bool jpeg_rows_step(JpegReading& r, uint8_t* pixels, size_t stride, uint8_t* cmyk_row) {
    if (setjmp(r.failure.jump)) return false;
    jpeg_decompress_struct& c = r.cinfo;
    const uint64_t work = r.blocks * r.rows_block_work;
    uint64_t spent = 0;
    while (c.output_scanline < c.output_height) {
        // Up to the next iMCU row's worth of rows, at most 16.
        const uint64_t due = work / c.output_height *
                                 std::min<uint64_t>(c.output_height, c.output_scanline + 16) +
                             work % c.output_height * std::min<uint64_t>(c.output_height, c.output_scanline + 16) /
                                 c.output_height;
        if (due > spent) {
            if (!r.work.data->spend(due - spent)) return false;
            spent = due;
        }
        uint8_t* dst = pixels + size_t(c.output_scanline) * stride;
        if (!cmyk_row) {
            // As many rows at once as libjpeg makes at once.
            JSAMPROW rows[16];
            const JDIMENSION n = std::clamp<JDIMENSION>(JDIMENSION(c.rec_outbuf_height), 1, 16);
            const JDIMENSION count = std::min(n, c.output_height - c.output_scanline);
            for (JDIMENSION i = 0; i < count; ++i) rows[i] = dst + i * stride;
            if (jpeg_read_scanlines(&c, rows, count) == 0) return false;
            continue;
        }
        JSAMPROW row = cmyk_row;
        if (jpeg_read_scanlines(&c, &row, 1) == 0) return false;
        const uint8_t* s = cmyk_row;
        for (JDIMENSION x = 0; x < c.output_width; ++x, s += 4, dst += 3) {
            dst[0] = times_over_255(s[0], s[3]);
            dst[1] = times_over_255(s[1], s[3]);
            dst[2] = times_over_255(s[2], s[3]);
        }
    }
    return true;
}

ImageCodecError jpeg_failure(const JpegReading& r) {
    if (r.failure.stopped) return stopped_error();
    // A picture too large to read is refused as such, also when its data
    // fail further on: its size as the header gave it, or, where libjpeg
    // failed inside the header, as its frame header gave it (not a second
    // one, which libjpeg reads before it refuses it).
    uint32_t width = r.width, height = r.height;
    if (width == 0 && r.failure.mgr.msg_code != JERR_SOF_DUPLICATE) {
        width = r.cinfo.image_width, height = r.cinfo.image_height;
    }
    if (width != 0 && height != 0) {
        if (auto e = check_size(width, height); e && e->kind == Kind::Limits) return *e;
    }
    if (r.failure.limited) return codec_error(Kind::Limits, r.failure.message);
    if (r.failure.mgr.msg_code == JERR_NO_BACKING_STORE) {
        return codec_error(Kind::Limits, fmt::format("das JPEG-Bild braucht zum Lesen mehr als {} MB Speicher",
                                                     kJpegMemory >> 20));
    }
    return unreadable(ImageFormat::Jpeg, r.failure.message);
}

}  // namespace

JpegScans count_jpeg_scans(DataReader& data, int most) {
    data.seek(2);  // after the start of picture
    ByteCursor in(data);
    JpegScans found;
    for (;;) {
        if (!in.find_ff()) return found;
        std::optional<uint8_t> code;
        do {
            code = in.get();
        } while (code == 0xFF);
        if (!code || *code == JPEG_EOI) return found;
        if (*code == 0x00 || *code == 0x01 || (*code >= JPEG_RST0 && *code <= JPEG_RST0 + 7) || *code == 0xD8) {
            continue;  // none, or a marker without length
        }
        const auto high = in.get(), low = in.get();
        if (!high || !low) return found;
        // Frame headers of arithmetic coding: 0xC9 to 0xCB, 0xCD to 0xCF.
        if (*code >= 0xC9 && *code <= 0xCF && *code != 0xCC) found.arithmetic = true;
        if (*code == 0xDA && ++found.scans > most) return found;
        const unsigned length = unsigned(*high) << 8 | *low;
        if (length > 2) in.skip(length - 2);
    }
}

ImageResult<DecodedPicture> decode_jpeg(DataReader& data, const SizeFor* target) {
    if (!has_signature(signature_bytes(data), ImageFormat::Jpeg)) return wrong_signature(ImageFormat::Jpeg);
    JpegReading r{};
    const std::unique_ptr<JpegReading, void (*)(JpegReading*)> destroy(
        &r, [](JpegReading* p) { jpeg_destroy_decompress(&p->cinfo); });
    r.work.data = &data;
    if (!jpeg_header_step(r, data)) return jpeg_failure(r);
    const uint32_t width = r.cinfo.image_width, height = r.cinfo.image_height;
    if (auto e = check_size(width, height)) return *e;
    // Scans are read before the first row is made, each a walk over the
    // coefficients of the whole picture: too many are refused before the
    // first, by a reading of their own.
    if (jpeg_has_multiple_scans(&r.cinfo)) {
        DataReader scans(data.source());
        const bool too_many = count_jpeg_scans(scans, kJpegScans).scans > kJpegScans;
        if (scans.failure()) return *scans.failure();
        if (too_many) {
            set_too_many_scans(r.failure);
            return jpeg_failure(r);
        }
    }
    const uint32_t shrink = shrink_for(width, height, target);
    if (!jpeg_start_step(r, shrink)) return jpeg_failure(r);
    const bool cmyk = r.cinfo.out_color_space == JCS_CMYK;
    DecodedPicture out;
    out.full_width = width;
    out.full_height = height;
    out.shrink = shrink;
    out.image = Image::blank(r.cinfo.output_width, r.cinfo.output_height,
                             r.cinfo.out_color_space == JCS_GRAYSCALE ? PixelLayout::L8 : PixelLayout::Rgb8);
    std::vector<uint8_t> cmyk_row(cmyk ? size_t(r.cinfo.output_width) * 4 : 0);
    if (!jpeg_rows_step(r, out.image.pixels.data(), size_t(out.image.width) * out.image.channels(),
                        cmyk ? cmyk_row.data() : nullptr)) {
        return jpeg_failure(r);
    }
    return out;
}

}  // namespace sorvalix::images::detail
