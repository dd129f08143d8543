#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "filters/Operation.h"

namespace kx::batch {

struct BatchOptions {
    std::vector<Step> steps;
    QStringList files;
    QString outputFolder; // empty: beside each input
    bool overwrite = false;
    int jobs = 0; // 0: one per core
    std::optional<std::uint64_t> seed;
};

// What the command line asks for: run, print help or version, or a usage error.
struct ParsedCommandLine {
    enum class Action { Run, Help, Version, UsageError } action = Action::Run;
    BatchOptions options;
    QString error;
};

ParsedCommandLine parseCommandLine(const QStringList& arguments);
// "invert", "mono:3", "emboss:1", ...; nothing for an unknown name.
std::optional<Step> parseStep(const QString& name);
QString helpText();

// The output path for `input`: its base name with ".bmp", in `outputFolder` or beside it.
QString outputPathFor(const QString& input, const QString& outputFolder);

} // namespace kx::batch
