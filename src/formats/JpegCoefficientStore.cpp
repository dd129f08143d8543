#include "formats/JpegCoefficientStore.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>
// jpeglib.h first: jerror.h uses its types.
#include <jerror.h>
#include <zstd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kx {
namespace {

// The zero-run code, in the blocks' own order: one token byte per non-zero coefficient, the zeros
// before it (0..15) in its high nibble and in its low nibble 1..6 for +1, -1, +2, -2, +3, -3,
// 7..12 for a value of 3..8 bits in the byte after the token, 13 for a raw 16-bit value in the
// two bytes after it. Token 0x00 ends a block, 0xF0 stands for sixteen zeros. A block's first
// (DC) coefficient is coded as its difference to the block before it in the row. The longest
// block: 64 raw values of 3 bytes.
constexpr std::size_t kLongestBlock = 3 * DCTSIZE2;
constexpr int kRawCode = 13;
// zstd's fastest full level: its entropy stage brings the code near the file's own size.
constexpr int kPackLevel = 1;
// Rows given back between two trims of the allocator.
constexpr std::size_t kTrimStep = std::size_t(2) << 20;

// Bit k set where coefficient k is not zero.
std::uint64_t nonZeroCoefficients(const JCOEF* block) {
#ifdef __SSE2__
    // A saturating pack keeps a non-zero value non-zero.
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        const auto zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero)));
        mask |= std::uint64_t(~zeros & 0xFFFF) << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < DCTSIZE2; ++k)
        mask |= std::uint64_t(block[k] != 0) << k;
    return mask;
#endif
}

std::uint8_t* putValue(std::uint8_t* out, int run, int v) {
    const auto token = [run](int code) {
        return std::uint8_t(run << 4 | code);
    };
    if (v >= -3 && v <= 3) {
        *out++ = token(v > 0 ? 2 * v - 1 : -2 * v);
        return out;
    }
    const int bits = std::bit_width(unsigned(v < 0 ? -v : v));
    if (bits > 8) {
        const auto raw = std::uint16_t(v);
        *out++ = token(kRawCode);
        *out++ = std::uint8_t(raw & 0xFF);
        *out++ = std::uint8_t(raw >> 8);
        return out;
    }
    // Negative values as their ones' complement in `bits` bits: the top bit tells the sign.
    *out++ = token(bits + 4);
    *out++ = std::uint8_t(v < 0 ? v + (1 << bits) - 1 : v);
    return out;
}

std::size_t encodeRow(const JBLOCK* row, JDIMENSION blocks, std::uint8_t* out) {
    std::uint8_t* const start = out;
    JCOEF previousDc = 0;
    for (JDIMENSION b = 0; b < blocks; ++b) {
        const JCOEF* block = row[b];
        const auto dc = JCOEF(std::uint16_t(block[0]) - std::uint16_t(previousDc));
        previousDc = block[0];
        std::uint64_t nonZero = (nonZeroCoefficients(block) & ~std::uint64_t(1)) | (dc != 0);
        int next = 0;
        for (; nonZero != 0; nonZero &= nonZero - 1) {
            const int k = std::countr_zero(nonZero);
            int run = k - next;
            for (; run > 15; run -= 16)
                *out++ = 0xF0;
            out = putValue(out, run, k == 0 ? dc : block[k]);
            next = k + 1;
        }
        if (next < DCTSIZE2)
            *out++ = 0;
    }
    return std::size_t(out - start);
}

// The bytes after a token with this code, -1 for no such code.
int valueBytes(int code) {
    return code <= 6 ? 0 : code <= 12 ? 1 : code == kRawCode ? 2 : -1;
}

int takeValue(const std::uint8_t*& in, int code) {
    if (code <= 6)
        return code & 1 ? (code + 1) / 2 : -(code / 2);
    if (code == kRawCode) {
        const auto raw = std::uint16_t(in[0] | in[1] << 8);
        in += 2;
        return std::int16_t(raw);
    }
    const int bits = code - 4, folded = *in++;
    return folded >> (bits - 1) ? folded : folded - (1 << bits) + 1;
}

