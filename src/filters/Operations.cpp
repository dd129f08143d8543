#include "filters/Operations.h"

#include "filters/Neighbourhood.h"
#include "filters/PerPixel.h"

namespace kx {
namespace {

// The binarisations count from 2: the index is the threshold's factor in thirds.
constexpr std::int16_t kThresholds[] = {2, 3, 4};
constexpr std::int16_t kReliefs[] = {0, 1, 2};

// A kernel that takes the pixels alone.
template <void (*kernel)(const PixelView&)>
void plain(const PixelView& v, std::int16_t, const SplitMix64&) {
    kernel(v);
}

void binarize(const PixelView& v, std::int16_t n, const SplitMix64&) {
    binarizePixels(v, binarizeThreshold(v, n));
}
void emboss(const PixelView& v, std::int16_t index, const SplitMix64&) {
    embossBytes(v, index);
}
void diffuse(const PixelView& v, std::int16_t, const SplitMix64& random) {
    diffusePixels(v, random);
}

// The surface's kernel gives the pixels invertPixels gives (KernelKind::Surface). Reach: one
// row for sharpen and the relief of emboss (+R - 3 bytes), two for soften and the edges of outline
// (+-R +-3 bytes, across row ends); binarize's threshold is the whole picture's mean and
// diffuse's streams run over the whole buffer.
const Operation kOperations[] = {
    // token, variants, kind, kernel, random, reach
    {"invert", {}, KernelKind::Surface, plain<invertPixels>, false, 0},
    {"contrast", {}, KernelKind::Pixels, plain<contrastBytes>, false, 0},
    {"rgb", {}, KernelKind::Pixels, plain<rotateRgb>, false, 0},
    {"mono", kThresholds, KernelKind::Pixels, binarize, false, kWholePicture},
    {"gray", {}, KernelKind::Pixels, plain<grayscalePixels>, false, 0},
    {"sepia", {}, KernelKind::Pixels, plain<sepiaPixels>, false, 0},
    {"sharp", {}, KernelKind::Pixels, plain<sharpenBytes>, false, 1},
    {"soft", {}, KernelKind::Pixels, plain<softenBytes>, false, 2},
    {"emboss", kReliefs, KernelKind::Pixels, emboss, false, 1},
    {"diffuse", {}, KernelKind::Pixels, diffuse, true, kWholePicture},
    {"outline", {}, KernelKind::Pixels, plain<outlineBytes>, false, 2},
};

std::string spelled(const Operation& op) {
    std::string text(op.token);
    for (std::size_t i = 0; i < op.variants.size(); ++i)
        text.append(i == 0 ? ":" : "|").append(std::to_string(op.variants[i]));
    return text;
}

} // namespace

std::span<const Operation> operations() {
    return kOperations;
}

std::optional<Step> findStep(std::string_view token) {
    const std::size_t colon = token.find(':');
    const std::string_view name = token.substr(0, colon);
    for (const Operation& op : kOperations) {
        if (op.token != name)
            continue;
        if (op.variants.empty())
            return colon == std::string_view::npos ? std::optional<Step>(Step{&op, 0})
                                                   : std::nullopt;
        if (colon == std::string_view::npos)
            return std::nullopt;
        const std::string_view digits = token.substr(colon + 1);
        for (const std::int16_t index : op.variants)
            if (digits == std::to_string(index))
                return Step{&op, index};
        return std::nullopt;
    }
    return std::nullopt;
}

std::string operationList(std::size_t width) {
    std::string text, line;
    for (const Operation& op : kOperations) {
        const std::string next = std::string("  ").append(spelled(op));
        if (!line.empty() && line.size() + next.size() > width) {
            text += line + "\n";
            line.clear();
        }
        line += next;
    }
    return text + line + "\n";
}

std::string randomOperationNames() {
    std::string names;
    for (const Operation& op : kOperations)
        if (op.random)
            names.append(names.empty() ? "" : " and ").append(op.token);
    return names;
}

} // namespace kx
