// The shared corpus of real metafiles through LoadPicture, beside LibreOffice converting the same
// files in the same run: how many are drawn like LibreOffice draws them, the total and median
// time, and the peak memory of each file's load; and a WMF that creates and deletes objects by
// the hundred thousand beside one of as many records that create none.
//   bench_metafile_corpus [--benchmark_filter=...]
//   bench_metafile_corpus --hashes DIR...   one line per metafile under the folders: a hash of
//                                          its drawing's pixels, to show a change draws alike
//   bench_metafile_corpus --shares [DIR]     each corpus file with a reference: its share of
//                                          pixels far off (1 for a refusal), "unlike" past the
//                                          bound; DIR gets each unlike drawing, NAME.png
// LibreOffice (soffice) is only measured where it is installed; its time includes its start-up.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "CorpusCompare.h"
#include "EmfPlusFiles.h"
#include "LoadMeasures.h"
#include "files/Failure.h"
#include "formats/PictureLoader.h"

namespace {

const QString kCorpus = QStringLiteral(KX_CORPUS);
const QString kRefs = QStringLiteral(KX_METAFILE_REFS);
const QStringList kValidFolders{"emf", "emf-ea", "libuemf"};

struct CorpusFile {
    QString path;
    QString reference; // empty where LibreOffice draws nothing to compare with
};

std::vector<CorpusFile> corpus(bool withCorrupted) {
    std::vector<CorpusFile> files;
    QStringList folders = kValidFolders;
    if (withCorrupted)
        folders << "emf-corrupted";
    for (const QString& folder : folders) {
        const QDir dir(kCorpus + "/" + folder);
        for (const QString& name : dir.entryList({"*.emf", "*.wmf"}, QDir::Files, QDir::Name)) {
            const QString reference =
                kRefs + "/" + folder + "/" + QFileInfo(name).completeBaseName() + ".png";
            files.push_back({dir.filePath(name), QFileInfo::exists(reference) ? reference : ""});
        }
    }
    return files;
}

// Files drawn like LibreOffice: at most this share of their pixels far off its drawing.
constexpr double kLikeLibreOffice = 0.15;

void BM_CorpusThroughLoadPicture(benchmark::State& state) {
    const std::vector<CorpusFile> files = corpus(true);
    if (files.empty()) {
        state.SkipWithError("the shared metafile corpus is not on this machine");
        return;
    }
    double opened = 0, compared = 0, alike = 0;
    std::vector<double> times;
    for (auto _ : state) {
        opened = compared = alike = 0;
        times.clear();
        for (const CorpusFile& f : files) {
            const QImage image = loadmeasures::timedLoad(f.path, times);
            opened += !image.isNull();
            if (!f.reference.isEmpty()) {
                ++compared;
                if (!image.isNull() &&
                    corpustest::farShare(image, QImage(f.reference)) <= kLikeLibreOffice)
                    ++alike;
            }
        }
    }
    loadmeasures::reportTimes(state, times);
    state.counters["files"] = double(files.size());
    state.counters["opened"] = opened;
    state.counters["compared"] = compared;
    state.counters["like_libreoffice"] = alike;
    state.counters["like_share"] = compared > 0 ? alike / compared : 0;
}

// The same valid files converted by LibreOffice in one run, its start-up included.
void BM_LibreOfficeConvertsTheSameFiles(benchmark::State& state) {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        state.SkipWithError("soffice is not installed (libreoffice-draw-nogui)");
        return;
    }
    QStringList paths;
    for (const CorpusFile& f : corpus(false))
        paths << f.path;
    for (auto _ : state) {
        QTemporaryDir out;
        QProcess p;
        p.start(soffice, QStringList{"-env:UserInstallation=file://" + out.path() + "/profile",
                                     "--headless", "--convert-to", "png", "--outdir", out.path()}
                             << paths);
        p.waitForFinished(-1);
        state.counters["converted"] =
            double(QDir(out.path()).entryList({"*.png"}, QDir::Files).size());
    }
    state.counters["files"] = double(paths.size());
}

