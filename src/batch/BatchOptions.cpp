#include "batch/BatchOptions.h"

#include <QDir>
#include <QFileInfo>

namespace kx::batch {
namespace {

bool parseCount(const QString& text, int& out) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 1 || n > 1024)
        return false;
    out = n;
    return true;
}

} // namespace

std::optional<Step> parseStep(const QString& name) {
    struct Named {
        const char* name;
        Step step;
    };
    static const Named table[] = {
        {"invert", {OperationKind::Invert}},      {"contrast", {OperationKind::Contrast}},
        {"rgb", {OperationKind::RgbRotation}},    {"mono:2", {OperationKind::Binarize, 2}},
        {"mono:3", {OperationKind::Binarize, 3}}, {"mono:4", {OperationKind::Binarize, 4}},
        {"gray", {OperationKind::Grayscale}},     {"sepia", {OperationKind::Sepia}},
        {"sharp", {OperationKind::Sharpen}},      {"soft", {OperationKind::Soften}},
        {"emboss:0", {OperationKind::Emboss, 0}}, {"emboss:1", {OperationKind::Emboss, 1}},
        {"emboss:2", {OperationKind::Emboss, 2}}, {"diffuse", {OperationKind::Diffuse}},
        {"outline", {OperationKind::Outline}},
    };
    for (const Named& n : table)
        if (name == QLatin1String(n.name))
            return n.step;
    return std::nullopt;
}

QString helpText() {
    return QStringLiteral(
        "Usage: kestrix-batch [OPTIONS] --op OP [--op OP ...] FILE...\n"
        "Applies Kestrix's image operations, in the order given, to each FILE and writes the\n"
        "result as a 24-bit BMP named after the input (photo.jpg -> photo.bmp).\n"
        "\n"
        "Operations:\n"
        "  invert  contrast  rgb  mono:2|3|4  gray  sepia  sharp  soft  emboss:0|1|2\n"
        "  diffuse  outline\n"
        "\n"
        "Options:\n"
        "  --op OP        add an operation (repeatable)\n"
        "  -o DIR         write the outputs into DIR (default: beside each input)\n"
        "  --overwrite    replace existing output files (default: refuse)\n"
        "  -j N           process N files at once (default: the number of cores)\n"
        "  --seed N       make diffuse reproducible\n"
        "  --help         show this help\n"
        "  --version      show the version\n"
        "\n"
        "SIGINT, SIGTERM and SIGHUP stop the run: no new file starts, the one being written is\n"
        "finished, and nothing half written is left.\n"
        "\n"
        "Exit status: 0 all files written, 1 some failed or the run was stopped, 2 usage error.\n");
}

ParsedCommandLine parseCommandLine(const QStringList& arguments) {
    ParsedCommandLine result;
    auto usage = [&](const QString& message) {
        result.action = ParsedCommandLine::Action::UsageError;
        result.error = message;
        return result;
    };
    BatchOptions& o = result.options;
    bool onlyFiles = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        auto value = [&](QString& out) {
            if (i + 1 >= arguments.size())
                return false;
            out = arguments[++i];
            return true;
        };
        if (onlyFiles || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            o.files << a;
        } else if (a == QLatin1String("--")) {
            onlyFiles = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            result.action = ParsedCommandLine::Action::Help;
            return result;
        } else if (a == QLatin1String("--version")) {
            result.action = ParsedCommandLine::Action::Version;
            return result;
        } else if (a == QLatin1String("--op") || a.startsWith(QLatin1String("--op="))) {
            QString name = a.mid(5);
            if (a == QLatin1String("--op") && !value(name))
                return usage(QStringLiteral("--op needs an operation"));
            const std::optional<Step> step = parseStep(name);
            if (!step)
                return usage(QStringLiteral("unknown operation '%1'").arg(name));
            o.steps.push_back(*step);
        } else if (a == QLatin1String("-o")) {
            if (!value(o.outputFolder))
                return usage(QStringLiteral("-o needs a folder"));
        } else if (a == QLatin1String("--overwrite")) {
            o.overwrite = true;
        } else if (a == QLatin1String("-j")) {
            QString n;
            if (!value(n) || !parseCount(n, o.jobs))
                return usage(QStringLiteral("-j needs a number from 1 to 1024"));
        } else if (a.startsWith(QLatin1String("-j")) && a.size() > 2) {
            if (!parseCount(a.mid(2), o.jobs))
                return usage(QStringLiteral("-j needs a number from 1 to 1024"));
        } else if (a == QLatin1String("--seed")) {
            QString n;
            bool ok = false;
            if (value(n))
                o.seed = n.toULongLong(&ok);
            if (!ok)
                return usage(QStringLiteral("--seed needs a whole number"));
        } else {
            return usage(QStringLiteral("unknown option '%1'").arg(a));
        }
    }
    if (o.steps.empty())
        return usage(QStringLiteral("no operation given (--op)"));
    if (o.files.isEmpty())
        return usage(QStringLiteral("no input file given"));
    return result;
}

QString outputPathFor(const QString& input, const QString& outputFolder) {
    const QFileInfo info(input);
    const QString name = info.completeBaseName() + QStringLiteral(".bmp");
    const QString folder = outputFolder.isEmpty() ? info.path() : outputFolder;
    return QDir(folder).filePath(name);
}

} // namespace kx::batch
