// The shared corpus of real metafiles through LoadPicture, beside LibreOffice converting the same
// files in the same run: how many are drawn like LibreOffice draws them, the total and median
// time, and the peak memory of each file's load.
//   bench_metafile_corpus [--benchmark_filter=...]
// LibreOffice (soffice) is only measured where it is installed; its time includes its start-up.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "CorpusCompare.h"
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

} // namespace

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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