// A placeable WMF of `side` x `side` logical units at 96 per inch holding `records` and an end
// record, with an object table of `objects` slots.
QByteArray wmfFile(const QByteArray& records, int objects, int side = 100) {
    QByteArray out;
    const auto put16 = [&](int v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(int(v & 0xFFFF));
        put16(int(v >> 16));
    };
    put32(0x9AC6CDD7);
    for (int v : {0, 0, 0, side, side, 96, 0, 0, 0})
        put16(v);
    for (int v : {1, 9, 0x300})
        put16(v);
    put32(std::uint32_t((18 + records.size() + 6) / 2));
    put16(objects);
    put32(8);
    put16(0);
    out += records;
    out.append(QByteArray("\x03\0\0\0\0\0", 6));
    return out;
}

QByteArray wmfRecord(int function, std::initializer_list<int> words) {
    QByteArray r;
    const auto put16 = [&](int v) {
        r.append(char(v & 0xFF));
        r.append(char((v >> 8) & 0xFF));
    };
    put16(int(3 + words.size()));
    put16(0);
    put16(function);
    for (int w : words)
        put16(w);
    return r;
}

constexpr int kTableSlots = 16384, kChurnPairs = 400'000;

// A table filled but for its last slot by pens, then pens created and deleted in that slot over
// and over: each creation finds the one free slot.
QByteArray objectChurnWmf() {
    const QByteArray pen = wmfRecord(0x02FA, {0, 1, 0, 0x00FF, 0}); // META_CREATEPENINDIRECT
    QByteArray records;
    for (int i = 0; i + 1 < kTableSlots; ++i)
        records += pen;
    const QByteArray pair = pen + wmfRecord(0x01F0, {kTableSlots - 1}); // META_DELETEOBJECT
    for (int i = 0; i < kChurnPairs; ++i)
        records += pair;
    return wmfFile(records, kTableSlots);
}

// The yardstick: a file of as many records that only set the background mode.
QByteArray sameRecordsWithoutObjects() {
    const QByteArray setBkMode = wmfRecord(0x0102, {1});
    QByteArray records;
    for (int i = 0; i < kTableSlots - 1 + 2 * kChurnPairs; ++i)
        records += setBkMode;
    return wmfFile(records, 1);
}

// A red brush and no pen, then `records`.
QByteArray redFillsWmf(const QByteArray& records) {
    return wmfRecord(0x02FC, {0, 0x00FF, 0, 0}) + wmfRecord(0x012D, {0}) + // brush
           wmfRecord(0x02FA, {5, 0, 0, 0, 0}) + wmfRecord(0x012D, {1}) +   // PS_NULL
           records;
}

QByteArray polygon(const std::vector<std::pair<int, int>>& points) {
    std::vector<int> words{int(points.size())};
    for (const auto& [x, y] : points)
        words.insert(words.end(), {x, y});
    QByteArray r;
    const auto put16 = [&](int v) {
        r.append(char(v & 0xFF));
        r.append(char((v >> 8) & 0xFF));
    };
    put16(int((3 + words.size()) & 0xFFFF));
    put16(int((3 + words.size()) >> 16));
    put16(0x0324); // META_POLYGON
    for (int w : words)
        put16(w);
    return r;
}

