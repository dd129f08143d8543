// Acquires a snapshot folder as a second running instance would, prints its path, and holds it
// until standard input closes (or exits at once with "--crash", leaving its lock behind).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <QCoreApplication>

#include "document/SnapshotFolder.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    auto folder = kx::SnapshotFolder::acquire(QString::fromLocal8Bit(argv[1]),
                                              QString::fromLocal8Bit(argv[2]));
    std::cout << folder->path().toStdString() << std::endl;
    if (argc > 3 && std::string(argv[3]) == "--crash")
        std::_Exit(0); // no destructors: the lock and any private folder stay behind
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
