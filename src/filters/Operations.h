#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "document/PixelView.h"
#include "filters/Random.h"

namespace kx {

// Where an operation's kernel runs.
enum class KernelKind {
    Pixels,  // on the pixel bytes
    Surface, // on the picture surface, read back into the pixel bytes; the row's kernel gives
             // the same bytes, for a caller that holds no surface
};

// Changes the pixels as the operation does: `index` selects the variant, `random` serves the
// operations that draw from a random stream.
using Kernel = void (*)(const PixelView& v, std::int16_t index, const SplitMix64& random);

// One row per image operation: adding one means a row, its kernel, and its caption in the window.
struct Operation {
    std::string_view token;                 // kestrix-batch's --op name ("mono" of "mono:2")
    std::span<const std::int16_t> variants; // the indices after the colon; empty for none
    KernelKind kind;
    Kernel kernel;
    bool random; // draws from a random stream: reseeded for each run of a command
    // How many rows beyond the one it writes the kernel reads or leaves unwritten at the
    // buffer's ends, up or down; kWholePicture when a row's bytes depend on the whole picture.
    int reach;
};

inline constexpr int kWholePicture = -1;

// The operations in the order of the image menu.
std::span<const Operation> operations();

// One operation with its variant's index: what a menu item or one --op runs.
struct Step {
    const Operation* operation = nullptr;
    std::int16_t index = 0;
    bool operator==(const Step&) const = default;
};

// The step a --op token names ("invert", "mono:3"), nullopt for none.
std::optional<Step> findStep(std::string_view token);

// Every token for the help, two spaces between them and a variant's indices joined by "|"
// ("mono:2|3|4"), in lines of at most `width` characters, each started by two spaces.
std::string operationList(std::size_t width);

// The tokens of the operations that draw from a random stream, joined by " and ".
std::string randomOperationNames();

} // namespace kx