// One polygon of 30,000 edges zig-zagging over the 1,000 scan lines of a 1,000 x 1,000 picture
// (30 million crossings), refused for its work.
QByteArray selfCrossingPolygonWmf() {
    std::vector<std::pair<int, int>> points;
    for (int i = 0; i < 30'000; ++i)
        points.emplace_back(i / 30, i % 2 ? 999 : 0);
    return wmfFile(redFillsWmf(polygon(points)), 2, 1000);
}

// The yardstick: as many crossings in 15,000 rectangles of one pixel by 1,000, drawn.
QByteArray thinRectanglesWmf() {
    QByteArray records;
    for (int i = 0; i < 15'000; ++i)
        records +=
            polygon({{i % 1000, 0}, {i % 1000 + 1, 0}, {i % 1000 + 1, 999}, {i % 1000, 999}});
    return wmfFile(redFillsWmf(records), 2, 1000);
}

// 2,000 holes of 5 x 5 cut from the clip by META_EXCLUDECLIPRECT, then 2,000 small rectangles.
QByteArray manyExcludedClipRectanglesWmf(bool exclude) {
    QByteArray records;
    for (int i = 0; exclude && i < 2000; ++i) {
        const int x = i * 37 % 990, y = i * 91 % 990;
        records += wmfRecord(0x0415, {y + 5, x + 5, y, x});
    }
    for (int i = 0; i < 2000; ++i) {
        const int x = i * 13 % 990, y = i * 29 % 990;
        records += wmfRecord(0x041B, {y + 8, x + 8, y, x}); // META_RECTANGLE
    }
    return wmfFile(redFillsWmf(records), 2, 1000);
}

// The same in EMF+ records on a picture of 1,000 x 1,000: 2,000 holes of 5 x 5 cut from the clip
// by SetClipRect in exclude mode, then 2,000 small red rectangles.
QByteArray manyExcludedClipRectanglesEmfPlus(bool exclude, float offset = 0) {
    EmfPlusFile file(1000);
    for (int i = 0; exclude && i < 2000; ++i) {
        const float x = float(i * 37 % 990) + offset, y = float(i * 91 % 990) + offset;
        file.add(0x4032, 4 << 8, floats({x, y, 5, 5}));
    }
    for (int i = 0; i < 2000; ++i) {
        const float x = float(i * 13 % 990), y = float(i * 29 % 990);
        file.add(0x400A, 0x8000, words({0xFFFF0000, 1}) + floats({x, y, 8, 8}));
    }
    return file.bytes();
}

constexpr int kLines = 200'000;

// 200,000 MoveTo/LineTo pairs of a red pen, lines of 11 pixels over a 1,000 x 1,000 picture,
// drawn in `rop2`.
QByteArray linesWmf(int rop2) {
    QByteArray records = wmfRecord(0x02FA, {0, 1, 0, 0x00FF, 0}) + wmfRecord(0x012D, {0}) +
                         wmfRecord(0x0104, {rop2}); // a pen, META_SETROP2
    for (int i = 0; i < kLines; ++i) {
        const int y = i % 990, x = i * 7 % 990;
        records += wmfRecord(0x0214, {y, x}) + wmfRecord(0x0213, {y + 7, x + 9}); // MOVETO, LINETO
    }
    return wmfFile(records, 1, 1000);
}

void decodeBytes(benchmark::State& state, QByteArray bytes) {
    double drawn = 0;
    for (auto _ : state) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        try {
            benchmark::DoNotOptimize(kx::decodePicture(buffer));
            drawn = 1;
        } catch (const kx::Failure&) {
            drawn = 0;
        }
    }
    state.counters["MB"] = double(bytes.size()) / (1 << 20);
    state.counters["drawn"] = drawn;
}

void BM_WmfObjectChurn(benchmark::State& state) {
    decodeBytes(state, objectChurnWmf());
}

void BM_WmfAsManyRecordsWithoutObjects(benchmark::State& state) {
    decodeBytes(state, sameRecordsWithoutObjects());
}

void BM_WmfSelfCrossingPolygon(benchmark::State& state) {
    decodeBytes(state, selfCrossingPolygonWmf());
}

void BM_WmfThinRectanglesOfAsManyCrossings(benchmark::State& state) {
    decodeBytes(state, thinRectanglesWmf());
}

void BM_WmfManyExcludedClipRectangles(benchmark::State& state) {
    decodeBytes(state, manyExcludedClipRectanglesWmf(true));
}

void BM_WmfTheSameRectanglesUnclipped(benchmark::State& state) {
    decodeBytes(state, manyExcludedClipRectanglesWmf(false));
}

void BM_EmfPlusManyExcludedClipRectangles(benchmark::State& state) {
    decodeBytes(state, manyExcludedClipRectanglesEmfPlus(true));
}

// The same holes with their edges on pixel centres.
void BM_EmfPlusExcludedClipRectanglesOnPixelCentres(benchmark::State& state) {
    decodeBytes(state, manyExcludedClipRectanglesEmfPlus(true, 0.5f));
}

void BM_EmfPlusTheSameRectanglesUnclipped(benchmark::State& state) {
    decodeBytes(state, manyExcludedClipRectanglesEmfPlus(false));
}

void BM_WmfXorLines(benchmark::State& state) {
    decodeBytes(state, linesWmf(7)); // R2_XORPEN
}

// The yardstick: the same lines copied.
void BM_WmfTheSameLinesCopied(benchmark::State& state) {
    decodeBytes(state, linesWmf(13)); // R2_COPYPEN
}

std::string selfPath;

// The largest resident set of a fresh process of this program that loads `path` (nothing for an
// empty one), in bytes. The child is a new program image: a forked copy of a process whose font
// and thread machinery is running may deadlock.
double childPeak(const QString& path) {
    const std::string file = path.toStdString();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(selfPath.c_str(), selfPath.c_str(), "--load-one", file.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    return double(usage.ru_maxrss) * 1024;
}

// Each file loaded in a child of its own: the worst peak beside the bound of 3 x the picture's
// 24-bit pixel bytes + 64 MB, and the files above that bound.
void BM_PeakMemoryPerFile(benchmark::State& state) {
    const std::vector<CorpusFile> files = corpus(true);
    if (files.empty()) {
        state.SkipWithError("the shared metafile corpus is not on this machine");
        return;
    }
    double worstRatio = 0, worstPeak = 0, above = 0;
    QString worst;
    for (auto _ : state) {
        const double idle = childPeak(QString());
        for (const CorpusFile& f : files) {
            QSize size;
            const double peak = childPeak(f.path);
            try {
                size = kx::LoadPicture(f.path).size();
            } catch (const kx::Failure&) {
            }
            const double pixelBytes = double((size.width() * 3 + 3) / 4 * 4) * size.height();
            const double bound = 3 * pixelBytes + 64.0 * (1 << 20);
            above += peak - idle > bound;
            const double ratio = (peak - idle) / bound;
            if (ratio > worstRatio) {
                worstRatio = ratio;
                worstPeak = peak - idle;
                worst = QFileInfo(f.path).fileName();
            }
        }
    }
    state.counters["worst_peak_MB"] = worstPeak / (1 << 20);
    state.counters["worst_of_bound"] = worstRatio;
    state.counters["above_bound"] = above;
    state.SetLabel(worst.toStdString());
}

// Every metafile under `folders`, in name order, with a hash of its drawing (format, size and
// pixels) or of its refusal's message.
void printHashes(const QStringList& folders) {
    QStringList paths;
    for (const QString& folder : folders) {
        QDirIterator it(folder, {"*.emf", "*.wmf", "*.EMF", "*.WMF"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
    }
    paths.sort();
    for (const QString& path : paths) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        try {
            const QImage image = kx::LoadPicture(path);
            hash.addData(QByteArray::number(int(image.format())) + ' ' +
                         QByteArray::number(image.width()) + 'x' +
                         QByteArray::number(image.height()));
            for (int y = 0; y < image.height(); ++y)
                hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)),
                                            qsizetype(image.width()) * image.depth() / 8));
        } catch (const kx::Failure& failure) {
            hash.addData("refused: " + failure.message().toUtf8());
        }
        std::printf("%s  %s\n", hash.result().toHex().constData(), qPrintable(path));
    }
}