// False when the code does not fit the row: the store's own bytes were damaged.
bool decodeRow(const std::uint8_t* in, const std::uint8_t* end, JBLOCK* row, JDIMENSION blocks) {
    std::memset(row, 0, sizeof(JBLOCK) * blocks);
    JCOEF previousDc = 0;
    for (JDIMENSION b = 0; b < blocks; ++b) {
        JCOEF* block = row[b];
        for (int k = 0; k < DCTSIZE2;) {
            if (in >= end)
                return false;
            const int token = *in++, run = token >> 4, code = token & 15;
            if (code == 0) {
                if (run == 0)
                    break;
                if (run != 15)
                    return false;
                k += 16;
                continue;
            }
            k += run;
            const int extra = valueBytes(code);
            if (k >= DCTSIZE2 || extra < 0 || end - in < extra)
                return false;
            block[k++] = JCOEF(takeValue(in, code));
        }
        block[0] = JCOEF(std::uint16_t(block[0]) + std::uint16_t(previousDc));
        previousDc = block[0];
    }
    return in == end;
}

enum class Form : std::uint8_t { Zero, Code, Packed, Full };

struct StoredRow {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t size = 0;
    std::uint32_t codeSize = 0; // Packed: the code's size once unpacked
    Form form = Form::Zero;
};

constexpr JDIMENSION kNoRow = ~JDIMENSION(0);

// One of libjpeg's virtual block arrays: every row stored, and `window` full rows (libjpeg asks
// for at most that many at once) that the last accesses were handed.
struct BlockArray {
    JDIMENSION blocksPerRow = 0, rows = 0, window = 0;
    JDIMENSION released = 0; // rows above it given back
    std::vector<StoredRow> stored;
    std::unique_ptr<JBLOCK[]> slots;
    std::vector<JDIMENSION> slotRow;
    std::vector<char> slotDirty, slotTaken;
    std::vector<JBLOCKROW> handed;

    JBLOCKROW slot(std::size_t i) const { return slots.get() + i * blocksPerRow; }
};

} // namespace

struct JpegCoefficientStore::State {
    jpeg_memory_mgr original{};
    std::vector<std::unique_ptr<BlockArray>> arrays;
    std::vector<std::uint8_t> code, packed;
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> packer{nullptr, ZSTD_freeCCtx};
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> unpacker{nullptr, ZSTD_freeDCtx};
    std::size_t bytes = 0, peak = 0;
    bool releaseAsRead = false;
    std::size_t releasedSinceTrim = 0;
    // Set when a stored row did not decode: the store's own bytes were damaged, not short.
    bool damaged = false;

    void release() {
        arrays.clear();
        code = {};
        packed = {};
        bytes = 0;
    }

