/*
 * Builds the application object, then returns RunProgram's result as the exit code.
 */
#include "ui/uGuard.h"
#include "ui/uStartup.h"

int main(int argc, char* argv[])
{
    talir::TalirApplication app(argc, argv);
    return talir::RunProgram();
}