// The corpus files with a reference and their share far off from it.
void printShares(const QString& out) {
    for (const CorpusFile& f : corpus(true)) {
        if (f.reference.isEmpty())
            continue;
        double share = 1;
        QImage image;
        try {
            image = kx::LoadPicture(f.path);
            share = corpustest::farShare(image, QImage(f.reference));
        } catch (const kx::Failure&) {
        }
        const bool unlike = share > kLikeLibreOffice;
        std::printf("%.3f  %-6s  %s\n", share, unlike ? "unlike" : "", qPrintable(f.path));
        if (unlike && !out.isEmpty() && !image.isNull())
            image.save(out + "/" + QFileInfo(f.path).completeBaseName() + ".png");
    }
}

} // namespace

BENCHMARK(BM_WmfObjectChurn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WmfAsManyRecordsWithoutObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WmfSelfCrossingPolygon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WmfThinRectanglesOfAsManyCrossings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WmfManyExcludedClipRectangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WmfTheSameRectanglesUnclipped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmfPlusManyExcludedClipRectangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmfPlusExcludedClipRectanglesOnPixelCentres)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmfPlusTheSameRectanglesUnclipped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WmfXorLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WmfTheSameLinesCopied)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusThroughLoadPicture)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LibreOfficeConvertsTheSameFiles)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PeakMemoryPerFile)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    selfPath = argv[0];
    if (argc == 3 && std::string(argv[1]) == "--load-one") {
        try {
            if (argv[2][0] != 0)
                kx::LoadPicture(QString::fromLocal8Bit(argv[2]));
        } catch (const kx::Failure&) {
        }
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "--hashes") {
        QStringList folders;
        for (int i = 2; i < argc; ++i)
            folders << QString::fromLocal8Bit(argv[i]);
        printHashes(folders);
        return 0;
    }
    if (argc >= 2 && argc <= 3 && std::string(argv[1]) == "--shares") {
        printShares(argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
