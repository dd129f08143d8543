/*
 * Creates the Qt application and returns runProgram's result as the exit code.
 */
#include <QApplication>

#include "app/Program.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    return kx::runProgram(app);
}