    BlockArray* add(JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION window) noexcept {
        try {
            auto a = std::make_unique<BlockArray>();
            a->blocksPerRow = blocksPerRow;
            a->rows = rows;
            a->window = std::max<JDIMENSION>(1, std::min(window, rows));
            arrays.push_back(std::move(a));
            return arrays.back().get();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    bool realize() noexcept {
        try {
            JDIMENSION widest = 0;
            for (auto& a : arrays) {
                if (a->slots)
                    continue;
                a->stored.resize(a->rows);
                a->slots = std::make_unique<JBLOCK[]>(std::size_t(a->window) * a->blocksPerRow);
                a->slotRow.assign(a->window, kNoRow);
                a->slotDirty.assign(a->window, 0);
                a->slotTaken.assign(a->window, 0);
                a->handed.assign(a->window, nullptr);
                widest = std::max(widest, a->blocksPerRow);
            }
            const std::size_t longest = kLongestBlock * widest;
            if (code.size() < longest) {
                code.resize(longest);
                packed.resize(ZSTD_compressBound(longest));
            }
            if (!packer)
                packer.reset(ZSTD_createCCtx());
            if (!unpacker)
                unpacker.reset(ZSTD_createDCtx());
            return packer && unpacker;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // Rows and window slots above `start`, which a one-pass decode never reads again. Freed
    // rows stay with the allocator until it is told to trim; the rows go to the heap in the
    // order of the scans, so the pages above the read come free as it moves down.
    void releaseAbove(BlockArray& a, JDIMENSION start) noexcept {
        for (; a.released < start; ++a.released) {
            StoredRow& row = a.stored[a.released];
            bytes -= row.size;
            releasedSinceTrim += row.size;
            row = StoredRow{};
        }
        for (std::size_t i = 0; i < a.window; ++i) {
            if (a.slotRow[i] != kNoRow && a.slotRow[i] < start)
                a.slotRow[i] = kNoRow, a.slotDirty[i] = 0;
        }
#ifdef __GLIBC__
        if (releasedSinceTrim >= kTrimStep) {
            ::malloc_trim(0);
            releasedSinceTrim = 0;
        }
#endif
    }

    // The smallest of the code, the packed code and the full row.
    void store(const BlockArray& a, StoredRow& row, const JBLOCK* blocks) {
        const std::size_t full = sizeof(JBLOCK) * a.blocksPerRow;
        const std::size_t codeSize = encodeRow(blocks, a.blocksPerRow, code.data());
        const std::uint8_t* from = code.data();
        std::size_t size = codeSize;
        Form form = Form::Code;
        if (codeSize >= full) {
            from = reinterpret_cast<const std::uint8_t*>(blocks), size = full, form = Form::Full;
        } else {
            const std::size_t p = ZSTD_compressCCtx(packer.get(), packed.data(), packed.size(),
                                                    code.data(), codeSize, kPackLevel);
            if (!ZSTD_isError(p) && p < codeSize - codeSize / 8)
                from = packed.data(), size = p, form = Form::Packed;
        }
        if (size != row.size || !row.bytes)
            row.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::memcpy(row.bytes.get(), from, size);
        bytes = bytes - row.size + size;
        peak = std::max(peak, bytes);
        row.size = std::uint32_t(size);
        row.codeSize = std::uint32_t(codeSize);
        row.form = form;
    }

    bool load(const BlockArray& a, const StoredRow& row, JBLOCK* blocks) {
        switch (row.form) {
        case Form::Zero:
            std::memset(blocks, 0, sizeof(JBLOCK) * a.blocksPerRow);
            return true;
        case Form::Full:
            std::memcpy(blocks, row.bytes.get(), row.size);
            return true;
        case Form::Code:
            return decodeRow(row.bytes.get(), row.bytes.get() + row.size, blocks, a.blocksPerRow);
        case Form::Packed: {
            const std::size_t n = ZSTD_decompressDCtx(unpacker.get(), code.data(), code.size(),
                                                      row.bytes.get(), row.size);
            return n == row.codeSize &&
                   decodeRow(code.data(), code.data() + n, blocks, a.blocksPerRow);
        }
        }
        return false;
    }

    // Rows still in the window keep their slots; the others take slots that hold no row of this
    // access, whose own rows are written back first when they were handed out writable. Null
    // when memory ran out or a stored row did not decode.
    JBLOCKARRAY access(BlockArray& a, JDIMENSION start, JDIMENSION count, bool writable) noexcept {
        try {
            std::fill(a.slotTaken.begin(), a.slotTaken.end(), 0);
            for (JDIMENSION k = 0; k < count; ++k) {
                a.handed[k] = nullptr;
                for (std::size_t i = 0; i < a.window; ++i) {
                    if (a.slotRow[i] == start + k) {
                        a.handed[k] = a.slot(i);
                        a.slotTaken[i] = 1;
                    }
                }
            }
            std::size_t free = 0;
            for (JDIMENSION k = 0; k < count; ++k) {
                if (a.handed[k] != nullptr)
                    continue;
                while (a.slotTaken[free])
                    ++free;
                if (a.slotDirty[free])
                    store(a, a.stored[a.slotRow[free]], a.slot(free));
                if (!load(a, a.stored[start + k], a.slot(free))) {
                    damaged = true;
                    return nullptr;
                }
                a.slotRow[free] = start + k;
                a.slotDirty[free] = 0;
                a.slotTaken[free] = 1;
                a.handed[k] = a.slot(free);
            }
            if (writable) {
                for (std::size_t i = 0; i < a.window; ++i)
                    a.slotDirty[i] |= a.slotTaken[i];
            }
            return a.handed.data();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
};

namespace {

using State = JpegCoefficientStore::State;

State& stateOf(j_common_ptr info) {
    return *static_cast<State*>(info->client_data);
}

// The callbacks below leave through libjpeg's error exit (a longjmp) only from frames that hold
// no object with a destructor.

jvirt_barray_ptr requestBlocks(j_common_ptr info, int pool, boolean, JDIMENSION blocksPerRow,
                               JDIMENSION rows, JDIMENSION window) {
    if (pool != JPOOL_IMAGE)
        ERREXIT1(info, JERR_BAD_POOL_ID, pool);
    BlockArray* a = stateOf(info).add(blocksPerRow, rows, window);
    if (a == nullptr)
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    return reinterpret_cast<jvirt_barray_ptr>(a);
}

void realizeArrays(j_common_ptr info) {
    State& s = stateOf(info);
    s.original.realize_virt_arrays(info);
    if (!s.realize())
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
}

// Rows never written read as zeros, as libjpeg's pre-zeroed arrays do. libjpeg's smoothing of
// an unfinished progression reads a block row past the rows it asks for (its own arrays hold
// every row at hand), so a read-only access is given the whole window from its first row; the
// window slides, and each row is decoded about once per pass.
JBLOCKARRAY accessBlocks(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start,
                         JDIMENSION count, boolean writable) {
    auto* a = reinterpret_cast<BlockArray*>(array);
    if (!a->slots || count == 0 || count > a->window || start > a->rows || count > a->rows - start)
        ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
    State& s = stateOf(info);
    if (s.releaseAsRead && !writable)
        s.releaseAbove(*a, start);
    const JDIMENSION span = writable ? count : std::min(a->window, a->rows - start);
    JBLOCKARRAY rows = s.access(*a, start, span, writable != FALSE);
    if (rows == nullptr && s.damaged)
        ERREXIT(info, JERR_VIRTUAL_BUG);
    if (rows == nullptr)
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 1);
    return rows;
}

void freePool(j_common_ptr info, int pool) {
    State& s = stateOf(info);
    if (pool == JPOOL_IMAGE)
        s.release();
    s.original.free_pool(info, pool);
}

void selfDestruct(j_common_ptr info) {
    State& s = stateOf(info);
    s.release();
    s.original.self_destruct(info);
}

} // namespace

JpegCoefficientStore::JpegCoefficientStore() : state_(std::make_unique<State>()) {}

JpegCoefficientStore::~JpegCoefficientStore() = default;

void JpegCoefficientStore::attach(jpeg_common_struct* info) {
    info->client_data = state_.get();
    state_->original = *info->mem;
    info->mem->request_virt_barray = requestBlocks;
    info->mem->realize_virt_arrays = realizeArrays;
    info->mem->access_virt_barray = accessBlocks;
    info->mem->free_pool = freePool;
    info->mem->self_destruct = selfDestruct;
}

void JpegCoefficientStore::releaseRowsAsRead() {
    state_->releaseAsRead = true;
}

std::size_t JpegCoefficientStore::bytes() const {
    return state_->bytes;
}

std::size_t JpegCoefficientStore::peakBytes() const {
    return state_->peak;
}

} // namespace kx
